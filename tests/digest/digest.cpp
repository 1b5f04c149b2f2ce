// Prints a digest of the transforms' output bytes for a fixed, seeded set of
// inputs: N = 2 to 2^16, both directions, both precisions, ImagIn given and
// null. The same source is built natively and for 32-bit Windows; the two
// printouts must be equal line for line (scripts/test-windows compares them).
//
// Inputs are made by integer arithmetic and exact scalings only, so they are
// the same bits everywhere; the digest is FNV-1a 64 over RealOut then ImagOut.
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "wavefft.h"

namespace {

struct SplitMix64 {
    std::uint64_t state;
    std::uint64_t Next() {
        std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // A value in [-1, 1) times 2^e for e in [-8, 7]: 53 random bits scaled by
    // powers of two, each step exact.
    double NextValue() {
        const std::uint64_t bits = Next();
        double v = static_cast<double>(bits >> 11) * (1.0 / 9007199254740992.0) * 2.0 - 1.0;
        for (int e = static_cast<int>(bits & 15) - 8; e < 0; ++e) v *= 0.5;
        for (int e = static_cast<int>(bits & 15) - 8; e > 0; --e) v *= 2.0;
        return v;
    }
};

struct Fnv1a64 {
    std::uint64_t hash = 0xCBF29CE484222325ull;
    void Add(const void* data, std::size_t size) {
        const unsigned char* p = static_cast<const unsigned char*>(data);
        for (std::size_t i = 0; i < size; ++i) {
            hash ^= p[i];
            hash *= 0x100000001B3ull;
        }
    }
};

void Transform(std::uint32_t n, std::int32_t inverse, const float* ri, const float* ii, float* ro,
               float* io) {
    FftFloat(n, inverse, ri, ii, ro, io);
}
void Transform(std::uint32_t n, std::int32_t inverse, const double* ri, const double* ii,
               double* ro, double* io) {
    FftDouble(n, inverse, ri, ii, ro, io);
}

template <typename T>
void Run(const char* precision, std::uint64_t precision_seed, Fnv1a64& all) {
    for (int log2n = 1; log2n <= 16; ++log2n) {
        const std::uint32_t n = std::uint32_t{1} << log2n;
        for (std::int32_t inverse = 0; inverse <= 1; ++inverse) {
            for (int with_imag = 1; with_imag >= 0; --with_imag) {
                SplitMix64 rng{precision_seed * 1000 + std::uint64_t(log2n) * 10 +
                               std::uint64_t(inverse) * 2 + std::uint64_t(with_imag)};
                std::vector<T> re(n), im(n), out_re(n), out_im(n);
                for (std::uint32_t i = 0; i < n; ++i) {
                    re[i] = static_cast<T>(rng.NextValue());
                    im[i] = static_cast<T>(rng.NextValue());
                }
                Transform(n, inverse == 0 ? 0 : -1, re.data(), with_imag ? im.data() : nullptr,
                          out_re.data(), out_im.data());
                Fnv1a64 one;
                one.Add(out_re.data(), n * sizeof(T));
                one.Add(out_im.data(), n * sizeof(T));
                all.Add(&one.hash, sizeof one.hash);
                std::printf("%s N=%-6" PRIu32 " %-7s ImagIn=%-5s %016" PRIx64 "\n", precision, n,
                            inverse ? "inverse" : "forward", with_imag ? "given" : "null",
                            one.hash);
            }
        }
    }
}

}  // namespace

int main() {
    Fnv1a64 all;
    Run<float>("float ", 1, all);
    Run<double>("double", 2, all);
    std::printf("all %016" PRIx64 "\n", all.hash);
    return 0;
}
