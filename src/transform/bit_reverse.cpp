#include "bit_reverse.h"

#include <cstddef>
#include <utility>

#include "fft_helpers.h"

namespace wavefft {
namespace {

// Index i = a * 2^(bits-4) + b * 2^4 + c, with a and c of 4 bits, has the
// reversed index rev(c) * 2^(bits-4) + rev(b) * 2^4 + rev(a). For one middle b
// the 16 x 16 elements (a, c) come from 16 runs of 16 and go to 16 runs of 16,
// so every cache line that is read or written is used whole.
constexpr unsigned kTileBits = 4;
constexpr std::size_t kTile = std::size_t{1} << kTileBits;
constexpr unsigned char kReversed[kTile] = {0, 8, 4, 12, 2, 10, 6, 14, 1, 9, 5, 13, 3, 11, 7, 15};

template <typename T>
void CopyTiled(unsigned bits, const T* in, T* out) {
    const unsigned mid_bits = bits - 2 * kTileBits, high = bits - kTileBits;
    for (std::uint32_t b = 0; b < (std::uint32_t{1} << mid_bits); ++b) {
        const std::size_t rb = std::size_t{BitReversedIndex(b, mid_bits)} << kTileBits;
        for (std::size_t a = 0; a < kTile; ++a) {
            const T* row = in + (a << high) + (std::size_t{b} << kTileBits);
            T* column = out + rb + kReversed[a];
            for (std::size_t c = 0; c < kTile; ++c) column[std::size_t{kReversed[c]} << high] = row[c];
        }
    }
}

template <typename T>
void SwapTiled(unsigned bits, T* x) {
    const unsigned mid_bits = bits - 2 * kTileBits, high = bits - kTileBits;
    for (std::uint32_t b = 0; b < (std::uint32_t{1} << mid_bits); ++b) {
        const std::uint32_t rb = BitReversedIndex(b, mid_bits);
        if (rb < b) continue;  // swapped with tile rb already
        for (std::size_t a = 0; a < kTile; ++a) {
            for (std::size_t c = 0; c < kTile; ++c) {
                const std::size_t i = (a << high) + (std::size_t{b} << kTileBits) + c;
                const std::size_t j = (std::size_t{kReversed[c]} << high) +
                                      (std::size_t{rb} << kTileBits) + kReversed[a];
                if (b < rb || i < j) std::swap(x[i], x[j]);
            }
        }
    }
}

}  // namespace

template <typename T>
void BitReversedCopy(std::uint32_t n, unsigned bits, const T* in, T* out) {
    if (in == nullptr) {
        for (std::uint32_t i = 0; i < n; ++i) out[i] = T(0);
    } else if (bits >= 2 * kTileBits) {
        if (in == out) {
            SwapTiled(bits, out);
        } else {
            CopyTiled(bits, in, out);
        }
    } else if (in == out) {
        for (std::uint32_t i = 0; i < n; ++i) {
            const std::uint32_t j = BitReversedIndex(i, bits);
            if (i < j) std::swap(out[i], out[j]);
        }
    } else {
        for (std::uint32_t i = 0; i < n; ++i) out[BitReversedIndex(i, bits)] = in[i];
    }
}

template void BitReversedCopy<float>(std::uint32_t, unsigned, const float*, float*);
template void BitReversedCopy<double>(std::uint32_t, unsigned, const double*, double*);

}  // namespace wavefft
