// The stages one lane at a time: the path of targets without SIMD code here.
#define WAVEFFT_KERNEL
#include "stages.h"

#include "paths.h"

namespace wavefft {

// WAVEFFT_KERNEL is empty here, so out-of-line kernels such as TableSweepsWith are built for the
// build's own baseline. One lane also keeps Radix8At false, so five double stages left in the
// table run as 2 + 2 + 1.
void RunScalar(std::uint32_t n, unsigned bits, bool inverse, const float* in_re, const float* in_im, float* re,
              float* im) {
    Stages<ScalarOps, float>::Run(n, bits, inverse, in_re, in_im, re, im);
}
void RunScalar(std::uint32_t n, unsigned bits, bool inverse, const double* in_re, const double* in_im, double* re,
              double* im) {
    Stages<ScalarOps, double>::Run(n, bits, inverse, in_re, in_im, re, im);
}
// Takes the same arguments as RunScalar, but goes to PlanFor and hands its Plan back by value.
Plan PlanScalar(std::uint32_t n, unsigned bits, bool inverse, const float* in_re, const float* in_im, float* re,
                float* im) {
    return Stages<ScalarOps, float>::PlanFor(n, bits, inverse, in_re, in_im, re, im);
}
Plan PlanScalar(std::uint32_t n, unsigned bits, bool inverse, const double* in_re, const double* in_im, double* re,
                double* im) {
    return Stages<ScalarOps, double>::PlanFor(n, bits, inverse, in_re, in_im, re, im);
}

// Size and direction can come only from the plan, as no n, bits or inverse is passed.
void RunSmall(const Plan& plan, const float* in_re, const float* in_im, float* re, float* im) {
    Stages<ScalarOps, float>::SmallTransform(plan, in_re, in_im, re, im);
}
void RunSmall(const Plan& plan, const double* in_re, const double* in_im, double* re, double* im) {
    Stages<ScalarOps, double>::SmallTransform(plan, in_re, in_im, re, im);
}

}  // namespace wavefft
