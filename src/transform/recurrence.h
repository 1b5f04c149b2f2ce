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

#ifdef WAVEFFT_X86
// The same recurrence with its real and imaginary parts in the two lanes of
// one SSE2 register: each step is one packed multiplication and one packed
// subtraction, lane by lane the operations of Next above. Three of these
// recurrences fit beside their work in 32-bit code's eight registers, where
// the scalar ones would go through the stack and lengthen their chains.
struct PackedRecurrence {
    __m128d w, x1, x2;  // (w, w), (ar1, ai1), (ar2, ai2)

    WAVEFFT_INLINE static PackedRecurrence From(const Recurrence& r) {
        return PackedRecurrence{_mm_set1_pd(r.w), _mm_set_pd(r.ai1, r.ar1), _mm_set_pd(r.ai2, r.ar2)};
    }
    WAVEFFT_INLINE void Next(double& ar0, double& ai0) {
        const __m128d x0 = _mm_sub_pd(_mm_mul_pd(w, x1), x2);
        x2 = x1;
        x1 = x0;
        _mm_storel_pd(&ar0, x0);
        _mm_storeh_pd(&ai0, x0);
    }
    WAVEFFT_INLINE void Skip(std::uint32_t count) {
        for (std::uint32_t m = 0; m < count; ++m) {
            const __m128d x0 = _mm_sub_pd(_mm_mul_pd(w, x1), x2);
            x2 = x1;
            x1 = x0;
        }
    }
};
#endif

}  // namespace wavefft
