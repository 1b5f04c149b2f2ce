// The radix-2 decimation-in-time transform, written once for float and double
// elements. All internal arithmetic is IEEE double; only the stores round to the
// element type, and for float also the product term tr (see the butterfly).
#pragma once

#include <cstdint>
#include <utility>

#include "../report/report.h"
#include "fft_helpers.h"
#include "twiddle_seeds.h"

namespace wavefft {

// out[BitReversedIndex(i)] = in[i], or 0 for a null input. When out is the very
// array in, the permutation is done in place by swaps: bit reversal is its own
// inverse, so swapping each pair once gives what a copy would.
template <typename T>
void BitReversedCopy(std::uint32_t n, unsigned bits, const T* in, T* out) {
    if (in == nullptr) {
        for (std::uint32_t i = 0; i < n; ++i) out[i] = T(0);
    } else if (in == out) {
        for (std::uint32_t i = 0; i < n; ++i) {
            const std::uint32_t j = BitReversedIndex(i, bits);
            if (i < j) std::swap(out[i], out[j]);
        }
    } else {
        for (std::uint32_t i = 0; i < n; ++i) out[BitReversedIndex(i, bits)] = in[i];
    }
}

template <typename T>
void Radix2Transform(std::uint32_t n, std::int32_t inverse, const T* real_in, const T* imag_in,
                     T* real_out, T* imag_out) {
    // All checks come before the first write to the output.
    RequirePowerOfTwo(n);
    RequireArray(real_in);
    RequireArray(real_out);
    RequireArray(imag_out);
    const unsigned bits = NumberOfBitsNeeded(n);

    BitReversedCopy(n, bits, real_in, real_out);
    BitReversedCopy(n, bits, imag_in, imag_out);

    // Stage s has blocks of size 2^s; the loop counts stages rather than
    // doubling a size, so that n = 2^31 ends without overflow.
    for (unsigned stage = 1; stage <= bits; ++stage) {
        const std::uint32_t half = std::uint32_t{1} << (stage - 1);
        const std::uint32_t size = half << 1;
        const StageSeeds seeds = SeedsForStage(stage, inverse != 0);
        const double w = 2.0 * seeds.cm1;
        for (std::uint32_t b = 0; b < n; b += size) {
            // Three-term recurrence: ar0 = cos(m*delta), ai0 = sin(m*delta).
            double ar2 = seeds.cm2, ar1 = seeds.cm1;
            double ai2 = seeds.sm2, ai1 = seeds.sm1;
            for (std::uint32_t m = 0; m < half; ++m) {
                const double ar0 = w * ar1 - ar2;
                ar2 = ar1;
                ar1 = ar0;
                const double ai0 = w * ai1 - ai2;
                ai2 = ai1;
                ai1 = ai0;

                const std::uint32_t j = b + m;
                const std::uint32_t k = j + half;
                const double rk = real_out[k], ik = imag_out[k];
                // tr is rounded to the element type (float in FftFloat, a no-op
                // in FftDouble) before it is used; ti always stays in double.
                const double tr = static_cast<T>(ar0 * rk - ai0 * ik);
                const double ti = ar0 * ik + ai0 * rk;
                const double rj = real_out[j], ij = imag_out[j];
                real_out[k] = static_cast<T>(rj - tr);
                imag_out[k] = static_cast<T>(ij - ti);
                real_out[j] = static_cast<T>(rj + tr);
                imag_out[j] = static_cast<T>(ij + ti);
            }
        }
    }

    if (inverse != 0) {
        const double count = static_cast<double>(n);
        for (std::uint32_t i = 0; i < n; ++i) {
            real_out[i] = static_cast<T>(real_out[i] / count);
            imag_out[i] = static_cast<T>(imag_out[i] / count);
        }
    }
}

}  // namespace wavefft
