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

// Every stage, and the inverse's scaling, on the bit-reversed arrays re and im
// of n = 2^bits elements. The path must be available.
void RunStages(Path path, std::size_t n, unsigned bits, bool inverse, float* re, float* im);
void RunStages(Path path, std::size_t n, unsigned bits, bool inverse, double* re, double* im);

// One per path (stages_<path>.cpp).
void RunStagesScalar(std::size_t n, unsigned bits, bool inverse, float* re, float* im);
void RunStagesScalar(std::size_t n, unsigned bits, bool inverse, double* re, double* im);
void RunStagesSse2(std::size_t n, unsigned bits, bool inverse, float* re, float* im);
void RunStagesSse2(std::size_t n, unsigned bits, bool inverse, double* re, double* im);
void RunStagesAvx2(std::size_t n, unsigned bits, bool inverse, float* re, float* im);
void RunStagesAvx2(std::size_t n, unsigned bits, bool inverse, double* re, double* im);

}  // namespace wavefft
