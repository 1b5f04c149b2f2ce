// The bit-reversed copy that starts the transform.
#pragma once

#include <cstdint>

namespace wavefft {

// out[BitReversedIndex(i, bits)] = in[i] for i = 0 .. n - 1 (n = 2^bits), and
// zeros when in is null. When out is the very array in, the same is done in
// place by swaps: bit reversal is its own inverse, so swapping each pair once
// gives what a copy into a separate array gives.
template <typename T>
void BitReversedCopy(std::uint32_t n, unsigned bits, const T* in, T* out);

}  // namespace wavefft
