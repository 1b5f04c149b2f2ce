// The stages on four lanes of AVX, for processors that have AVX2; chosen at run
// time. Only these functions are compiled for AVX2 (never with FMA).
#include "simd.h"
#ifdef WAVEFFT_X86
#define WAVEFFT_KERNEL WAVEFFT_AVX2
#include "stages.h"

#include "paths.h"

namespace wavefft {

void RunAvx2(std::uint32_t n, unsigned bits, bool inverse, const float* in_re, const float* in_im, float* re,
            float* im) {
    Stages<Avx2Ops, float>::Run(n, bits, inverse, in_re, in_im, re, im);
}
void RunAvx2(std::uint32_t n, unsigned bits, bool inverse, const double* in_re, const double* in_im, double* re,
            double* im) {
    Stages<Avx2Ops, double>::Run(n, bits, inverse, in_re, in_im, re, im);
}
Plan PlanAvx2(std::uint32_t n, unsigned bits, bool inverse, const float* in_re, const float* in_im, float* re,
              float* im) {
    return Stages<Avx2Ops, float>::PlanFor(n, bits, inverse, in_re, in_im, re, im);
}
Plan PlanAvx2(std::uint32_t n, unsigned bits, bool inverse, const double* in_re, const double* in_im, double* re,
              double* im) {
    return Stages<Avx2Ops, double>::PlanFor(n, bits, inverse, in_re, in_im, re, im);
}

}  // namespace wavefft
#endif
