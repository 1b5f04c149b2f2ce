#include "twiddle_seeds.h"

namespace wavefft {
namespace {

struct SinCos {
    double sin;
    double cos;
};

// sin and cos of 2*pi / 2^m for m = 0..31, correctly rounded (printed by
// scripts/twiddle-seeds). Constants rather than calls to the C library's sin and
// cos, whose last bit differs between platforms: the transforms must give the
// same bits everywhere.
constexpr SinCos kTwoPiOverPowerOfTwo[32] = {
    {-0x1.1a62633145c07p-52, 0x1.0000000000000p+0},  // 2*pi / 2^0
    {0x1.1a62633145c07p-53, -0x1.0000000000000p+0},  // 2*pi / 2^1
    {0x1.0000000000000p+0, 0x1.1a62633145c07p-54},   // 2*pi / 2^2
    {0x1.6a09e667f3bccp-1, 0x1.6a09e667f3bcdp-1},    // 2*pi / 2^3
    {0x1.87de2a6aea963p-2, 0x1.d906bcf328d46p-1},    // 2*pi / 2^4
    {0x1.8f8b83c69a60ap-3, 0x1.f6297cff75cb0p-1},    // 2*pi / 2^5
    {0x1.917a6bc29b42cp-4, 0x1.fd88da3d12526p-1},    // 2*pi / 2^6
    {0x1.91f65f10dd814p-5, 0x1.ff621e3796d7ep-1},    // 2*pi / 2^7
    {0x1.92155f7a3667ep-6, 0x1.ffd886084cd0dp-1},    // 2*pi / 2^8
    {0x1.921d1fcdec784p-7, 0x1.fff62169b92dbp-1},    // 2*pi / 2^9
    {0x1.921f0fe670071p-8, 0x1.fffd8858e8a92p-1},    // 2*pi / 2^10
    {0x1.921f8becca4bap-9, 0x1.ffff621621d02p-1},    // 2*pi / 2^11
    {0x1.921faaee6472dp-10, 0x1.ffffd88586ee6p-1},   // 2*pi / 2^12
    {0x1.921fb2aecb360p-11, 0x1.fffff62161a34p-1},   // 2*pi / 2^13
    {0x1.921fb49ee4ea6p-12, 0x1.fffffd8858675p-1},   // 2*pi / 2^14
    {0x1.921fb51aeb57bp-13, 0x1.ffffff621619cp-1},   // 2*pi / 2^15
    {0x1.921fb539ecf31p-14, 0x1.ffffffd885867p-1},   // 2*pi / 2^16
    {0x1.921fb541ad59ep-15, 0x1.fffffff62161ap-1},   // 2*pi / 2^17
    {0x1.921fb5439d73ap-16, 0x1.fffffffd88586p-1},   // 2*pi / 2^18
    {0x1.921fb544197a0p-17, 0x1.ffffffff62162p-1},   // 2*pi / 2^19
    {0x1.921fb544387bap-18, 0x1.ffffffffd8858p-1},   // 2*pi / 2^20
    {0x1.921fb544403c1p-19, 0x1.fffffffff6216p-1},   // 2*pi / 2^21
    {0x1.921fb544422c2p-20, 0x1.fffffffffd886p-1},   // 2*pi / 2^22
    {0x1.921fb54442a83p-21, 0x1.ffffffffff621p-1},   // 2*pi / 2^23
    {0x1.921fb54442c73p-22, 0x1.ffffffffffd88p-1},   // 2*pi / 2^24
    {0x1.921fb54442cefp-23, 0x1.fffffffffff62p-1},   // 2*pi / 2^25
    {0x1.921fb54442d0ep-24, 0x1.fffffffffffd9p-1},   // 2*pi / 2^26
    {0x1.921fb54442d15p-25, 0x1.ffffffffffff6p-1},   // 2*pi / 2^27
    {0x1.921fb54442d17p-26, 0x1.ffffffffffffep-1},   // 2*pi / 2^28
    {0x1.921fb54442d18p-27, 0x1.fffffffffffffp-1},   // 2*pi / 2^29
    {0x1.921fb54442d18p-28, 0x1.0000000000000p+0},   // 2*pi / 2^30
    {0x1.921fb54442d18p-29, 0x1.0000000000000p+0},   // 2*pi / 2^31
};

constexpr StageSeeds Seeds(unsigned log2_size, bool inverse) {
    // delta = +-2*pi / 2^k and 2*delta = +-2*pi / 2^(k-1). Sine is odd and
    // cosine even, and both stay so under correct rounding.
    const SinCos one = kTwoPiOverPowerOfTwo[log2_size];
    const SinCos two = kTwoPiOverPowerOfTwo[log2_size - 1];
    const double sign = inverse ? 1.0 : -1.0;  // sin(-delta) = -sin(delta)
    return StageSeeds{sign * two.sin, sign * one.sin, two.cos, one.cos};
}

struct Factors {
    double value[kFactorTableSize];
};

// The recurrence x0 = w*x1 - x2 of each stage, for its real parts (from the
// cosine seeds) or its imaginary parts (from the sine seeds), as the
// transform runs it: every product and difference is one IEEE double
// operation, which constant evaluation performs exactly so (it never fuses
// or reorders them). Index 0 is not a position of any stage.
constexpr Factors MakeFactors(bool imaginary, bool inverse) {
    Factors t{};
    for (unsigned k = 1; k <= kFactorTableBits; ++k) {
        const StageSeeds s = Seeds(k, inverse);
        const double w = 2.0 * s.cm1;
        double x1 = imaginary ? s.sm1 : s.cm1, x2 = imaginary ? s.sm2 : s.cm2;
        const std::size_t h = std::size_t{1} << (k - 1);
        for (std::size_t m = 0; m < h; ++m) {
            const double x0 = w * x1 - x2;
            x2 = x1;
            x1 = x0;
            t.value[h + m] = x0;
        }
    }
    return t;
}

// Static members defined apart from their declaration: still constant data,
// but the compiler's debugging information then describes where they are
// rather than carrying another copy of their 96 KiB.
struct Tables {
    static const Factors kRe, kImForward, kImInverse;
};
const Factors Tables::kRe = MakeFactors(false, false);
const Factors Tables::kImForward = MakeFactors(true, false);
const Factors Tables::kImInverse = MakeFactors(true, true);

}  // namespace

StageSeeds SeedsForStage(unsigned log2_size, bool inverse) { return Seeds(log2_size, inverse); }

FactorTable FactorsFor(bool inverse) {
    return FactorTable{Tables::kRe.value, inverse ? Tables::kImInverse.value : Tables::kImForward.value};
}

}  // namespace wavefft
