// The four seeds of the twiddle recurrence of one butterfly stage, and the
// factors of the first stages, made from them ahead of time.
#pragma once

#include <cstddef>

namespace wavefft {

struct StageSeeds {
    double sm2;  // sin(-2*delta)
    double sm1;  // sin(-delta)
    double cm2;  // cos(-2*delta)
    double cm1;  // cos(-delta)
};

// Seeds of the stage of size 2^log2_size (1 to 31), with delta = +2*pi/size
// forward and -2*pi/size inverse, 2*pi being the double nearest to it. The
// values are correctly rounded and the same on every platform.
StageSeeds SeedsForStage(unsigned log2_size, bool inverse);

// The factors of the stages of size 2 .. 2^kFactorTableBits, each made by
// that stage's recurrence from its seeds, operation for operation, when the
// library is compiled: position m of the stage of half h (m < h) is at index
// h + m. Read-only data, so a transform of up to 2^kFactorTableBits points
// runs no recurrence at all.
constexpr unsigned kFactorTableBits = 12;
constexpr std::size_t kFactorTableSize = std::size_t{1} << kFactorTableBits;
struct FactorTable {
    const double* re;
    const double* im;
};
// The real parts are the same in both directions (the cosine seeds are); the
// imaginary parts have a table per direction, since negated seeds can make a
// zero of the other sign.
FactorTable FactorsFor(bool inverse);

}  // namespace wavefft
