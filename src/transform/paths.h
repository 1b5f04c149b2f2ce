// The instruction sets the stages can run on, and the plan of one transform on
// one of them. The exported transforms take the fastest the processor has; the
// tests run each of them directly.
#pragma once

#include <cstddef>
#include <cstdint>

namespace wavefft {

enum class Path { kScalar, kSse2, kAvx2, kAvx512 };

// Whether this build and this processor can run the path.
bool PathAvailable(Path path);

// AVX-512 where the processor has it, else AVX2, else SSE2 on x86, else scalar.
Path FastestPath();

// How the passes take the separate output arrays: each in its own order
// (shift 0), or rotated, its element e at p + shift + e and the last `shift`
// ones from p on (see RotatedArrays in rotation.h).
struct OutputLayout {
    std::size_t shift_re, shift_im;
    // The elements at the arrays' end whose vectors are not all at their
    // working places: 4 where the shifts are 2 or 0.
    std::size_t region;
    // Forward: the last sweep puts every element in its place. Inverse: the
    // scaling does.
    bool unrotates;
    [[gnu::always_inline]] bool Rotated() const { return shift_re != 0 || shift_im != 0; }
};

// What runs for one transform of n = 2^bits points: made once per call, from
// the size and the arrays' places, by the path's planner (Stages::PlanFor,
// the one place that decides on the size), and read by the passes. Every
// form runs stages 1 .. block_bits on blocks of 2^block_bits, then stages up
// to table_bits on blocks of 2^table_bits, then stages wide_from .. bits over
// the whole arrays (none when wide_from is bits + 1).
struct Plan {
    enum class Form : std::uint8_t {
        kSmall,    // up to 2^kSmallTransformBits points: one unrolled piece
        kFixed,    // the fused first pass and the sweeps compiled for the size
        kBlocked,  // the block pass, then the wide pass
    };
    std::uint32_t n;
    unsigned bits;
    Form form;
    bool inverse;  // the inverse's factors, and its scaling by 1/n
    // The first pass: the bit-reversed copy fused with stages 1 and 2
    // (separate outputs), or the plain copy, then stages 1 .. kGroupBits of
    // each group of lanes^2 elements in registers.
    bool fused;
    unsigned block_bits, table_bits, wide_from;
    OutputLayout outputs;
};

// The bit-reversed copy of in_re, in_im (in_im null: zeros) into re, im, of n
// = 2^bits elements, every stage, and the inverse's scaling. Each output array
// is either separate from its input or the very same array. The path must be
// available.
void RunTransform(Path path, std::uint32_t n, unsigned bits, bool inverse, const float* in_re,
                  const float* in_im, float* re, float* im);
void RunTransform(Path path, std::uint32_t n, unsigned bits, bool inverse, const double* in_re,
                  const double* in_im, double* re, double* im);
// The plan that RunTransform follows for the same arguments. It reads no
// element: only where the arrays are.
Plan PlanTransform(Path path, std::uint32_t n, unsigned bits, bool inverse, const float* in_re,
                   const float* in_im, float* re, float* im);
Plan PlanTransform(Path path, std::uint32_t n, unsigned bits, bool inverse, const double* in_re,
                   const double* in_im, double* re, double* im);

// Transforms of up to 2^kSmallTransformBits points run as one unrolled piece
// of scalar code (stages_scalar.cpp): there are too few points for lanes, and
// each call's fixed cost is most of the work. The AVX2 path runs 8 points in
// its four lanes instead (Stages::Small8), one lane butterfly per stage.
constexpr unsigned kSmallTransformBits = 3;
void RunSmall(const Plan& plan, const float* in_re, const float* in_im, float* re, float* im);
void RunSmall(const Plan& plan, const double* in_re, const double* in_im, double* re, double* im);

// One per path (stages_<path>.cpp).
#define WAVEFFT_DECLARE_PATH(name)                                                              \
    void Run##name(std::uint32_t n, unsigned bits, bool inverse, const float* in_re,           \
                   const float* in_im, float* re, float* im);                                   \
    void Run##name(std::uint32_t n, unsigned bits, bool inverse, const double* in_re,          \
                   const double* in_im, double* re, double* im);                                \
    Plan Plan##name(std::uint32_t n, unsigned bits, bool inverse, const float* in_re,          \
                    const float* in_im, float* re, float* im);                                  \
    Plan Plan##name(std::uint32_t n, unsigned bits, bool inverse, const double* in_re,         \
                    const double* in_im, double* re, double* im);
WAVEFFT_DECLARE_PATH(Scalar)
WAVEFFT_DECLARE_PATH(Sse2)
WAVEFFT_DECLARE_PATH(Avx2)
WAVEFFT_DECLARE_PATH(Avx512)
#undef WAVEFFT_DECLARE_PATH

}  // namespace wavefft
