// The stages on two lanes of SSE2, the x86 baseline (64-bit, and 32-bit with -msse2).
#include "simd.h"
#ifdef WAVEFFT_X86
#define WAVEFFT_KERNEL
#include "stages.h"

#include "paths.h"

namespace wavefft {

void RunStagesSse2(std::size_t n, unsigned bits, bool inverse, float* re, float* im) {
    Stages<Sse2Ops, float>::Run(n, bits, inverse, re, im);
}
void RunStagesSse2(std::size_t n, unsigned bits, bool inverse, double* re, double* im) {
    Stages<Sse2Ops, double>::Run(n, bits, inverse, re, im);
}

}  // namespace wavefft
#endif
