// The twiddle recurrence of one stage. Every block of a stage restarts it from
// the same seeds, so its values depend only on the position n in the block: a
// cursor runs it once and its values serve every block.
#pragma once

#include <cstdint>

#include "simd.h"
#include "twiddle_seeds.h"

namespace wavefft {

struct Recurrence {
    double w, ar1, ar2, ai1, ai2;

    // The state before the first butterfly of a block of the stage of size
    // 2^log2_size.
    WAVEFFT_INLINE static Recurrence Start(unsigned log2_size, bool inverse) {
        const StageSeeds s = SeedsForStage(log2_size, inverse);
        return Recurrence{2.0 * s.cm1, s.cm1, s.cm2, s.sm1, s.sm2};
    }

    // ar0 = w*ar1 - ar2 and ai0 = w*ai1 - ai2, shifting the state: the factor of
    // the next butterfly.
    WAVEFFT_INLINE void Next(double& ar0, double& ai0) {
        ar0 = w * ar1 - ar2;
        ar2 = ar1;
        ar1 = ar0;
        ai0 = w * ai1 - ai2;
        ai2 = ai1;
        ai1 = ai0;
    }

    WAVEFFT_INLINE void Fill(double* re, double* im, std::uint32_t count) {
        for (std::uint32_t m = 0; m < count; ++m) Next(re[m], im[m]);
    }

    WAVEFFT_INLINE void Skip(std::uint32_t count) {
        double re, im;
        for (std::uint32_t m = 0; m < count; ++m) Next(re, im);
    }
};

}  // namespace wavefft
