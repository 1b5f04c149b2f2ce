/*
 * Carries a transform or plan request to the code of one instruction set. The caller names the
 * path on every call, and a switch forwards the arguments unchanged to that path's own function.
 * The switches do not test the processor, so a path should first come from FastestPath or pass
 * PathAvailable; running one the processor lacks can end in an illegal instruction.
 */
#include "paths.h"

#include "simd.h"

namespace wavefft {

bool PathAvailable(Path path) {
    switch (path) {
#ifdef WAVEFFT_X86
        case Path::kSse2:  // the baseline of every x86 build
#endif
        case Path::kScalar:
            return true;
#ifdef WAVEFFT_X86
        case Path::kAvx2:
            // The compiler's runtime reads the processor's features (cpuid, and
            // xgetbv for the operating system's saving of the AVX registers)
            // once, into its own record; the library keeps nothing. Asking
            // cpuid on every call instead would cost microseconds under a
            // hypervisor, more than a whole small transform.
            __builtin_cpu_init();
            // The init call above makes this query valid even from a static constructor, which may
            // run before the runtime has filled its record.
            return __builtin_cpu_supports("avx2");
        case Path::kAvx512:
            __builtin_cpu_init();
            // All three features must be present: a processor with avx512f but not avx512vl gets
            // false here, and FastestPath then tries AVX2.
            return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("avx512f") &&
                   __builtin_cpu_supports("avx512vl");
#endif
        // Without WAVEFFT_X86 the x86 cases are compiled out, so those paths land here.
        default:
            return false;
    }
}

Path FastestPath() {
    // Widest first, since the first available path wins.
    if (PathAvailable(Path::kAvx512)) return Path::kAvx512;
    if (PathAvailable(Path::kAvx2)) return Path::kAvx2;
    if (PathAvailable(Path::kSse2)) return Path::kSse2;
    return Path::kScalar;
}

namespace {

// T selects the float or double overload of the path's function.
template <typename T>
void Run(Path path, std::uint32_t n, unsigned bits, bool inverse, const T* in_re, const T* in_im, T* re,
         T* im) {
    switch (path) {
#ifdef WAVEFFT_X86
        case Path::kAvx512:
            return RunAvx512(n, bits, inverse, in_re, in_im, re, im);
        case Path::kAvx2:
            return RunAvx2(n, bits, inverse, in_re, in_im, re, im);
        case Path::kSse2:
            return RunSse2(n, bits, inverse, in_re, in_im, re, im);
#endif
        // Takes kScalar and, in a build without WAVEFFT_X86, every other path too.
        default:
            return RunScalar(n, bits, inverse, in_re, in_im, re, im);
    }
}

// Must map paths exactly as Run does, or a plan would describe a different path's transform.
template <typename T>
Plan PlanOn(Path path, std::uint32_t n, unsigned bits, bool inverse, const T* in_re, const T* in_im, T* re,
            T* im) {
    switch (path) {
#ifdef WAVEFFT_X86
        case Path::kAvx512:
            return PlanAvx512(n, bits, inverse, in_re, in_im, re, im);
        case Path::kAvx2:
            return PlanAvx2(n, bits, inverse, in_re, in_im, re, im);
        case Path::kSse2:
            return PlanSse2(n, bits, inverse, in_re, in_im, re, im);
#endif
        default:
            return PlanScalar(n, bits, inverse, in_re, in_im, re, im);
    }
}

}  // namespace

// The templates are local to this file, so these overloads fix the element types callers can use.
void RunTransform(Path path, std::uint32_t n, unsigned bits, bool inverse, const float* in_re,
                  const float* in_im, float* re, float* im) {
    Run(path, n, bits, inverse, in_re, in_im, re, im);
}
void RunTransform(Path path, std::uint32_t n, unsigned bits, bool inverse, const double* in_re,
                  const double* in_im, double* re, double* im) {
    Run(path, n, bits, inverse, in_re, in_im, re, im);
}
Plan PlanTransform(Path path, std::uint32_t n, unsigned bits, bool inverse, const float* in_re,
                   const float* in_im, float* re, float* im) {
    return PlanOn(path, n, bits, inverse, in_re, in_im, re, im);
}
Plan PlanTransform(Path path, std::uint32_t n, unsigned bits, bool inverse, const double* in_re,
                   const double* in_im, double* re, double* im) {
    return PlanOn(path, n, bits, inverse, in_re, in_im, re, im);
}

}  // namespace wavefft
