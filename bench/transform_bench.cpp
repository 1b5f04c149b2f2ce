// Speed and accuracy of FftDouble and FftFloat beside FFTW (split arrays, one
// thread, plans made with FFTW_MEASURE and, from 2^12 on, FFTW_PATIENT),
// KissFFT (float) and the plain transcription of the transform's steps.
//
// FFTW's plans are made with the wisdom of the file named by the environment
// variable WAVEFFT_FFTW_WISDOM, if set, and what planning learns is written
// back to it. Patient planning is cut off after kPlanSeconds (it would take
// the better part of an hour at 2^20), and FFTW then keeps the best plan
// found so far; with the wisdom kept, later runs plan at once.
//
// Speed: every benchmark is named "<precision>/<implementation>/<N>" and reports
// the time per transform and "mflops", benchFFT's figure 5 N log2 N / time in
// microseconds. Accuracy: "<precision>/accuracy_<implementation>/<N>" runs once
// and reports "rms_rel_err", the rms relative error ||y - y_exact|| / ||y_exact||
// against a reference transform in long double (see ExactDft).
#include <benchmark/benchmark.h>
#include <fftw3.h>
#include <kiss_fft.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

#include "reference_fft.h"
#include "transform_support.h"
#include "transform/recurrence.h"
#include "transform/simd.h"
#include "wavefft.h"
#ifdef WAVEFFT_X86
#define WAVEFFT_KERNEL WAVEFFT_AVX2
#include "transform/stages.h"
#include "arith_floor.h"
#endif

namespace {

// The size classes: tiny, small, L1, L2, beyond L2, beyond the last level.
constexpr unsigned kSizeBits[] = {3, 6, 8, 10, 12, 16, 20};
constexpr unsigned kFirstPatientBits = 12;
constexpr double kPlanSeconds = 60;

void Ours(uint32_t n, const float* ri, const float* ii, float* ro, float* io) {
    FftFloat(n, 0, ri, ii, ro, io);
}
void Ours(uint32_t n, const double* ri, const double* ii, double* ro, double* io) {
    FftDouble(n, 0, ri, ii, ro, io);
}

// FFTW computes e^{-2 pi i m t / N}; with real and imaginary parts swapped on
// both sides it computes the conjugate, e^{+...}, which is our forward direction.
// FFTW's double and float wisdom go to two files.
const char* WisdomFile() { return std::getenv("WAVEFFT_FFTW_WISDOM"); }
std::string FloatWisdomFile() { return std::string(WisdomFile()) + ".float"; }

template <typename T>
struct Fftw;
template <>
struct Fftw<double> {
    fftw_plan plan;
    Fftw(int n, unsigned flags, double* ri, double* ii, double* ro, double* io) {
        fftw_iodim dim{n, 1, 1};
        plan = fftw_plan_guru_split_dft(1, &dim, 0, nullptr, ii, ri, io, ro, flags);
        if (WisdomFile() != nullptr && flags != FFTW_ESTIMATE) fftw_export_wisdom_to_filename(WisdomFile());
    }
    ~Fftw() { fftw_destroy_plan(plan); }
    void Run() { fftw_execute(plan); }
};
template <>
struct Fftw<float> {
    fftwf_plan plan;
    Fftw(int n, unsigned flags, float* ri, float* ii, float* ro, float* io) {
        fftwf_iodim dim{n, 1, 1};
        plan = fftwf_plan_guru_split_dft(1, &dim, 0, nullptr, ii, ri, io, ro, flags);
        if (WisdomFile() != nullptr && flags != FFTW_ESTIMATE) fftwf_export_wisdom_to_filename(FloatWisdomFile().c_str());
    }
    ~Fftw() { fftwf_destroy_plan(plan); }
    void Run() { fftwf_execute(plan); }
};

void SetCounters(benchmark::State& state, uint32_t n) {
    const double flops = 5.0 * n * std::log2(double(n));
    // A rate counter divides by seconds; flops / 1e6 per second is flops per us.
    state.counters["mflops"] =
        benchmark::Counter(flops * double(state.iterations()) / 1e6, benchmark::Counter::kIsRate);
}

template <typename T>
void BenchOurs(benchmark::State& state, uint32_t n) {
    const std::vector<T> re = RandomValues<T>(n, 1, 0.5), im = RandomValues<T>(n, 2, 0.5);
    std::vector<T> out_re(n), out_im(n);
    for (auto _ : state) {
        Ours(n, re.data(), im.data(), out_re.data(), out_im.data());
        benchmark::ClobberMemory();
    }
    SetCounters(state, n);
}

template <typename T>
void BenchPlain(benchmark::State& state, uint32_t n) {
    const std::vector<T> re = RandomValues<T>(n, 1, 0.5), im = RandomValues<T>(n, 2, 0.5);
    std::vector<T> out_re(n), out_im(n);
    for (auto _ : state) {
        ReferenceFft<T>(n, false, re.data(), im.data(), out_re.data(), out_im.data());
        benchmark::ClobberMemory();
    }
    SetCounters(state, n);
}

// FFTW's plan on its arrays, which hold the benchmarks' inputs. Planning
// overwrites the arrays; the values go into the planned storage (assigning new
// vectors would leave the plan with freed arrays).
template <typename T>
struct PlannedFftw {
    std::vector<T> re, im, out_re, out_im;
    Fftw<T> fftw;
    PlannedFftw(uint32_t n, unsigned flags)
        : re(n), im(n), out_re(n), out_im(n),
          fftw(int(n), flags, re.data(), im.data(), out_re.data(), out_im.data()) {
        const std::vector<T> values_re = RandomValues<T>(n, 1, 0.5), values_im = RandomValues<T>(n, 2, 0.5);
        std::copy(values_re.begin(), values_re.end(), re.begin());
        std::copy(values_im.begin(), values_im.end(), im.begin());
    }
};

template <typename T>
void BenchFftw(benchmark::State& state, uint32_t n, unsigned flags) {
    PlannedFftw<T> planned(n, flags);
    for (auto _ : state) {
        planned.fftw.Run();
        benchmark::ClobberMemory();
    }
    SetCounters(state, n);
}

// Turns of `calls` calls of ours and as many of FFTW's plan on the same
// arrays, which of the two goes first alternating from turn to turn; after
// each, `turn(ours, theirs)` gets the seconds of both batches.
template <typename T, typename Turn>
void AlternatingBatches(benchmark::State& state, PlannedFftw<T>& p, uint32_t n, uint32_t calls, Turn turn) {
    const auto batch = [&](auto call) {
        const auto t0 = std::chrono::steady_clock::now();
        for (uint32_t c = 0; c < calls; ++c) {
            call();
            benchmark::ClobberMemory();
        }
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    };
    const auto ours = [&] {
        return batch([&] { Ours(n, p.re.data(), p.im.data(), p.out_re.data(), p.out_im.data()); });
    };
    const auto theirs = [&] { return batch([&] { p.fftw.Run(); }); };
    bool ours_first = true;
    for (auto _ : state) {
        double a, b;
        if (ours_first) {
            a = ours();
            b = theirs();
        } else {
            b = theirs();
            a = ours();
        }
        turn(a, b);
        ours_first = !ours_first;
    }
}

double Median(std::vector<double>& v) {
    std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), v.end());
    return v[v.size() / 2];
}

// side_measure, side_patient: ours and FFTW's plan side by side on the same
// arrays, in turns of batches (each implementation's batch first in every
// other turn), and the counter "ratio", the median over the turns of our
// batch's time over FFTW's. Load that other programs put on the machine meets
// both sides of a turn alike, where it can slow one of two benchmarks run
// minutes apart and not the other, and both meet the same placement of the
// arrays. A batch is at least two calls, about 2^18 points in all, so that all
// but the first call of each find their arrays in the caches as in the
// benchmarks run alone.
template <typename T>
void BenchSideBySide(benchmark::State& state, uint32_t n, unsigned flags) {
    PlannedFftw<T> p(n, flags);
    std::vector<double> ratios;
    AlternatingBatches(state, p, n, std::max<uint32_t>(2, (1u << 18) / n),
                       [&](double ours, double theirs) { ratios.push_back(ours / theirs); });
    state.counters["ratio"] = Median(ratios);
}

// batch: throughput of many calls back to back, as a host that transforms
// a long run of frames makes them. Each turn makes kBatchCalls calls of ours
// and then as many of FFTW's plan (the first of the two alternating), on the
// same arrays; the benchmark's time is per call of ours, and the counters are
// "ratio", the median over the turns of our batch's time over FFTW's, and
// "fftw_us", FFTW's median time per call. A batch of 10,000 calls of 4096
// points runs for about a tenth of a second, long enough that the states the
// processor keeps across calls (caches, predictors, clock) settle as in a
// host's steady stream.
constexpr uint32_t kBatchCalls = 10000;
template <typename T>
void BenchBatch(benchmark::State& state, uint32_t n, unsigned flags) {
    PlannedFftw<T> p(n, flags);
    std::vector<double> ratios, their_times;
    AlternatingBatches(state, p, n, kBatchCalls, [&](double ours, double theirs) {
        state.SetIterationTime(ours / kBatchCalls);
        ratios.push_back(ours / theirs);
        their_times.push_back(theirs / kBatchCalls);
    });
    state.counters["ratio"] = Median(ratios);
    state.counters["fftw_us"] = Median(their_times) * 1e6;
}

// Floors, what no ordering of the steps' work can go below.
// floor_pass: one pass in place over both arrays, as each of the transform's
// passes makes it: every element read and written once (here negated). The
// transform makes several; from 2^16 on each runs at the speed of memory.
template <typename T>
void BenchPassFloor(benchmark::State& state, uint32_t n) {
    std::vector<T> re = RandomValues<T>(n, 1, 0.5), im = RandomValues<T>(n, 2, 0.5);
    for (auto _ : state) {
        for (uint32_t i = 0; i < n; ++i) {
            re[i] = -re[i];
            im[i] = -im[i];
        }
        benchmark::ClobberMemory();
    }
}

// floor_chain: the recurrence of the last stage, N/2 dependent steps of one
// multiplication and one subtraction, which nothing can shorten; from 2^13 on
// (beyond the factor tables) the transform runs it.
void BenchChainFloor(benchmark::State& state, uint32_t n) {
    unsigned bits = 0;
    while ((1u << bits) < n) ++bits;
    for (auto _ : state) {
        wavefft::Recurrence r = wavefft::Recurrence::Start(bits, false);
        r.Skip(n / 2);
        benchmark::DoNotOptimize(r);
    }
}

#ifdef WAVEFFT_X86
// floor_arith: the butterflies alone, N/2 log2 N of them (see arith_floor.h),
// on the four lanes of AVX2; floor_arith512 on the eight of AVX-512, where the
// processor has them: the lower floor of the two is this machine's.
template <typename T>
void BenchArithFloor(benchmark::State& state, uint32_t n, unsigned lanes) {
    if (!wavefft::PathAvailable(lanes == 8 ? wavefft::Path::kAvx512 : wavefft::Path::kAvx2)) {
        state.SkipWithError(lanes == 8 ? "no AVX-512" : "no AVX2");
        return;
    }
    unsigned bits = 0;
    while ((1u << bits) < n) ++bits;
    double sink = 0;
    for (auto _ : state) {
        // FftFloat: 3/4 N butterflies of factor 1 (in its first pass).
        const std::size_t units = std::is_same_v<T, float> ? std::size_t{n} * 3 / 4 / lanes : 0;
        const std::size_t vectors = std::size_t{n} / 2 * bits / lanes - units;
        if (lanes == 8) {
            ArithFloorAvx512<T>(vectors, units, &sink);
        } else {
            ArithFloor<wavefft::Avx2Ops, T>(vectors, units, &sink);
        }
        benchmark::DoNotOptimize(sink);
    }
}
#endif

void BenchKiss(benchmark::State& state, uint32_t n) {
    const std::vector<float> re = RandomValues<float>(n, 1, 0.5), im = RandomValues<float>(n, 2, 0.5);
    std::vector<kiss_fft_cpx> in(n), out(n);
    for (uint32_t t = 0; t < n; ++t) in[t] = kiss_fft_cpx{re[t], im[t]};
    kiss_fft_cfg cfg = kiss_fft_alloc(int(n), 1, nullptr, nullptr);  // inverse: e^{+...}
    for (auto _ : state) {
        kiss_fft(cfg, in.data(), out.data());
        benchmark::ClobberMemory();
    }
    kiss_fft_free(cfg);
    SetCounters(state, n);
}

// The reference for the accuracy figures: a radix-2 transform in long double
// (64-bit significand) whose twiddle factors are evaluated directly as cosl and
// sinl of 2 pi k / N, with k / N exact. Its own rms relative error is of the
// order of 2^-64 * sqrt(log2 N), about 1e-18 at N = 2^20, a thousand times below
// the double transforms it judges; an O(N^2) sum would take hours at 2^20.
std::vector<std::complex<long double>> ExactDft(const std::vector<double>& re,
                                                const std::vector<double>& im) {
    const std::size_t n = re.size();
    unsigned bits = 0;
    while ((std::size_t{1} << bits) < n) ++bits;
    std::vector<std::complex<long double>> x(n);
    for (std::size_t i = 0; i < n; ++i) {
        std::size_t j = 0;
        for (unsigned b = 0; b < bits; ++b) j |= ((i >> b) & 1) << (bits - 1 - b);
        x[j] = {re[i], im[i]};
    }
    const long double two_pi = 6.283185307179586476925286766559005768L;
    std::vector<std::complex<long double>> w(n / 2);
    for (std::size_t k = 0; k < n / 2; ++k) {
        const long double a = two_pi * (long double)k / (long double)n;  // +: forward direction
        w[k] = {cosl(a), sinl(a)};
    }
    for (std::size_t half = 1; half < n; half *= 2) {
        const std::size_t step = n / (2 * half);
        for (std::size_t b = 0; b < n; b += 2 * half) {
            for (std::size_t m = 0; m < half; ++m) {
                const std::complex<long double> t = w[m * step] * x[b + m + half];
                x[b + m + half] = x[b + m] - t;
                x[b + m] += t;
            }
        }
    }
    return x;
}

template <typename T>
double RmsRelativeError(const std::vector<T>& re, const std::vector<T>& im,
                        const std::vector<std::complex<long double>>& exact) {
    long double err = 0, norm = 0;
    for (std::size_t m = 0; m < exact.size(); ++m) {
        err += std::norm(std::complex<long double>(re[m], im[m]) - exact[m]);
        norm += std::norm(exact[m]);
    }
    return double(std::sqrt(err / norm));
}

// implementation: 0 ours (bit for bit the plain transcription), 1 FFTW, planned
// with FFTW_ESTIMATE to keep the run short.
template <typename T>
void Accuracy(benchmark::State& state, uint32_t n, int implementation) {
    const std::vector<T> re = RandomValues<T>(n, 11, 0.5), im = RandomValues<T>(n, 12, 0.5);
    const std::vector<std::complex<long double>> exact =
        ExactDft(std::vector<double>(re.begin(), re.end()), std::vector<double>(im.begin(), im.end()));
    std::vector<T> out_re(n), out_im(n);
    for (auto _ : state) {
        if (implementation == 0) {
            Ours(n, re.data(), im.data(), out_re.data(), out_im.data());
        } else {
            std::vector<T> in_re(n), in_im(n);
            Fftw<T> fftw(int(n), FFTW_ESTIMATE, in_re.data(), in_im.data(), out_re.data(),
                         out_im.data());
            std::copy(re.begin(), re.end(), in_re.begin());  // into the planned arrays
            std::copy(im.begin(), im.end(), in_im.begin());
            fftw.Run();
        }
    }
    state.counters["rms_rel_err"] = RmsRelativeError(out_re, out_im, exact);
}

// "<precision>/<implementation>/<N>", the name scripts/bench reads back.
std::string Name(const char* precision, const char* implementation, uint32_t n) {
    char name[96];
    std::snprintf(name, sizeof name, "%s/%s/%u", precision, implementation, unsigned(n));
    return name;
}

template <typename T>
void RegisterFor(const char* precision) {
    for (unsigned bits : kSizeBits) {
        const uint32_t n = 1u << bits;
        benchmark::RegisterBenchmark(Name(precision, "wavefft", n).c_str(), BenchOurs<T>, n);
        benchmark::RegisterBenchmark(Name(precision, "fftw_measure", n).c_str(), BenchFftw<T>, n,
                                     unsigned(FFTW_MEASURE));
        // Turns of 2^18 points or more: enough of them even at 2^20.
        benchmark::RegisterBenchmark(Name(precision, "side_measure", n).c_str(), BenchSideBySide<T>, n,
                                     unsigned(FFTW_MEASURE))
            ->MinTime(0.5);
        if (bits >= kFirstPatientBits) {
            benchmark::RegisterBenchmark(Name(precision, "fftw_patient", n).c_str(), BenchFftw<T>,
                                         n, unsigned(FFTW_PATIENT));
            benchmark::RegisterBenchmark(Name(precision, "side_patient", n).c_str(), BenchSideBySide<T>, n,
                                         unsigned(FFTW_PATIENT))
                ->MinTime(0.5);
        }
        if constexpr (std::is_same_v<T, float>) {
            benchmark::RegisterBenchmark(Name(precision, "kissfft", n).c_str(), BenchKiss, n);
        }
        benchmark::RegisterBenchmark(Name(precision, "plain", n).c_str(), BenchPlain<T>, n);
        if (bits >= 16) benchmark::RegisterBenchmark(Name(precision, "floor_pass", n).c_str(), BenchPassFloor<T>, n);
#ifdef WAVEFFT_X86
        benchmark::RegisterBenchmark(Name(precision, "floor_arith", n).c_str(), BenchArithFloor<T>, n, 4u);
        benchmark::RegisterBenchmark(Name(precision, "floor_arith512", n).c_str(), BenchArithFloor<T>, n, 8u);
#endif
        if (bits >= 10 && std::is_same_v<T, double>) {
            benchmark::RegisterBenchmark(Name(precision, "floor_chain", n).c_str(), BenchChainFloor, n);
        }
    }
    // 10,000 calls of 4096 points in a batch, against FFTW's measured and
    // patient plans; seven turns, about 1.5 s.
    for (unsigned flags : {unsigned(FFTW_MEASURE), unsigned(FFTW_PATIENT)}) {
        const char* name = flags == unsigned(FFTW_MEASURE) ? "batch_measure" : "batch_patient";
        benchmark::RegisterBenchmark(Name(precision, name, 4096).c_str(), BenchBatch<T>, 4096u, flags)
            ->UseManualTime()
            ->Iterations(7);
    }
    for (uint32_t n : {1u << 10, 1u << 16, 1u << 20}) {
        benchmark::RegisterBenchmark(Name(precision, "accuracy_wavefft", n).c_str(), Accuracy<T>, n, 0)
            ->Iterations(1)
            ->Repetitions(1);
        benchmark::RegisterBenchmark(Name(precision, "accuracy_fftw", n).c_str(), Accuracy<T>, n, 1)
            ->Iterations(1)
            ->Repetitions(1);
    }
}

}  // namespace

int main(int argc, char** argv) {
    fftw_set_timelimit(kPlanSeconds);
    fftwf_set_timelimit(kPlanSeconds);
    if (WisdomFile() != nullptr) {
        fftw_import_wisdom_from_filename(WisdomFile());
        fftwf_import_wisdom_from_filename(FloatWisdomFile().c_str());
    }
    RegisterFor<double>("double");
    RegisterFor<float>("float");
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
