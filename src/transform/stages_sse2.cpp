// The stages on two lanes of SSE2, the x86 baseline (64-bit, and 32-bit with -msse2).
#include "simd.h"
#ifdef WAVEFFT_X86
#define WAVEFFT_KERNEL
#include "stages.h"

#include "paths.h"

namespace wavefft {

// Two lanes rule out Radix8At and kPairCopies, which both ask for four. In 32-bit x86 code
// kFloatOneStage holds for float, so SweepStages runs its table stages singly, by Radix2Sweep.
void RunSse2(std::uint32_t n, unsigned bits, bool inverse, const float* in_re, const float* in_im, float* re,
            float* im) {
    Stages<Sse2Ops, float>::Run(n, bits, inverse, in_re, in_im, re, im);
}
// Doubles pair their table stages: from 4 to 9 gives two radix-4 sweeps, then one radix-2.
void RunSse2(std::uint32_t n, unsigned bits, bool inverse, const double* in_re, const double* in_im, double* re,
            double* im) {
    Stages<Sse2Ops, double>::Run(n, bits, inverse, in_re, in_im, re, im);
}
// Uses the same Stages instantiation as RunSse2 for float.
Plan PlanSse2(std::uint32_t n, unsigned bits, bool inverse, const float* in_re, const float* in_im, float* re,
              float* im) {
    return Stages<Sse2Ops, float>::PlanFor(n, bits, inverse, in_re, in_im, re, im);
}
Plan PlanSse2(std::uint32_t n, unsigned bits, bool inverse, const double* in_re, const double* in_im, double* re,
              double* im) {
    return Stages<Sse2Ops, double>::PlanFor(n, bits, inverse, in_re, in_im, re, im);
}

}  // namespace wavefft
#endif
