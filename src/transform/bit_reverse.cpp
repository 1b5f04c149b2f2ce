#include "bit_reverse.h"

#include <cstddef>
#include <utility>

#include "fft_helpers.h"

namespace wavefft {
namespace {

// Index i = a * 2^(bits-4) + b * 2^4 + c, with a and c of 4 bits, has the
// reversed index rev(c) * 2^(bits-4) + rev(b) * 2^4 + rev(a). For one middle b
// the 16 x 16 elements (a, c) come from 16 runs of 16 and go to 16 runs of 16.
// The tile passes through a buffer, so that each run is read whole and written
// whole: the runs lie 2^(bits-4) elements apart and would otherwise evict one
// another from the cache while being walked across.
constexpr unsigned kTileBits = 4;
constexpr std::size_t kTile = std::size_t{1} << kTileBits;
constexpr unsigned char kReversed[kTile] = {0, 8, 4, 12, 2, 10, 6, 14, 1, 9, 5, 13, 3, 11, 7, 15};

// The reversed low `bits` bits of i, for bits <= 8.
std::uint32_t ReverseSmall(std::uint32_t i, unsigned bits) {
    return ((std::uint32_t{kReversed[i & 15]} << 4) | kReversed[(i >> 4) & 15]) >> (8 - bits);
}

template <typename T>
void LoadTile(const T* x, std::size_t base, unsigned high, T (*tile)[kTile]) {
    for (std::size_t a = 0; a < kTile; ++a) {
        const T* row = x + base + (a << high);
        for (std::size_t c = 0; c < kTile; ++c) tile[a][c] = row[c];
    }
}

// Row rev(c) of the output gets, at rev(a), the tile's element (a, c).
template <typename T>
void StoreTileReversed(T* x, std::size_t base, unsigned high, const T (*tile)[kTile]) {
    for (std::size_t c = 0; c < kTile; ++c) {
        T* row = x + base + (std::size_t{kReversed[c]} << high);
        for (std::size_t r = 0; r < kTile; ++r) row[r] = tile[kReversed[r]][c];
    }
}

template <typename T>
void CopyTiled(unsigned bits, const T* in, T* out) {
    const unsigned mid_bits = bits - 2 * kTileBits, high = bits - kTileBits;
    T tile[kTile][kTile];
    for (std::uint32_t b = 0; b < (std::uint32_t{1} << mid_bits); ++b) {
        const std::size_t rb = std::size_t{BitReversedIndex(b, mid_bits)} << kTileBits;
        LoadTile(in, std::size_t{b} << kTileBits, high, tile);
        StoreTileReversed(out, rb, high, tile);
    }
}

// In place: tile b and tile rev(b) trade places, each reversed; a tile that
// is its own partner is reversed onto itself.
template <typename T>
void SwapTiled(unsigned bits, T* x) {
    const unsigned mid_bits = bits - 2 * kTileBits, high = bits - kTileBits;
    T tile[kTile][kTile], partner[kTile][kTile];
    for (std::uint32_t b = 0; b < (std::uint32_t{1} << mid_bits); ++b) {
        const std::uint32_t rb = BitReversedIndex(b, mid_bits);
        if (rb < b) continue;  // done with tile rb
        LoadTile(x, std::size_t{b} << kTileBits, high, tile);
        if (rb != b) {
            LoadTile(x, std::size_t{rb} << kTileBits, high, partner);
            StoreTileReversed(x, std::size_t{b} << kTileBits, high, partner);
        }
        StoreTileReversed(x, std::size_t{rb} << kTileBits, high, tile);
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
            const std::uint32_t j = ReverseSmall(i, bits);
            if (i < j) std::swap(out[i], out[j]);
        }
    } else {
        for (std::uint32_t i = 0; i < n; ++i) out[ReverseSmall(i, bits)] = in[i];
    }
}

template void BitReversedCopy<float>(std::uint32_t, unsigned, const float*, float*);
template void BitReversedCopy<double>(std::uint32_t, unsigned, const double*, double*);

}  // namespace wavefft
