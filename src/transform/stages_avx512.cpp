// The stages for processors with AVX-512: the four-lane stages of AVX2 with
// the thirty-two vector registers, and the sweeps' units on eight lanes
// wherever a block's positions fill them; chosen at run time. Only these
// functions are compiled for AVX-512 (never with FMA).
#include "simd.h"
#ifdef WAVEFFT_X86
#define WAVEFFT_KERNEL WAVEFFT_AVX512
#define WAVEFFT_WIDE_LANES Avx512Ops
#include "stages.h"

#include "paths.h"

namespace wavefft {

void RunAvx512(std::uint32_t n, unsigned bits, bool inverse, const float* in_re, const float* in_im, float* re,
               float* im) {
    Stages<Avx2Ops, float>::Run(n, bits, inverse, in_re, in_im, re, im);
}
void RunAvx512(std::uint32_t n, unsigned bits, bool inverse, const double* in_re, const double* in_im,
               double* re, double* im) {
    Stages<Avx2Ops, double>::Run(n, bits, inverse, in_re, in_im, re, im);
}
Plan PlanAvx512(std::uint32_t n, unsigned bits, bool inverse, const float* in_re, const float* in_im, float* re,
                float* im) {
    return Stages<Avx2Ops, float>::PlanFor(n, bits, inverse, in_re, in_im, re, im);
}
Plan PlanAvx512(std::uint32_t n, unsigned bits, bool inverse, const double* in_re, const double* in_im,
                double* re, double* im) {
    return Stages<Avx2Ops, double>::PlanFor(n, bits, inverse, in_re, in_im, re, im);
}

}  // namespace wavefft
#endif
