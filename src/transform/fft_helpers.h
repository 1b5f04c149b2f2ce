// Validation and bit-reversal helpers of the radix-2 transform.
#pragma once

#include <cstdint>

namespace wavefft {

// Returns if n is a power of two of at least 2; otherwise a fatal report with
// "NumSamples=<n> ist keine gültige Anzahl".
void RequirePowerOfTwo(std::uint32_t n);

// Position of the lowest set bit of n, searched from bit 0 upward: log2 n for a
// power of two. n must not be 0.
unsigned NumberOfBitsNeeded(std::uint32_t n);

// The low `bits` bits of index in reverse order; 0 when bits is 0.
std::uint32_t BitReversedIndex(std::uint32_t index, unsigned bits);

}  // namespace wavefft
