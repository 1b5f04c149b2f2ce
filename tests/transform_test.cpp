// The transforms: bit for bit against the plain transcription, against an exact
// DFT, the worked small cases, in-place calls and the inverse flag.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "reference_fft.h"
#include "transform_support.h"
#include "transform/fft_helpers.h"
#include "transform/recurrence.h"
#include "transform/twiddle_seeds.h"
#include "wavefft.h"

namespace {

template <typename T>
struct Api;
template <>
struct Api<float> {
    static void Fft(uint32_t n, int32_t inv, const float* ri, const float* ii, float* ro, float* io) {
        FftFloat(n, inv, ri, ii, ro, io);
    }
};
template <>
struct Api<double> {
    static void Fft(uint32_t n, int32_t inv, const double* ri, const double* ii, double* ro,
                    double* io) {
        FftDouble(n, inv, ri, ii, ro, io);
    }
};

template <typename T>
class TransformTest : public ::testing::Test {};
using ElementTypes = ::testing::Types<float, double>;
TYPED_TEST_SUITE(TransformTest, ElementTypes);

// Every N from 2 to 2^16, both directions, ImagIn given and null; separate
// arrays and, for the same inputs, in place.
TYPED_TEST(TransformTest, BitIdenticalToTheStepsAndInPlaceToo) {
    using T = TypeParam;
    for (unsigned bits = 1; bits <= 16; ++bits) {
        const uint32_t n = 1u << bits;
        const std::vector<T> re = RandomValues<T>(n, bits), im = RandomValues<T>(n, 100 + bits);
        for (int inverse = 0; inverse <= 1; ++inverse) {
            for (bool with_imag : {true, false}) {
                SCOPED_TRACE(testing::Message() << "N=" << n << " inverse=" << inverse
                                                << " imag=" << with_imag);
                const T* imag_in = with_imag ? im.data() : nullptr;
                std::vector<T> want_re(n), want_im(n), got_re(n), got_im(n);
                ReferenceFft<T>(n, inverse, re.data(), imag_in, want_re.data(), want_im.data());
                Api<T>::Fft(n, inverse, re.data(), imag_in, got_re.data(), got_im.data());
                EXPECT_TRUE(SameBits(got_re, want_re));
                EXPECT_TRUE(SameBits(got_im, want_im));

                // In place: the output arrays are the input arrays.
                std::vector<T> io_re = re, io_im = with_imag ? im : std::vector<T>(n, T(1));
                Api<T>::Fft(n, inverse, io_re.data(), with_imag ? io_im.data() : nullptr,
                            io_re.data(), io_im.data());
                EXPECT_TRUE(SameBits(io_re, want_re));
                EXPECT_TRUE(SameBits(io_im, want_im));
            }
        }
        // Only the real part in place, the imaginary part separate.
        std::vector<T> want_re(n), want_im(n), io_re = re, got_im(n);
        ReferenceFft<T>(n, false, re.data(), im.data(), want_re.data(), want_im.data());
        Api<T>::Fft(n, 0, io_re.data(), im.data(), io_re.data(), got_im.data());
        EXPECT_TRUE(SameBits(io_re, want_re)) << "N=" << n;
        EXPECT_TRUE(SameBits(got_im, want_im)) << "N=" << n;
    }
}

// Checks the transcription itself, and so the sign convention: forward carries
// e^{+2 pi i m t / N}, inverse e^{-...} with 1/N.
TYPED_TEST(TransformTest, MatchesAnExactDft) {
    using T = TypeParam;
    // The twiddle recurrence loses accuracy in proportion to N; a wrong sign or
    // scale would be off by O(1).
    const long double eps = std::numeric_limits<T>::epsilon();
    for (uint32_t n : {2u, 4u, 8u, 16u, 64u, 256u}) {
        const std::vector<T> re = RandomValues<T>(n, n), im = RandomValues<T>(n, 7 * n);
        for (int inverse = 0; inverse <= 1; ++inverse) {
            std::vector<T> out_re(n), out_im(n);
            Api<T>::Fft(n, inverse, re.data(), im.data(), out_re.data(), out_im.data());
            const long double pi = 3.141592653589793238462643383279502884L;
            const long double sign = inverse ? -1.0L : 1.0L;
            for (uint32_t m = 0; m < n; ++m) {
                std::complex<long double> sum = 0;
                for (uint32_t t = 0; t < n; ++t) {
                    const long double angle = sign * 2 * pi * ((std::uint64_t(m) * t) % n) / n;
                    sum += std::complex<long double>(re[t], im[t]) *
                           std::complex<long double>(std::cos(angle), std::sin(angle));
                }
                if (inverse) sum /= static_cast<long double>(n);
                const long double tolerance = 4 * eps * std::sqrt((long double)n) * (inverse ? 1 : n);
                EXPECT_NEAR(out_re[m], sum.real(), tolerance) << "N=" << n << " m=" << m;
                EXPECT_NEAR(out_im[m], sum.imag(), tolerance) << "N=" << n << " m=" << m;
            }
        }
    }
}

TYPED_TEST(TransformTest, WorkedSmallCases) {
    using T = TypeParam;
    struct Case {
        uint32_t n;
        int32_t inverse;
        std::vector<T> re_in;
        std::vector<T> want_re, want_im;
    };
    const std::vector<Case> cases = {
        {2, 0, {3, 5}, {8, -2}, {0, 0}},
        {2, 1, {3, 5}, {4, -1}, {0, 0}},
        {4, 0, {0, 1, 0, 0}, {1, 0, -1, 0}, {0, 1, 0, -1}},
        {4, 1, {0, 1, 0, 0}, {0.25, 0, -0.25, 0}, {0, -0.25, 0, 0.25}},
        {8, 0, {1, 1, 1, 1, 1, 1, 1, 1}, {8, 0, 0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        std::vector<T> re(c.n), im(c.n);
        Api<T>::Fft(c.n, c.inverse, c.re_in.data(), nullptr, re.data(), im.data());
        for (uint32_t m = 0; m < c.n; ++m) {
            EXPECT_NEAR(re[m], c.want_re[m], 1e-6) << "N=" << c.n << " inv=" << c.inverse << " m=" << m;
            EXPECT_NEAR(im[m], c.want_im[m], 1e-6) << "N=" << c.n << " inv=" << c.inverse << " m=" << m;
        }
    }
}

TYPED_TEST(TransformTest, AnyNonzeroInverseSelectsTheInverseAndNullImagMeansZero) {
    using T = TypeParam;
    const uint32_t n = 64;
    const std::vector<T> re = RandomValues<T>(n, 3), zeros(n, T(0));
    std::vector<T> want_re(n), want_im(n);
    Api<T>::Fft(n, 1, re.data(), zeros.data(), want_re.data(), want_im.data());
    for (int32_t flag : {-1, 2, INT32_MIN}) {
        std::vector<T> got_re(n), got_im(n);
        Api<T>::Fft(n, flag, re.data(), nullptr, got_re.data(), got_im.data());
        EXPECT_TRUE(SameBits(got_re, want_re)) << flag;
        EXPECT_TRUE(SameBits(got_im, want_im)) << flag;
    }
}

TEST(BitReversal, PlacesEightInputsAsTheStepsSay) {
    const uint32_t want[8] = {0, 4, 2, 6, 1, 5, 3, 7};
    for (uint32_t i = 0; i < 8; ++i) EXPECT_EQ(wavefft::BitReversedIndex(i, 3), want[i]);
    EXPECT_EQ(wavefft::BitReversedIndex(12345, 0), 0u);
    EXPECT_EQ(wavefft::BitReversedIndex(1, 31), 1u << 30);
    EXPECT_EQ(wavefft::NumberOfBitsNeeded(2), 1u);
    EXPECT_EQ(wavefft::NumberOfBitsNeeded(1u << 31), 31u);

}

// The four seeds of every stage are sine and cosine of -delta and -2 delta,
// correctly rounded: within half an ulp of a long double evaluation.
TEST(TwiddleSeeds, AreCorrectlyRoundedSinesAndCosines) {
    const long double two_pi = 6.283185307179586;  // the double nearest to 2 pi, exactly
    for (unsigned k = 1; k <= 31; ++k) {
        for (bool inverse : {false, true}) {
            const long double delta = (inverse ? -two_pi : two_pi) / std::ldexp(1.0L, k);
            const wavefft::StageSeeds s = wavefft::SeedsForStage(k, inverse);
            const auto check = [&](double got, long double want, const char* what) {
                const long double ulp =
                    std::nextafter(std::fabs(double(want)), INFINITY) - std::fabs(double(want));
                EXPECT_LE(std::fabs(got - want), ulp / 2 * 1.0001L)
                    << what << " k=" << k << " inverse=" << inverse;
            };
            check(s.sm1, std::sin(-delta), "sin(-delta)");
            check(s.sm2, std::sin(-2 * delta), "sin(-2 delta)");
            check(s.cm1, std::cos(-delta), "cos(-delta)");
            check(s.cm2, std::cos(-2 * delta), "cos(-2 delta)");
        }
    }
}

// The factor tables are made when the library is compiled; they must hold the
// bits that each stage's recurrence gives when it runs, in either direction.
TEST(FactorTables, HoldTheBitsOfEachStagesRecurrence) {
    for (bool inverse : {false, true}) {
        const wavefft::FactorTable table = wavefft::FactorsFor(inverse);
        for (unsigned k = 1; k <= wavefft::kFactorTableBits; ++k) {
            wavefft::Recurrence r = wavefft::Recurrence::Start(k, inverse);
            const std::size_t h = std::size_t{1} << (k - 1);
            std::vector<double> want_re(h), want_im(h);
            r.Fill(want_re.data(), want_im.data(), std::uint32_t(h));
            EXPECT_TRUE(SameBits(want_re, std::vector<double>(table.re + h, table.re + 2 * h)) &&
                        SameBits(want_im, std::vector<double>(table.im + h, table.im + 2 * h)))
                << "stage " << k << " inverse=" << inverse;
        }
        // FftFloat's first pass computes the butterflies of these two factors
        // in float, which gives the steps' bits only for a factor of 1 + 0i.
        for (const std::size_t at : {1, 2}) {
            EXPECT_TRUE(SameBits(std::vector<double>{table.re[at], table.im[at]}, std::vector<double>{1.0, 0.0}))
                << "factor " << at << " inverse=" << inverse;
        }
    }
}

}  // namespace
