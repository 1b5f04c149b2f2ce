// The instruction sets the stages can run on. The exported transforms take the
// fastest the processor has; the tests run each of them directly.
#pragma once

#include <cstddef>

namespace wavefft {

enum class Path { kScalar, kSse2, kAvx2 };

// Whether this build and this processor can run the path.
bool PathAvailable(Path path);

// AVX2 where the processor has it, else SSE2 on x86, else scalar.
Path FastestPath();

// The bit-reversed copy of in_re, in_im (in_im null: zeros) into re, im, of n
// = 2^bits elements, every stage, and the inverse's scaling. Each output array
// is either separate from its input or the very same array. The path must be
// available.
void RunTransform(Path path, std::size_t n, unsigned bits, bool inverse, const float* in_re,
                  const float* in_im, float* re, float* im);
void RunTransform(Path path, std::size_t n, unsigned bits, bool inverse, const double* in_re,
                  const double* in_im, double* re, double* im);

// Transforms of up to 2^kSmallTransformBits points run on every path as one
// unrolled piece of scalar code (stages_scalar.cpp): there are too few points
// for lanes, and each call's fixed cost is most of the work.
constexpr unsigned kSmallTransformBits = 3;
void RunSmall(unsigned bits, bool inverse, const float* in_re, const float* in_im, float* re, float* im);
void RunSmall(unsigned bits, bool inverse, const double* in_re, const double* in_im, double* re,
              double* im);

// One per path (stages_<path>.cpp).
#define WAVEFFT_DECLARE_PATH(name)                                                          \
    void Run##name(std::size_t n, unsigned bits, bool inverse, const float* in_re,         \
                   const float* in_im, float* re, float* im);                               \
    void Run##name(std::size_t n, unsigned bits, bool inverse, const double* in_re,        \
                   const double* in_im, double* re, double* im);
WAVEFFT_DECLARE_PATH(Scalar)
WAVEFFT_DECLARE_PATH(Sse2)
WAVEFFT_DECLARE_PATH(Avx2)
#undef WAVEFFT_DECLARE_PATH

}  // namespace wavefft
