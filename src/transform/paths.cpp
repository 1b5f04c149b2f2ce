#include "paths.h"

#include "simd.h"

namespace wavefft {

bool PathAvailable(Path path) {
    switch (path) {
        case Path::kScalar:
            return true;
#ifdef WAVEFFT_X86
        case Path::kSse2:
            return true;
        case Path::kAvx2:
            // The compiler's runtime reads the processor's features (cpuid, and
            // xgetbv for the operating system's saving of the AVX registers)
            // once, into its own record; the library keeps nothing. Asking
            // cpuid on every call instead would cost microseconds under a
            // hypervisor, more than a whole small transform.
            __builtin_cpu_init();
            return __builtin_cpu_supports("avx2");
#endif
        default:
            return false;
    }
}

Path FastestPath() {
    if (PathAvailable(Path::kAvx2)) return Path::kAvx2;
    if (PathAvailable(Path::kSse2)) return Path::kSse2;
    return Path::kScalar;
}

namespace {

template <typename T>
void Run(Path path, std::size_t n, unsigned bits, bool inverse, T* re, T* im) {
    switch (path) {
#ifdef WAVEFFT_X86
        case Path::kAvx2:
            RunStagesAvx2(n, bits, inverse, re, im);
            return;
        case Path::kSse2:
            RunStagesSse2(n, bits, inverse, re, im);
            return;
#endif
        default:
            RunStagesScalar(n, bits, inverse, re, im);
            return;
    }
}

}  // namespace

void RunStages(Path path, std::size_t n, unsigned bits, bool inverse, float* re, float* im) {
    Run(path, n, bits, inverse, re, im);
}
void RunStages(Path path, std::size_t n, unsigned bits, bool inverse, double* re, double* im) {
    Run(path, n, bits, inverse, re, im);
}

}  // namespace wavefft
