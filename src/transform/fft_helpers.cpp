/*
 * Checks transform sizes and does the bit arithmetic on sizes and indices.
 */
#include "fft_helpers.h"

#include <cstdio>

#include "../report/messages.h"
#include "../report/report.h"

namespace wavefft {

void RequirePowerOfTwo(std::uint32_t n) {
    // n & (n - 1) clears the lowest set bit: 8 gives 0, 12 gives 8. The test n >= 2 bars 0 and 1,
    // which also give 0.
    if (n >= 2 && (n & (n - 1)) == 0) return;
    char message[1024];
    std::snprintf(message, sizeof message, text::kBadNumSamples, static_cast<unsigned>(n));
    FatalFftError(message);
}

unsigned NumberOfBitsNeeded(std::uint32_t n) {
    unsigned bit = 0;
    while ((n & (std::uint32_t{1} << bit)) == 0) ++bit;
    return bit;
}

std::uint32_t BitReversedIndex(std::uint32_t index, unsigned bits) {
    std::uint32_t reversed = 0;
    for (unsigned b = 0; b < bits; ++b) {
        // Index 6 with 3 bits builds 0, 1, 3.
        reversed = (reversed << 1) | (index & 1);
        index >>= 1;
    }
    return reversed;
}

}  // namespace wavefft
