// Every instruction-set path of the transform, bit for bit against the plain
// transcription of the steps: each size regime (blocks only; blocks and then
// stages two at a time, with or without a last single stage), both directions,
// separate arrays and in place, and inputs with NaN, infinities, subnormals and
// signed zeros.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "reference_fft.h"
#include "transform_support.h"
#include "transform/paths.h"
#include "transform/radix2.h"

namespace {

using wavefft::Path;

struct NamedPath {
    Path path;
    const char* name;
};
constexpr NamedPath kPaths[] = {
    {Path::kScalar, "scalar"}, {Path::kSse2, "sse2"}, {Path::kAvx2, "avx2"}, {Path::kAvx512, "avx512"}};

template <typename T>
struct Outputs {
    std::vector<T> re, im;
};

// The transform on one path in every placement: out of place, fully in place,
// only the real part in place, and only the imaginary part in place.
template <typename T>
std::vector<Outputs<T>> RunAllPlacements(Path path, bool inverse, const std::vector<T>& re,
                                         const std::vector<T>& im) {
    const std::uint32_t n = std::uint32_t(re.size());
    struct Placement {
        bool re_in_place, im_in_place;
    };
    constexpr Placement kPlacements[] = {{false, false}, {true, true}, {true, false}, {false, true}};
    std::vector<Outputs<T>> runs;
    for (const Placement& p : kPlacements) {
        // An output array that is not its input starts out with other values.
        Outputs<T> run{p.re_in_place ? re : std::vector<T>(n, T(-3)),
                       p.im_in_place ? im : std::vector<T>(n, T(-3))};
        wavefft::Radix2Transform(path, n, inverse, p.re_in_place ? run.re.data() : re.data(),
                                 p.im_in_place ? run.im.data() : im.data(), run.re.data(),
                                 run.im.data());
        runs.push_back(std::move(run));
    }
    return runs;
}

template <typename T>
class TransformPathsTest : public ::testing::Test {};
using ElementTypes = ::testing::Types<float, double>;
TYPED_TEST_SUITE(TransformPathsTest, ElementTypes);

TYPED_TEST(TransformPathsTest, EveryPathAndSizeRegimeIsBitIdenticalToTheSteps) {
    using T = TypeParam;
    // 2..2^9: blocks only (the first few smaller than a group of lanes);
    // 2^10 .. 2^14 and 2^17: blocks of 2^8 or 2^9, then one to four passes of
    // two stages.
    for (unsigned bits : {1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u, 9u, 10u, 11u, 12u, 13u, 14u, 17u}) {
        const std::uint32_t n = 1u << bits;
        const std::vector<T> re = RandomValues<T>(n, bits), im = RandomValues<T>(n, 50 + bits);
        for (bool inverse : {false, true}) {
            std::vector<T> want_re(n), want_im(n);
            ReferenceFft<T>(n, inverse, re.data(), im.data(), want_re.data(), want_im.data());
            for (const NamedPath& p : kPaths) {
                if (!wavefft::PathAvailable(p.path)) continue;
                const std::vector<Outputs<T>> runs = RunAllPlacements(p.path, inverse, re, im);
                for (std::size_t r = 0; r < runs.size(); ++r) {
                    EXPECT_TRUE(SameBits(runs[r].re, want_re) && SameBits(runs[r].im, want_im))
                        << p.name << " N=" << n << " inverse=" << inverse << " placement=" << r;
                }
            }
        }
    }
}

TYPED_TEST(TransformPathsTest, SpecialValuesGiveTheBitsOfTheSteps) {
    using T = TypeParam;
    using limits = std::numeric_limits<T>;
    volatile T zero = 0;
    // The NaN this machine's arithmetic makes (from 0/0, inf - inf, 0 * inf):
    // with it as the only NaN of the input every NaN of the output is the same,
    // whatever the order of the operands.
    const T made_nan = zero / zero;
    T other_nan;  // a NaN with a payload and sign of its own
    if constexpr (sizeof(T) == 8) {
        const std::uint64_t bits = 0x7ff4000000000123u;
        std::memcpy(&other_nan, &bits, sizeof bits);
    } else {
        const std::uint32_t bits = 0x7fa00123u;
        std::memcpy(&other_nan, &bits, sizeof bits);
    }
    const std::vector<T> specials = {
        T(0.0), T(-0.0), limits::infinity(), -limits::infinity(), limits::denorm_min(),
        -limits::denorm_min(), limits::min() / T(3), limits::max(), -limits::max(), T(1e-30)};

    struct Case {
        const char* what;
        bool with_made_nan, with_other_nan;
        unsigned bits;
        // Every input a zero of either sign: the outputs' signs of zero show
        // those of the butterflies (about three sizes in four show a wrong one).
        bool zeros;
    };
    const Case cases[] = {
        {"no NaN", false, false, 6, false},     {"no NaN", false, false, 12, false},
        {"made NaN", true, false, 6, false},    {"made NaN", true, false, 11, false},
        {"another NaN", false, true, 5, false}, {"another NaN", false, true, 10, false},
        {"made NaN", true, false, 3, false},    {"another NaN", false, true, 3, false},
        {"made NaN", true, false, 4, false},    {"another NaN", false, true, 4, false},
        {"zeros", false, false, 3, true},       {"zeros", false, false, 4, true},
        {"zeros", false, false, 5, true},       {"zeros", false, false, 6, true},
        {"zeros", false, false, 7, true},       {"zeros", false, false, 9, true},
    };
    for (const Case& c : cases) {
        const std::uint32_t n = 1u << c.bits;
        std::vector<T> re = RandomValues<T>(n, c.bits), im = RandomValues<T>(n, 9 + c.bits);
        std::mt19937 rng(c.bits);
        if (c.zeros) {
            const auto zero = [&rng] { return rng() % 2 ? T(-0.0) : T(0.0); };
            for (std::uint32_t i = 0; i < n; ++i) re[i] = zero(), im[i] = zero();
        } else {
            for (std::uint32_t i = 0; i < n; i += 1 + rng() % 7) {
                re[i] = specials[rng() % specials.size()];
                im[(i * 5) % n] = specials[rng() % specials.size()];
            }
        }
        if (c.with_made_nan) re[rng() % n] = made_nan, im[rng() % n] = made_nan;
        if (c.with_other_nan) re[rng() % n] = other_nan;
        for (bool inverse : {false, true}) {
            std::vector<T> want_re(n), want_im(n);
            ReferenceFft<T>(n, inverse, re.data(), im.data(), want_re.data(), want_im.data());
            for (const NamedPath& p : kPaths) {
                if (!wavefft::PathAvailable(p.path)) continue;
                for (const Outputs<T>& run : RunAllPlacements(p.path, inverse, re, im)) {
                    // A NaN must meet a NaN; its payload is open (two NaNs
                    // meeting in one operation give one of them, by operand
                    // order, which C++ leaves to the compiler).
                    EXPECT_TRUE(SameBits(run.re, want_re) && SameBits(run.im, want_im))
                        << p.name << " " << c.what << " N=" << n << " inverse=" << inverse;
                }
            }
        }
    }
}

// Where the arrays start relative to the 32-byte boundaries of the vector
// lanes changes which kernels run (an output array 16 bytes past one is taken
// in a rotated order, whose last vector every pass takes apart), never the bits,
// and nothing outside the outputs is written: every pair of starts for the
// real and the imaginary arrays, both directions, in sizes of the fixed-size
// kernels, of the table's stages only and of one, two and three wide passes.
TYPED_TEST(TransformPathsTest, ArraysAtAnyAlignmentGiveTheSameBits) {
    using T = TypeParam;
    // Outputs re_at, im_at bytes past a 32-byte boundary, the inputs in_shift
    // bytes further (modulo 32).
    struct Placement {
        std::size_t re_at, im_at, in_shift;
    };
    std::vector<Placement> placements;
    for (const std::size_t re_at : {0, 8, 16, 24}) {
        for (const std::size_t im_at : {0, 8, 16, 24}) {
            for (const std::size_t in_shift : {0, 16}) placements.push_back({re_at, im_at, in_shift});
        }
    }
    // Each array in a store that reaches 32 bytes or more beyond it on either
    // side, where nothing may change.
    constexpr T kUnused = T(-3);
    constexpr std::size_t kGuard = 64 / sizeof(T);
    // 2^5 .. 2^10: the fixed-size kernels; 2^11: the smallest size with
    // blocks; 2^12: blocks only, the most; then stages two at a time, with and
    // without a last single one.
    for (unsigned bits : {5u, 6u, 7u, 8u, 9u, 10u, 11u, 12u, 13u, 14u, 17u}) {
        const std::uint32_t n = 1u << bits;
        const std::vector<T> re = RandomValues<T>(n, 70 + bits), im = RandomValues<T>(n, 80 + bits);
        for (const bool inverse : {false, true}) {
            std::vector<T> want_re(n), want_im(n);
            ReferenceFft<T>(n, inverse, re.data(), im.data(), want_re.data(), want_im.data());
            for (const Placement& place : placements) {
                std::vector<T> store[4];
                T* at[4];
                for (unsigned a = 0; a < 4; ++a) {
                    store[a].assign(n + 2 * kGuard, kUnused);
                    const std::uintptr_t start = reinterpret_cast<std::uintptr_t>(store[a].data() + kGuard / 2);
                    const std::size_t at_bytes = a % 2 == 0 ? place.re_at : place.im_at;
                    const std::size_t offset = (at_bytes + (a < 2 ? place.in_shift : 0)) % 32;
                    at[a] = reinterpret_cast<T*>(((start + 31) & ~std::uintptr_t{31}) + offset);
                }
                const auto untouched_around = [&](unsigned a) {
                    const T *begin = store[a].data(), *end = begin + store[a].size(), *from = at[a];
                    return std::all_of(begin, from, [&](T x) { return x == kUnused; }) &&
                           std::all_of(from + n, end, [&](T x) { return x == kUnused; });
                };
                for (const NamedPath& p : kPaths) {
                    if (!wavefft::PathAvailable(p.path)) continue;
                    for (const bool in_place : {false, true}) {
                        if (in_place && place.in_shift != 0) continue;  // one array each: no inputs apart
                        T *in_re = in_place ? at[2] : at[0], *in_im = in_place ? at[3] : at[1];
                        std::copy(re.begin(), re.end(), in_re);
                        std::copy(im.begin(), im.end(), in_im);
                        wavefft::Radix2Transform(p.path, n, inverse, in_re, in_im, at[2], at[3]);
                        EXPECT_TRUE(SameBits(std::vector<T>(at[2], at[2] + n), want_re) &&
                                    SameBits(std::vector<T>(at[3], at[3] + n), want_im) && untouched_around(2) &&
                                    untouched_around(3))
                            << p.name << (inverse ? " inverse" : " forward") << " N=" << n << " real at +"
                            << place.re_at << ", imaginary at +" << place.im_at
                            << (in_place ? ", in place" : ", inputs " + std::to_string(place.in_shift) + " further");
                    }
                }
            }
        }
    }
}

// Output arrays whose places within a 4 KiB page are close, as blocks that
// malloc gives for arrays of one size are, share the cache's sets along their
// rows; from 2^13 points on the transform then takes the imaginary one rotated
// further, by an amount that depends on how close they are, and each sweep
// finds the vectors that wrap around at its end where they are. Never the bits
// change, and nothing outside the outputs is written: the imaginary array from
// 512 bytes below the real one's place to 512 above (and at the edges of that
// span), both on the 32-byte boundaries and 16 bytes past them, in sizes of the
// table's stages only and of one, two and three wide passes, with and without
// a last single stage, and one size below them.
TYPED_TEST(TransformPathsTest, OutputsInTheSameCacheSetsGiveTheSameBits) {
    using T = TypeParam;
    constexpr std::size_t kPage = 4096, kAt = 1024;  // the real array kAt bytes into its page
    constexpr T kUnused = T(-3);
    for (unsigned bits : {11u, 12u, 13u, 14u, 15u, 16u}) {
        const std::uint32_t n = 1u << bits;
        const std::vector<T> re = RandomValues<T>(n, 90 + bits), im = RandomValues<T>(n, 100 + bits);
        for (const bool inverse : {false, true}) {
            std::vector<T> want_re(n), want_im(n);
            ReferenceFft<T>(n, inverse, re.data(), im.data(), want_re.data(), want_im.data());
            for (const std::size_t skew : {0, 16}) {
                for (const long apart : {0L, 8L, 16L, 32L, 256L, 480L, 496L, 504L, 512L, -8L, -32L, -256L, -504L,
                                         -512L}) {
                    std::vector<T> store[4];
                    T* at[4];
                    for (unsigned a = 0; a < 4; ++a) {
                        store[a].assign(n + 2 * kPage / sizeof(T), kUnused);
                        const std::uintptr_t page =
                            (reinterpret_cast<std::uintptr_t>(store[a].data()) + kPage - 1) & ~std::uintptr_t{kPage - 1};
                        // Inputs one cache line further than the outputs.
                        const long bytes = long(kAt + skew) + (a % 2 == 1 ? apart : 0L) + (a < 2 ? 64L : 0L);
                        at[a] = reinterpret_cast<T*>(page + std::uintptr_t(bytes));
                    }
                    const auto untouched_around = [&](unsigned a) {
                        const T *begin = store[a].data(), *end = begin + store[a].size(), *from = at[a];
                        return std::all_of(begin, from, [&](T x) { return x == kUnused; }) &&
                               std::all_of(from + n, end, [&](T x) { return x == kUnused; });
                    };
                    std::copy(re.begin(), re.end(), at[0]);
                    std::copy(im.begin(), im.end(), at[1]);
                    for (const NamedPath& p : kPaths) {
                        if (!wavefft::PathAvailable(p.path)) continue;
                        wavefft::Radix2Transform(p.path, n, inverse, at[0], at[1], at[2], at[3]);
                        EXPECT_TRUE(SameBits(std::vector<T>(at[2], at[2] + n), want_re) &&
                                    SameBits(std::vector<T>(at[3], at[3] + n), want_im) && untouched_around(2) &&
                                    untouched_around(3))
                            << p.name << (inverse ? " inverse" : " forward") << " N=" << n << " outputs at +" << skew
                            << ", imaginary " << apart << " bytes from the real";
                    }
                }
            }
        }
    }
}

// The float kernels add and subtract the real parts in float, where the steps
// form the sum in double and round it to float. That is the same for every
// pair of floats (double carries more than twice float's 24 bits); here for
// pairs over the whole range, near ties, subnormals and overflow included.
TEST(TransformPaths, FloatSumsEqualDoubleSumsRoundedToFloat) {
    std::mt19937 rng(7);
    const auto same = [](float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; };
    for (int i = 0; i < 2000000; ++i) {
        std::uint32_t bits_a = rng(), bits_b = rng();
        if (i % 2) bits_b = (bits_a & 0xff800000u) ^ (bits_b & 0x807fffffu) ^ (i % 4 << 23);
        float a, b;
        std::memcpy(&a, &bits_a, sizeof a);
        std::memcpy(&b, &bits_b, sizeof b);
        if (std::isnan(a) || std::isnan(b)) continue;
        ASSERT_TRUE(same(a + b, float(double(a) + double(b)))) << a << " + " << b;
        ASSERT_TRUE(same(a - b, float(double(a) - double(b)))) << a << " - " << b;
    }
}

TEST(TransformPaths, BaselinePathsAreAlwaysThereAndTheFastestIsOneOfThem) {
    EXPECT_TRUE(wavefft::PathAvailable(Path::kScalar));
#if defined(__x86_64__) || defined(__i386__)
    EXPECT_TRUE(wavefft::PathAvailable(Path::kSse2));
#endif
    EXPECT_TRUE(wavefft::PathAvailable(wavefft::FastestPath()));
}

}  // namespace
