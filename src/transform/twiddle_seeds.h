// The four seeds of the twiddle recurrence of one butterfly stage.
#pragma once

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

}  // namespace wavefft
