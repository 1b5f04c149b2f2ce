// The radix-2 decimation-in-time transform, for float and double elements: the
// checks, the bit-reversed copy, then the stages on the chosen path. All
// internal arithmetic is IEEE double; only the stores round to the element
// type, and for float also the product term tr of each butterfly.
#pragma once

#include <cstdint>

#include "../report/report.h"
#include "fft_helpers.h"
#include "paths.h"

namespace wavefft {

template <typename T>
void Radix2Transform(Path path, std::uint32_t n, std::int32_t inverse, const T* real_in,
                     const T* imag_in, T* real_out, T* imag_out) {
    // All checks come before the first write to the output, the count's
    // first. Valid arguments take one branch here: at 8 points the calls of
    // the checks had cost a tenth of the transform.
    const bool valid = n >= 2 && (n & (n - 1)) == 0 && real_in != nullptr && real_out != nullptr &&
                       imag_out != nullptr;
    if (!valid) [[unlikely]] {
        RequirePowerOfTwo(n);
        RequireArray(real_in);
        RequireArray(real_out);
        RequireArray(imag_out);
    }
    const unsigned bits = unsigned(__builtin_ctz(n));  // NumberOfBitsNeeded(n), n a power of two

    RunTransform(path, n, bits, inverse != 0, real_in, imag_in, real_out, imag_out);
}

}  // namespace wavefft
