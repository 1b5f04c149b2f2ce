// Times FftDouble and FftFloat through the library as a host links it: the
// same source is built natively and for 32-bit and x64 Windows (run under
// Wine), so that the printouts compare each DLL with the native library.
// Google Benchmark has no MinGW build, hence this small loop.
//
// For each size and precision, a batch of calls long enough to be timed well
// (about 20 ms) is timed repeatedly; the batches of all cases are interleaved,
// so that a spell of load from other programs falls on all of them alike, and
// the median per call is printed:
//   <precision> <N> <nanoseconds per call>
//
//   dll_bench [REPETITIONS]      default 15
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <time.h>
#endif

#include "wavefft.h"

namespace {

double Seconds() {
#ifdef _WIN32
    LARGE_INTEGER count, frequency;
    QueryPerformanceCounter(&count);
    QueryPerformanceFrequency(&frequency);
    return double(count.QuadPart) / double(frequency.QuadPart);
#else
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return double(t.tv_sec) + 1e-9 * double(t.tv_nsec);
#endif
}

void Transform(std::uint32_t n, const float* ri, const float* ii, float* ro, float* io) {
    FftFloat(n, 0, ri, ii, ro, io);
}
void Transform(std::uint32_t n, const double* ri, const double* ii, double* ro, double* io) {
    FftDouble(n, 0, ri, ii, ro, io);
}

struct Case {
    const char* precision = "";
    std::uint32_t n = 0;
    bool is_float = false;
    std::uint32_t calls = 1;  // per batch
    std::vector<double> ns;   // per call, one per batch
    std::vector<float> f[4];
    std::vector<double> d[4];

    // Array k starts 5k cache lines after a page boundary, natively and
    // under Wine alike: their allocators place large blocks differently, and
    // where the four arrays fall relative to one another and to the cache's
    // sets changes the time of a pass by tens of percent.
    template <typename T>
    static T* Place(std::vector<T>& v, int k) {
        const std::uintptr_t p = reinterpret_cast<std::uintptr_t>(v.data());
        return v.data() + ((4096 - p % 4096) % 4096 + 320 * std::uintptr_t(k)) / sizeof(T);
    }
    template <typename T>
    double Batch(std::vector<T> (&a)[4]) {
        T *ri = Place(a[0], 0), *ii = Place(a[1], 1), *ro = Place(a[2], 2), *io = Place(a[3], 3);
        const double start = Seconds();
        for (std::uint32_t c = 0; c < calls; ++c) Transform(n, ri, ii, ro, io);
        return Seconds() - start;
    }
    double Batch() { return is_float ? Batch(f) : Batch(d); }
};

}  // namespace

int main(int argc, char** argv) {
    const int repetitions = argc > 1 ? std::atoi(argv[1]) : 15;
    std::vector<Case> cases;
    for (int is_float = 0; is_float <= 1; ++is_float) {
        for (unsigned bits : {10u, 16u, 20u}) {
            Case c;
            c.precision = is_float ? "float" : "double";
            c.n = 1u << bits;
            c.is_float = is_float != 0;
            for (int k = 0; k < 4; ++k) {
                // Inputs in [-0.5, 0.5) from a fixed integer sequence, with
                // room for their place.
                c.d[k].resize(c.n + 1024);
                c.f[k].resize(c.n + 2048);
                std::uint32_t x = 12345u + 777u * unsigned(k);
                for (double& v : c.d[k]) {
                    x = x * 1664525u + 1013904223u;
                    v = double(x >> 8) / double(1u << 24) - 0.5;
                }
                for (std::size_t i = 0; i < c.f[k].size(); ++i) c.f[k][i] = float(c.d[k][i % c.d[k].size()]);
            }
            cases.push_back(std::move(c));
        }
    }
    // Warm up, and size each batch to about 20 ms.
    for (Case& c : cases) {
        c.Batch();
        while (c.Batch() < 0.02) c.calls *= 2;
    }
    for (int r = 0; r < repetitions; ++r) {
        for (Case& c : cases) c.ns.push_back(c.Batch() * 1e9 / c.calls);
    }
    for (Case& c : cases) {
        std::sort(c.ns.begin(), c.ns.end());
        std::printf("%s %u %.1f\n", c.precision, unsigned(c.n), c.ns[c.ns.size() / 2]);
    }
    return 0;
}
