// Prints a digest of the transforms' output bits for a fixed, seeded set of
// inputs: every N = 2^FIRST to 2^LAST (default 2 to 2^16), both directions,
// both precisions, and four kinds of input: random values ("random"), random
// real parts with ImagIn null ("real"), values so small that the inputs and
// many outputs are subnormal ("subnormal"), and random values with one
// infinity ("infinity").
//
//   wavefft_digest [--expect FILE] [FIRST LAST]
//
// Beyond 2^16 only the random inputs are used, which keeps the large sizes
// affordable under an emulator.
//
// The printout is the same on every platform and compiler, and for the
// Windows DLL (scripts/test-windows compares it with the native one). With
// --expect it is compared with FILE instead, line by line; the differing
// lines are printed and the exit status is 1.
//
// Inputs are made by integer arithmetic and exact scalings only, so they are
// the same bits everywhere. The digest is FNV-1a 64 over RealOut then ImagOut,
// each element's bit pattern taken as an integer, least significant byte
// first. A NaN counts as one canonical NaN: its sign and payload are not
// fixed by IEEE 754 and differ between processors (x86 makes a negative NaN,
// ARM and RISC-V a positive one), where whether a result is NaN is fixed.
#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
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
    void AddInteger(std::uint64_t value, unsigned bytes) {
        for (unsigned i = 0; i < bytes; ++i) {
            hash ^= (value >> (8 * i)) & 0xFF;
            hash *= 0x100000001B3ull;
        }
    }
};

std::uint64_t BitsOf(float x) {
    if (std::isnan(x)) return 0x7FC00000u;
    std::uint32_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    return bits;
}
std::uint64_t BitsOf(double x) {
    if (std::isnan(x)) return 0x7FF8000000000000u;
    std::uint64_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    return bits;
}

void Transform(std::uint32_t n, std::int32_t inverse, const float* ri, const float* ii, float* ro,
               float* io) {
    FftFloat(n, inverse, ri, ii, ro, io);
}
void Transform(std::uint32_t n, std::int32_t inverse, const double* ri, const double* ii,
               double* ro, double* io) {
    FftDouble(n, inverse, ri, ii, ro, io);
}

enum class Kind { kRandom, kReal, kSubnormal, kInfinity };
constexpr struct {
    Kind kind;
    const char* name;
} kKinds[] = {{Kind::kRandom, "random"},
              {Kind::kReal, "real"},
              {Kind::kSubnormal, "subnormal"},
              {Kind::kInfinity, "infinity"}};

template <typename T>
void Run(const char* precision, std::uint64_t precision_seed, int first, int last,
         std::vector<std::string>& lines, Fnv1a64& all) {
    // Moves the inputs' range [2^-8, 2^7) to [2^-148, 2^-133) for float and
    // [2^-1048, 2^-1033) for double, below the smallest normal number; the
    // scaling rounds each value once.
    const T subnormal_scale = sizeof(T) == 4 ? T(0x1p-140) : T(0x1p-1040);
    for (int log2n = first; log2n <= last; ++log2n) {
        const std::uint32_t n = std::uint32_t{1} << log2n;
        for (std::int32_t inverse = 0; inverse <= 1; ++inverse) {
            const std::size_t kinds = log2n <= 16 ? std::size(kKinds) : 1;
            for (std::uint64_t k = 0; k < kinds; ++k) {
                const Kind kind = kKinds[k].kind;
                SplitMix64 rng{precision_seed * 1000 + std::uint64_t(log2n) * 10 +
                               std::uint64_t(inverse) * 5 + k};
                std::vector<T> re(n), im(n), out_re(n), out_im(n);
                for (std::uint32_t i = 0; i < n; ++i) {
                    re[i] = static_cast<T>(rng.NextValue());
                    im[i] = static_cast<T>(rng.NextValue());
                    if (kind == Kind::kSubnormal) re[i] *= subnormal_scale, im[i] *= subnormal_scale;
                }
                if (kind == Kind::kInfinity) re[1] = std::numeric_limits<T>::infinity();
                Transform(n, inverse == 0 ? 0 : -1, re.data(),
                          kind == Kind::kReal ? nullptr : im.data(), out_re.data(), out_im.data());
                Fnv1a64 one;
                for (const T x : out_re) one.AddInteger(BitsOf(x), sizeof(T));
                for (const T x : out_im) one.AddInteger(BitsOf(x), sizeof(T));
                all.AddInteger(one.hash, 8);
                char line[96];
                std::snprintf(line, sizeof line, "%s N=%-10" PRIu32 " %-7s %-9s %016" PRIx64,
                              precision, n, inverse ? "inverse" : "forward", kKinds[k].name,
                              one.hash);
                lines.emplace_back(line);
            }
        }
    }
}

int Usage() {
    std::fprintf(stderr, "usage: wavefft_digest [--expect FILE] [FIRST LAST]  (log2 sizes, 1 to 31)\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    const char* expect = nullptr;
    int arg = 1;
    if (arg + 1 < argc && std::strcmp(argv[arg], "--expect") == 0) {
        expect = argv[arg + 1];
        arg += 2;
    }
    int first = 1, last = 16;
    if (argc - arg == 2) {
        first = std::atoi(argv[arg]);
        last = std::atoi(argv[arg + 1]);
    } else if (argc != arg) {
        return Usage();
    }
    if (first < 1 || last > 31 || first > last) return Usage();

    std::vector<std::string> lines;
    Fnv1a64 all;
    Run<float>("float ", 1, first, last, lines, all);
    Run<double>("double", 2, first, last, lines, all);
    char summary[32];
    std::snprintf(summary, sizeof summary, "all %016" PRIx64, all.hash);
    lines.emplace_back(summary);

    if (!expect) {
        for (const std::string& line : lines) std::printf("%s\n", line.c_str());
        return 0;
    }
    std::FILE* file = std::fopen(expect, "r");
    if (!file) {
        std::fprintf(stderr, "wavefft_digest: cannot open %s\n", expect);
        return 2;
    }
    std::vector<std::string> expected;
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, file)) {
        std::string line(buffer);
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
        expected.push_back(line);
    }
    std::fclose(file);
    int differing = 0;
    for (std::size_t i = 0; i < lines.size() || i < expected.size(); ++i) {
        const std::string got = i < lines.size() ? lines[i] : "(none)";
        const std::string want = i < expected.size() ? expected[i] : "(none)";
        if (got != want) {
            std::printf("got      %s\nexpected %s\n", got.c_str(), want.c_str());
            ++differing;
        }
    }
    if (differing) {
        std::printf("%d of %zu lines differ from %s\n", differing, expected.size(), expect);
        return 1;
    }
    std::printf("%zu lines as in %s: %s\n", lines.size(), expect, lines.back().c_str());
    return 0;
}
