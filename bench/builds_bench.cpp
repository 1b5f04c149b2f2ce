// Two builds of the library side by side in one process: each loaded from its
// own file (WAVEFFT_BUILD_A, WAVEFFT_BUILD_B, as scripts/compare-builds makes
// them), both called on the same arrays in turns of short batches, the order
// of the two reversed every other turn. On a machine that other work shares,
// the load that slows one batch slows its neighbour alike, so the median of
// the turns' ratios moves by a fraction of a percent where two benchmark runs
// minutes apart differ by tens of percent.
//
// Each benchmark's time is build B's per call; the counters are "ratio", the
// median over the turns of B's batch time over A's (below 1: B is faster),
// "q1" and "q3", its quartiles, and "a_ns", A's median time per call. The four
// arrays lie in one block, a cache line or more apart, each WAVEFFT_AT bytes
// past a 64-byte boundary (see Placement; default 16, where malloc puts blocks
// from 128 KiB on; 0 for aligned arrays).
#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "transform_support.h"

namespace {

template <typename T>
using Transform = void (*)(std::uint32_t, std::int32_t, const T*, const T*, T*, T*);

struct Build {
    void* handle = nullptr;
    Transform<double> fft_double = nullptr;
    Transform<float> fft_float = nullptr;
    template <typename T>
    Transform<T> Get() const {
        if constexpr (sizeof(T) == sizeof(double)) return fft_double; else return fft_float;
    }
};

// Each file is opened with its own namespace of symbols, so that the second
// does not resolve to the first one's functions.
Build Load(const char* variable) {
    const char* path = std::getenv(variable);
    Build b;
    if (path == nullptr) return b;
    b.handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (b.handle == nullptr) {
        std::fprintf(stderr, "builds_bench: %s\n", dlerror());
        return b;
    }
    b.fft_double = reinterpret_cast<Transform<double>>(dlsym(b.handle, "FftDouble"));
    b.fft_float = reinterpret_cast<Transform<float>>(dlsym(b.handle, "FftFloat"));
    return b;
}

// Array k's bytes past a 64-byte boundary: WAVEFFT_AT as one number for all
// four, or four numbers apart by commas (real and imaginary inputs, real and
// imaginary outputs).
std::size_t Placement(unsigned k) {
    const char* at = std::getenv("WAVEFFT_AT");
    if (at == nullptr) return 16;
    std::size_t bytes = 0;
    for (unsigned i = 0; i <= k; ++i) {
        char* end = nullptr;
        bytes = std::strtoul(at, &end, 10) % 64;
        if (*end != ',') break;
        at = end + 1;
    }
    return bytes;
}

struct FreeBlock {
    void operator()(void* p) const { std::free(p); }
};

template <typename T>
void BenchBuilds(benchmark::State& state, const Build* a, const Build* b, std::uint32_t n) {
    const Transform<T> fa = a->Get<T>(), fb = b->Get<T>();
    if (fa == nullptr || fb == nullptr) {
        state.SkipWithError("set WAVEFFT_BUILD_A and WAVEFFT_BUILD_B to two builds of the library");
        return;
    }
    const std::size_t bytes = std::size_t{n} * sizeof(T);
    const std::size_t apart_lines = (bytes + 127) / 64 * 64;  // a line or more between the arrays
    const std::unique_ptr<char, FreeBlock> block(static_cast<char*>(std::aligned_alloc(64, 4 * apart_lines)));
    T* arrays[4];
    for (unsigned k = 0; k < 4; ++k) arrays[k] = reinterpret_cast<T*>(block.get() + Placement(k) + k * apart_lines);
    const std::vector<T> re = RandomValues<T>(n, 1, 0.5), im = RandomValues<T>(n, 2, 0.5);
    std::copy(re.begin(), re.end(), arrays[0]);
    std::copy(im.begin(), im.end(), arrays[1]);
    // Batches of about 2^17 points: short enough that a turn's two batches
    // meet the same load, long enough for the clock's resolution.
    const std::uint32_t calls = std::max<std::uint32_t>(4, (1u << 17) / n);
    const auto batch = [&](Transform<T> f) {
        const auto t0 = std::chrono::steady_clock::now();
        for (std::uint32_t c = 0; c < calls; ++c) {
            f(n, 0, arrays[0], arrays[1], arrays[2], arrays[3]);
            benchmark::ClobberMemory();
        }
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() / calls;
    };
    std::vector<double> ratios, a_times;
    bool a_first = true;
    for (auto _ : state) {
        double ta, tb;
        if (a_first) {
            ta = batch(fa);
            tb = batch(fb);
        } else {
            tb = batch(fb);
            ta = batch(fa);
        }
        a_first = !a_first;
        state.SetIterationTime(tb);
        ratios.push_back(tb / ta);
        a_times.push_back(ta);
    }
    std::sort(ratios.begin(), ratios.end());
    std::sort(a_times.begin(), a_times.end());
    const auto at = [](const std::vector<double>& v, double q) { return v[std::size_t(q * double(v.size() - 1))]; };
    state.counters["ratio"] = at(ratios, 0.5);
    state.counters["q1"] = at(ratios, 0.25);
    state.counters["q3"] = at(ratios, 0.75);
    state.counters["a_ns"] = at(a_times, 0.5) * 1e9;
}

}  // namespace

int main(int argc, char** argv) {
    static const Build a = Load("WAVEFFT_BUILD_A"), b = Load("WAVEFFT_BUILD_B");
    for (const unsigned bits : {3u, 4u, 5u, 6u, 7u, 8u, 9u, 10u, 11u, 12u, 13u, 14u, 15u, 16u, 17u, 20u}) {
        const std::uint32_t n = 1u << bits;
        // 301 turns at most sizes; fewer where a batch is a single large call.
        const auto turns = bits <= 16 ? 301 : 41;
        for (const bool is_double : {true, false}) {
            const std::string name = std::string(is_double ? "double" : "float") + "/builds/" + std::to_string(n);
            auto* bench = is_double ? benchmark::RegisterBenchmark(name.c_str(), BenchBuilds<double>, &a, &b, n)
                                    : benchmark::RegisterBenchmark(name.c_str(), BenchBuilds<float>, &a, &b, n);
            bench->UseManualTime()->Iterations(turns)->Unit(benchmark::kMicrosecond);
        }
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
