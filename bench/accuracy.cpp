// Accuracy of the transforms at large sizes: the largest error of the response
// to a unit impulse at t = 1 and at t = N - 1, whose exact transform is
// e^{+2*pi*i*m*t/N} forward and e^{-2*pi*i*m*t/N} / N inverse, over every
// output point m. The error is relative to the exact magnitude (1 forward,
// 1/N inverse). An impulse at t = 1 meets only the last stage's factors, one
// at N - 1 the factors of every stage.
//
//   accuracy [FIRST_LOG2 [LAST_LOG2]]     default 10 to 28; 2^28 needs 4 GiB
//
// Then the seeds of the stages of 2^29 to 2^31, and the last point of the
// impulse response at 2^31, from the recurrence of the last stage alone (for
// an impulse at t = 1 every earlier stage gives exact ones and zeros, so the
// last stage's factors are the output).
#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "transform/recurrence.h"
#include "transform/twiddle_seeds.h"
#include "wavefft.h"

namespace {

void Transform(std::uint32_t n, bool inverse, float* re, float* im) {
    FftFloat(n, inverse ? 1 : 0, re, nullptr, re, im);
}
void Transform(std::uint32_t n, bool inverse, double* re, double* im) {
    FftDouble(n, inverse ? 1 : 0, re, nullptr, re, im);
}

// In place in the real part (the imaginary input is null), so that 2^28
// doubles take two arrays of 2 GiB.
template <typename T>
double LargestImpulseError(unsigned log2n, bool inverse) {
    const std::uint32_t n = std::uint32_t{1} << log2n;
    const std::unique_ptr<T[]> re(new T[n]), im(new T[n]);
    const long double step = 2 * 3.14159265358979323846264338327950288L / n;
    const long double scale = inverse ? n : 1;
    long double largest = 0;
    for (const std::uint32_t t : {std::uint32_t{1}, n - 1}) {
        for (std::uint32_t i = 0; i < n; ++i) re[i] = 0;
        re[t] = 1;
        Transform(n, inverse, re.get(), im.get());
        for (std::uint32_t m = 0; m < n; ++m) {
            // m * t mod n, exactly, for n a power of two.
            const long double angle = step * std::uint32_t(std::uint64_t(m) * t % n);
            const long double exact_re = cosl(angle);
            const long double exact_im = inverse ? -sinl(angle) : sinl(angle);
            const long double error = hypotl(re[m] * scale - exact_re, im[m] * scale - exact_im);
            if (!(error <= largest)) largest = error;  // a NaN stays
        }
    }
    return double(largest);
}

void Seeds() {
    std::printf("\nstage seeds (forward): cos(-delta) and cos(-2*delta) as computed\n");
    for (unsigned k = 28; k <= 31; ++k) {
        const wavefft::StageSeeds s = wavefft::SeedsForStage(k, false);
        std::printf("2^%u  cm1 = %a%s  cm2 = %a%s\n", k, s.cm1, s.cm1 == 1.0 ? " (1.0)" : "",
                    s.cm2, s.cm2 == 1.0 ? " (1.0)" : "");
    }
    // The last stage of 2^31: butterfly n pairs j = n (zero) with k = n + 2^30
    // (one), so Out[n] = (ar0, ai0) and Out[n + 2^30] = -(ar0, ai0).
    wavefft::Recurrence r = wavefft::Recurrence::Start(31, false);
    double ar0 = 0, ai0 = 0;
    for (std::uint32_t n = 0; n < (std::uint32_t{1} << 30); ++n) r.Next(ar0, ai0);
    std::printf("impulse at t = 1, N = 2^31, forward: Out[N-1] = (%.17g, %.17g), exact (%.17g, %.17g)\n",
                -ar0 + 0.0, -ai0 + 0.0, std::cos(-0x1.921fb54442d18p-29),
                std::sin(-0x1.921fb54442d18p-29));
}

}  // namespace

int main(int argc, char** argv) {
    const unsigned first = argc > 1 ? unsigned(std::atoi(argv[1])) : 10;
    const unsigned last = argc > 2 ? unsigned(std::atoi(argv[2])) : 28;
    std::printf("| N | double forward | double inverse | float forward | float inverse |\n");
    std::printf("|---|---|---|---|---|\n");
    for (unsigned k = first; k <= last && k <= 30; ++k) {
        std::printf("| 2^%u | %.2g | %.2g | %.2g | %.2g |\n", k, LargestImpulseError<double>(k, false),
                    LargestImpulseError<double>(k, true), LargestImpulseError<float>(k, false),
                    LargestImpulseError<float>(k, true));
        std::fflush(stdout);
    }
    Seeds();
    return 0;
}
