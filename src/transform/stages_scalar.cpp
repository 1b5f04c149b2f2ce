// The stages one lane at a time: the path of targets without SIMD code here.
#define WAVEFFT_KERNEL
#include "stages.h"

#include "paths.h"

namespace wavefft {

void RunStagesScalar(std::size_t n, unsigned bits, bool inverse, float* re, float* im) {
    Stages<ScalarOps, float>::Run(n, bits, inverse, re, im);
}
void RunStagesScalar(std::size_t n, unsigned bits, bool inverse, double* re, double* im) {
    Stages<ScalarOps, double>::Run(n, bits, inverse, re, im);
}

}  // namespace wavefft
