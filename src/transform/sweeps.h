// The third layer of the stages (stages.h), on rotation.h: the sweeps, one
// stage or two over every block of a span of the arrays. ForEachRowBlock is
// the walk under each of them, which finds the rows of the units where rotated
// arrays wrap around; on it the radix-2 and radix-4 sweeps, the 32-bit x86
// form of the latter in eight vector registers (Radix4SweepNarrow), and the
// sweeps of the stages whose factors are in the table (TableSweeps). It uses
// the butterflies and row units of butterflies.h and the rotated order's units
// and last sweeps of rotation.h, and nothing above.
#pragma once

#include <cstddef>

#include "rotation.h"
#include "twiddle_seeds.h"

namespace wavefft {
namespace {

template <class V, typename T>
struct Sweeps : RotatedOrder<V, T> {
    using Base = RotatedOrder<V, T>;
    using typename Base::R;
    using typename Base::RotatedArrays;
    template <class P>
    using Rows = typename Base::template Rows<P>;
    using Base::kFloat;
    using Base::kLanes;
    using Base::kNarrow;
    using Base::kRotates;
    using Base::Radix2Rows;
    using Base::Radix4Rows;
    using Base::Twiddle;
    // Called with their template arguments, through Base::template: EndUnits,
    // WrappedUnit, LastSweep.

    // The sweeps' units run on the path's own lanes (Lanes) and, in a copy of
    // the stages with wider ones (Wide, see Butterflies), on those wherever
    // a block's positions fill them: each unit takes the one it runs on as
    // its first argument.
    using Lanes = Butterflies<V, T>;
    using typename Base::Wide;

    // The stage of half h (h >= lanes) on every block of 2h in [0, count), for
    // the positions m0 .. m0 + mcount - 1 of each block, whose factors are
    // wr[0 ..], wi[0 ..]. With rotated arrays, [0, count) ends the arrays in
    // the rotated order (see RotatedArrays).
    WAVEFFT_FORCE static void Radix2Sweep(T* re, T* im, std::size_t count, std::size_t h,
                                           std::size_t m0, std::size_t mcount, const double* wr,
                                           const double* wi, const RotatedArrays* rotated = nullptr) {
        const auto unit = [](auto lanes, auto r, auto i, const double* ur, const double* ui) WAVEFFT_FORCE_LAMBDA {
            decltype(lanes)::Radix2Rows(r, i, r, i, ur, ui);
        };
        ForEachRowBlock<2>(re, im, count, h, m0, mcount, wr, wi, unit, rotated);
    }
    // The sweeps' walk: unit(lanes, r, i, wr, wi) for the lanes at positions m0 + c
    // of each block of kRows rows of h in [0, count) (r[k], i[k] the places
    // of row k), their factors at fr + c, fi + c. With rotated arrays, the
    // units whose last row meets the rotated arrays' end find their rows
    // where they wrap around, and the one with a vector in halves goes
    // through the stack.
    template <unsigned kRows, class Unit>
    WAVEFFT_FORCE static void ForEachRowBlock(T* re, T* im, std::size_t count, std::size_t h, std::size_t m0,
                                              std::size_t mcount, const double* fr, const double* fi, Unit unit,
                                              const RotatedArrays* rotated) {
        const auto units = [&](std::size_t b, std::size_t end) WAVEFFT_FORCE_LAMBDA {
            T *r = re + b, *i = im + b;
            const double *wr = fr, *wi = fi;
            std::size_t c = 0;
            if constexpr (Wide::kLanes > kLanes) {
                constexpr std::size_t w = Wide::kLanes;
                for (; c + w <= end; c += w, r += w, i += w, wr += w, wi += w) {
                    unit(Wide{}, Rows<T*>{r, h}, Rows<T*>{i, h}, wr, wi);
                }
            }
            for (; c < end; c += kLanes, r += kLanes, i += kLanes, wr += kLanes, wi += kLanes) {
                unit(Lanes{}, Rows<T*>{r, h}, Rows<T*>{i, h}, wr, wi);
            }
        };
        if constexpr (kRotates) {
            if (rotated != nullptr && rotated->region > 4) {
                const std::size_t limit = count - rotated->region;
                for (std::size_t b = m0; b < count; b += kRows * h) {
                    const std::size_t row = b + (kRows - 1) * h;  // the last row's first position
                    const std::size_t end = row + mcount <= limit ? mcount : row >= limit ? 0 : limit - row;
                    units(b, end);
                    if (end < mcount) {
                        Base::template EndUnits<kRows>(re, im, count, h, b, end, mcount, fr, fi, unit, *rotated);
                    }
                }
                return;
            }
        }
        // Shifts of 2 or 0: only the last block's last lanes wrap.
        const bool wraps = kRotates && rotated != nullptr && m0 + mcount == h;
        const std::size_t last = wraps ? count - kRows * h + m0 : count;
        for (std::size_t b = m0; b < count; b += kRows * h) units(b, b == last ? mcount - kLanes : mcount);
        if constexpr (kRotates) {
            if (wraps) {
                const std::size_t c = mcount - kLanes;
                Base::template WrappedUnit<kRows>(re, im, count, h, *rotated, [&](T* xr, T* xi) WAVEFFT_FORCE_LAMBDA {
                    unit(Lanes{}, Rows<T*>{xr, 4}, Rows<T*>{xi, 4}, fr + c, fi + c);
                });
            }
        }
    }

    // The stages of half h and 2h together, four elements h apart in
    // registers: the first pairs 0-1 and 2-3 with its factor a of position m,
    // the second 0-2 with its factor b of position m and 1-3 with its factor c
    // of position m + h. The factors of positions m0 .. m0 + mcount - 1 are
    // a at fr[0 ..], fi[0 ..], b at fr[step ..], fi[step ..] and c at
    // fr[2 step ..], fi[2 step ..]: few pointers, and the butterflies in an
    // order that stores each result as soon as it is final, so that 32-bit
    // code, with eight vector and seven general registers, keeps nearly all
    // of them in registers.
    WAVEFFT_FORCE static void Radix4Sweep(T* re, T* im, std::size_t count, std::size_t h,
                                          std::size_t m0, std::size_t mcount, const double* fr,
                                          const double* fi, std::size_t step, const RotatedArrays* rotated = nullptr) {
        const auto unit = [=](auto lanes, auto r, auto i, const double* wr, const double* wi) WAVEFFT_FORCE_LAMBDA {
            decltype(lanes)::Radix4Rows(r, i, r, i, wr, wi, step);
        };
        ForEachRowBlock<4>(re, im, count, h, m0, mcount, fr, fi, unit, rotated);
    }

    // Radix4Sweep for double elements in eight vector registers: the same
    // operations, ordered so that at most eight values are live at once. The
    // products of the second stage are made first, from the results of pair
    // 2-3, which then need no register; pair 0-1 follows, and each result
    // goes to its store as soon as it is final.
    WAVEFFT_FORCE static void Radix4SweepNarrow(T* re, T* im, std::size_t count, std::size_t h,
                                                std::size_t m0, std::size_t mcount, const double* fr,
                                                const double* fi, std::size_t step) {
        const auto unit = [=](auto lanes, auto r, auto i, const double* wr, const double* wi) WAVEFFT_FORCE_LAMBDA {
            using L = decltype(lanes);
            using W = typename L::Ops;
            using Q = typename W::Reg;
            Q tbr, tbi, tcr, tci;  // the second stage's products
            {
                Q tr, ti;
                L::Twiddle(W::Load(r[3]), W::Load(i[3]), W::Load(wr), W::Load(wi), tr, ti);
                const Q x2r = W::Load(r[2]);
                const Q r3 = W::Sub(x2r, tr), r2 = W::Add(x2r, tr);
                const Q x2i = W::Load(i[2]);
                const Q i3 = W::Sub(x2i, ti), i2 = W::Add(x2i, ti);
                L::Twiddle(r2, i2, W::Load(wr + step), W::Load(wi + step), tbr, tbi);
                L::Twiddle(r3, i3, W::Load(wr + 2 * step), W::Load(wi + 2 * step), tcr, tci);
            }
            Q tr, ti;
            L::Twiddle(W::Load(r[1]), W::Load(i[1]), W::Load(wr), W::Load(wi), tr, ti);
            const Q x0r = W::Load(r[0]);
            const Q r1 = W::Sub(x0r, tr), r0 = W::Add(x0r, tr);
            W::Store(r[2], W::Sub(r0, tbr));
            W::Store(r[0], W::Add(r0, tbr));
            const Q x0i = W::Load(i[0]);
            const Q i1 = W::Sub(x0i, ti), i0 = W::Add(x0i, ti);
            W::Store(i[2], W::Sub(i0, tbi));
            W::Store(i[0], W::Add(i0, tbi));
            W::Store(r[3], W::Sub(r1, tcr));
            W::Store(r[1], W::Add(r1, tcr));
            W::Store(i[3], W::Sub(i1, tci));
            W::Store(i[1], W::Add(i1, tci));
        };
        ForEachRowBlock<4>(re, im, count, h, m0, mcount, fr, fi, unit, nullptr);
    }

    WAVEFFT_FORCE static void Sweep4(T* re, T* im, std::size_t count, std::size_t h, std::size_t m0,
                                     std::size_t mcount, const double* fr, const double* fi, std::size_t step,
                                     const RotatedArrays* rotated) {
        if constexpr (kNarrow) {
            Radix4SweepNarrow(re, im, count, h, m0, mcount, fr, fi, step);
        } else {
            Radix4Sweep(re, im, count, h, m0, mcount, fr, fi, step, rotated);
        }
    }

    // The stages of half 2^kLog and 2^(kLog+1) with the table's factors, one
    // copy per kLog: with h a constant, every offset is a displacement, which
    // leaves 32-bit code's few general registers to the four pointers. Only
    // for the AVX2 lanes (each copy costs code and debug data), and only for
    // the pairs that TableSweeps meets: those starting at stages 3, 5, 7, 9,
    // 10 and 11.
    static constexpr bool kPairCopies = kNarrow && kLanes == 4;
    template <unsigned kLog>
    [[gnu::noinline]] WAVEFFT_KERNEL static void TablePair(T* re, T* im, std::size_t count, FactorTable tw) {
        constexpr std::size_t h = std::size_t{1} << kLog;
        Radix4SweepNarrow(re, im, count, h, 0, h, tw.re + h, tw.im + h, h);
    }
    // Runs the pair starting after stage `log` through its copy; false if it
    // has none.
    WAVEFFT_FORCE static bool TablePairAt(unsigned log, T* re, T* im, std::size_t count, FactorTable tw) {
        switch (log) {
            case 2: TablePair<2>(re, im, count, tw); return true;
            case 4: TablePair<4>(re, im, count, tw); return true;
            case 6: TablePair<6>(re, im, count, tw); return true;
            case 8: TablePair<8>(re, im, count, tw); return true;
            case 9: TablePair<9>(re, im, count, tw); return true;
            case 10: TablePair<10>(re, im, count, tw); return true;
            default: return false;
        }
    }

    // Three stages a sweep (Radix8Rows) where that makes fewer sweeps, for
    // doubles on four lanes in 64-bit code (the eight rows need the sixteen
    // registers), and never as the last sweep, which may put rotated arrays'
    // elements in place: with `rem` stages left, 5 as 3 + 2, 7 as 3 + 2 + 2,
    // 8 as 3 + 3 + 2. (6 as 3 + 3 was not faster at 256 points.)
    static constexpr bool kRadix8 = kLanes == 4 && !kFloat && !kNarrow;
    WAVEFFT_INLINE static constexpr bool Radix8At(unsigned rem) {
        return kRadix8 && ((rem % 2 == 1 && rem >= 5) || (rem % 2 == 0 && rem >= 8));
    }
    // The stages of half h, 2h and 4h on every block of 8h in [0, count),
    // their factors in the table.
    WAVEFFT_FORCE static void Radix8Sweep(T* re, T* im, std::size_t count, std::size_t h, FactorTable tw,
                                          const RotatedArrays* rotated) {
        const auto unit = [h](auto lanes, auto r, auto i, const double* wr, const double* wi) WAVEFFT_FORCE_LAMBDA {
            decltype(lanes)::Radix8Rows(r, i, r, i, wr, wi, h);
        };
        ForEachRowBlock<8>(re, im, count, h, 0, h, tw.re + h, tw.im + h, unit, rotated);
    }

    // Stages from + 1 .. to of each block of 2^to within [0, count) at re, im,
    // their factors in the table: two at a time, and a last single one when
    // to - from is odd. TableSweeps is the one place for every such sweep of
    // a pass, called once per block, which is hundreds of butterflies; the
    // fixed-size transforms below inline SweepStages with constants instead.
    // With rotated arrays, the block ends them; that takes a copy of its own,
    // so that the others lose nothing to it.
    WAVEFFT_FORCE static void TableSweeps(T* re, T* im, std::size_t count, unsigned from, unsigned to,
                                          FactorTable tw, const RotatedArrays* rotated) {
        if constexpr (kRotates) {
            if (rotated != nullptr) return TableSweepsWith<true>(re, im, count, from, to, tw, rotated);
        }
        TableSweepsWith<false>(re, im, count, from, to, tw, nullptr);
    }
    template <bool kRotated>
    [[gnu::noinline]] WAVEFFT_KERNEL static void TableSweepsWith(T* re, T* im, std::size_t count, unsigned from,
                                                                 unsigned to, FactorTable tw,
                                                                 const RotatedArrays* rotated) {
        SweepStages(re, im, count, from, to, tw, kRotated ? rotated : nullptr);
    }
    // FftFloat's stages of the table go one at a time, one pass over these
    // cache-resident blocks each: its paired kernel, with the conversions,
    // spills, with the eight vector registers of 32-bit x86 and with the
    // four-lane kernels of AVX2 alike, more than the second pass costs
    // (side by side with fftwf, 4096 points: 1.53-1.58 paired, 1.26-1.35
    // one at a time). Float never rotates its outputs, which only the paired
    // last sweeps put in place.
#ifdef __i386__
    static constexpr bool kFloatOneStage = kFloat;
#else
    static constexpr bool kFloatOneStage = kFloat && kLanes == 4;
#endif
    WAVEFFT_FORCE static void SweepStages(T* re, T* im, std::size_t count, unsigned from, unsigned to,
                                          FactorTable tw, const RotatedArrays* rotated = nullptr) {
        unsigned done = from;
        if constexpr (kFloatOneStage) {
            for (; done < to; ++done) {
                const std::size_t h = std::size_t{1} << done;
                Radix2Sweep(re, im, count, h, 0, h, tw.re + h, tw.im + h);
            }
        }
        const bool unrotates = kRotates && rotated != nullptr && rotated->unrotates;  // in its last sweep
        for (; Radix8At(to - done); done += 3) Radix8Sweep(re, im, count, std::size_t{1} << done, tw, rotated);
        for (; done + 2 <= to; done += 2) {
            if constexpr (kPairCopies) {
                if (TablePairAt(done, re, im, count, tw)) continue;
            }
            const std::size_t h = std::size_t{1} << done;
            if (unrotates && done + 2 == to) {
                Base::template LastSweep<4>(re, im, h, tw.re + h, tw.im + h, h, *rotated);
            } else {
                Radix4Sweep(re, im, count, h, 0, h, tw.re + h, tw.im + h, h, rotated);
            }
        }
        if (done < to) {
            const std::size_t h = std::size_t{1} << done;
            if (unrotates) {
                Base::template LastSweep<2>(re, im, h, tw.re + h, tw.im + h, 0, *rotated);
            } else {
                Radix2Sweep(re, im, count, h, 0, h, tw.re + h, tw.im + h, rotated);
            }
        }
    }
};

}  // namespace
}  // namespace wavefft
