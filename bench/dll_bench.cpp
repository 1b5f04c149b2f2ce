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
    std::vector<float> f;  // the four arrays of FftFloat, in one block
    std::vector<double> d;

    // The four arrays lie in one block, array k 5k cache lines past the
    // start of its own run of pages, natively and under Wine alike: both in
    // where each starts in its page and in how far apart they are. Their
    // allocators place large blocks differently, each in a block of its own
    // at distances that differ from one side to the other, and where the
    // four arrays fall relative to one another and to the cache's sets
    // changes the time of a pass by tens of percent.
    static constexpr std::size_t kPage = 4096;
    template <typename T>
    std::size_t Slot() const {  // bytes from one array's run of pages to the next's
        return (std::size_t{n} * sizeof(T) + 4 * 320 + kPage - 1) / kPage * kPage;
    }
    template <typename T>
    void Allocate(std::vector<T>& block) {
        block.resize((4 * Slot<T>() + kPage) / sizeof(T));
    }
    template <typename T>
    T* Place(std::vector<T>& block, int k) {
        const std::uintptr_t p = reinterpret_cast<std::uintptr_t>(block.data());
        return block.data() + ((kPage - p % kPage) % kPage + (Slot<T>() + 320) * std::uintptr_t(k)) / sizeof(T);
    }
    template <typename T>
    double Batch(std::vector<T>& a) {
        T *ri = Place(a, 0), *ii = Place(a, 1), *ro = Place(a, 2), *io = Place(a, 3);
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
            // Inputs in [-0.5, 0.5) from a fixed integer sequence, the
            // outputs' arrays too.
            c.Allocate(c.d);
            c.Allocate(c.f);
            std::uint32_t x = 12345u;
            for (std::size_t i = 0; i < c.d.size(); ++i) {
                x = x * 1664525u + 1013904223u;
                c.d[i] = double(x >> 8) / double(1u << 24) - 0.5;
            }
            for (std::size_t i = 0; i < c.f.size(); ++i) c.f[i] = float(c.d[i % c.d.size()]);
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
