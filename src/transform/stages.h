// The butterfly stages of the transform, written once over lanes of doubles
// (V, see simd.h) and the element type T. Included by one source file per
// instruction set, which first defines WAVEFFT_KERNEL as the target attribute
// of its functions (empty for the baseline). The anonymous namespace gives each
// of these files its own copy, so code for one instruction set never stands in
// for another's at link time.
//
// The steps fix what every butterfly computes, not the order in which
// independent butterflies run. Here:
// - the recurrence of a stage runs once, and its factors serve every block:
//   they depend only on the position in the block;
// - with separate output arrays, the bit-reversed copy and the first two
//   stages are one pass (ReversedQuads); in place, the copy is a permutation by
//   swaps and the first 2*log2(lanes) stages of each group of lanes^2 elements
//   run in registers on transposed lanes (Group);
// - the first stages run block by block on cache-sized blocks, their factors
//   in the read-only table made when the library is compiled;
// - transforms of 16 to 256 points run the same passes compiled for their size;
// - separate output arrays of doubles 16 bytes past a 32-byte boundary are
//   taken in a rotated order whose vectors lie on the boundaries (Tail), and
//   the last pass puts every element in its place; inputs there are read on
//   the boundaries too; from 2^12 points on, an imaginary output array that
//   would share the first-level cache's sets with the real one, element by
//   element, is taken rotated further, 768 bytes past it (Rotation);
// - the stages after them, and those within a block, run two at a time in
//   registers (the four elements of two successive stages), their factors
//   made in chunks on the stack;
// - every butterfly does the operations of the steps in their order, with the
//   roundings of the element type, and the inverse's division by N is a
//   multiplication by 1/N: N is a power of two, so both give the correctly
//   rounded value of the same exact quotient.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <utility>

#include "bit_reverse.h"
#include "recurrence.h"
#include "simd.h"

#ifndef WAVEFFT_KERNEL
#error "define WAVEFFT_KERNEL before including stages.h"
#endif
// The kernels inside the passes are inlined at every optimisation level: as
// calls, at -O2, their loops lose the registers and constants they share. For
// the same reason the short loops over lanes and registers are unrolled
// explicitly: -O2 keeps them as loops, computing at run time what are
// constants.
#define WAVEFFT_FORCE WAVEFFT_KERNEL __attribute__((always_inline)) inline
#define WAVEFFT_FORCE_LAMBDA WAVEFFT_KERNEL __attribute__((always_inline))

namespace wavefft {
namespace {

// The register of the real parts: floats for FftFloat, else doubles.
template <class V, bool kFloat>
struct RealLanes {
    using type = typename V::Reg;
};
template <class V>
struct RealLanes<V, true> {
    using type = typename V::FReg;
};

template <class V, typename T>
struct Stages {
    using R = typename V::Reg;
    static constexpr unsigned kLanes = V::kLanes;
    // Stages 1 .. kGroupBits run in registers on groups of lanes^2 elements.
    static constexpr unsigned kGroupBits = kLanes == 4 ? 4 : kLanes == 2 ? 2 : 0;
    // Blocks of up to 2^9 elements (8 KiB of doubles) for the first stages.
    static constexpr unsigned kBlockBits = 9;
    // Factors made at a time for the later stages: 3 x 2 x 128 doubles, 6 KiB.
    static constexpr std::uint32_t kChunk = 128;

    // The second stage of each pair after the table's stages needs its
    // recurrence from position h on, h steps from its seeds: a chain of
    // dependent steps that would hold up the start of the pair. Each runs
    // ahead beside the first pass, which waits on memory anyway, and is
    // `left` steps short when the pair begins (all of them in place, where
    // that pass is not the fused one).
    static constexpr unsigned kMaxPairs = 16;
    // The recurrences of the paired passes: on x86 with their real and
    // imaginary parts in the lanes of one register, a step one packed
    // multiplication and one packed subtraction, which run beside the first
    // pass in half the operations of the plain form.
#ifdef WAVEFFT_X86
    using Rec = PackedRecurrence;
#else
    struct Rec : Recurrence {
        static Rec From(const Recurrence& r) { return Rec{r}; }
    };
#endif
    struct Ahead {
        Rec rec[kMaxPairs];
        std::uint32_t left[kMaxPairs];
        unsigned count;
    };

    WAVEFFT_FORCE static R Round(R x) {
        if constexpr (std::is_same_v<T, float>) {
            return V::RoundToFloat(x);
        } else {
            return x;
        }
    }

    // One butterfly per lane. tr is rounded to the element type, ti is not;
    // the four results are rounded as a store would round them, unless
    // kStored says that they go straight to a store, which rounds them anyway.
    template <bool kStored = false>
    WAVEFFT_FORCE static void Butterfly(R& rj, R& ij, R& rk, R& ik, R ar, R ai) {
        const R tr = Round(V::Sub(V::Mul(ar, rk), V::Mul(ai, ik)));
        const R ti = V::Add(V::Mul(ar, ik), V::Mul(ai, rk));
        rk = V::Sub(rj, tr);
        ik = V::Sub(ij, ti);
        rj = V::Add(rj, tr);
        ij = V::Add(ij, ti);
        if constexpr (!kStored) {
            rk = Round(rk);
            ik = Round(ik);
            rj = Round(rj);
            ij = Round(ij);
        }
    }

    // The real parts of FftFloat stay floats in the sweeps: each of their
    // updates, RealOut[j] -+ tr, is a sum of two floats, and rounding its
    // double value to float gives the float sum (double has more than twice
    // float's precision, so the first rounding cannot change the second), so
    // the float operation gives the steps' bits with less converting. The
    // imaginary parts meet ti, which stays double, and stay doubles rounded
    // to float. For double elements F is R and all of this is plain double.
    static constexpr bool kFloat = std::is_same_v<T, float>;
    // 32-bit x86 has eight vector registers: there the double kernels keep
    // to them (the ...Narrow kernels below); the float sweeps go one stage at
    // a time (TableSweeps).
#ifdef __i386__
    static constexpr bool kNarrow = !kFloat && kLanes >= 2;
#else
    static constexpr bool kNarrow = false;
#endif
    using F = typename RealLanes<V, kFloat>::type;
    WAVEFFT_FORCE static F LoadRe(const T* p) {
        if constexpr (kFloat) return V::LoadF(p); else return V::Load(p);
    }
    WAVEFFT_FORCE static void StoreRe(T* p, F x) {
        if constexpr (kFloat) V::StoreF(p, x); else V::Store(p, x);
    }
    WAVEFFT_FORCE static R Widen(F x) {
        if constexpr (kFloat) return V::Widen(x); else return x;
    }
    WAVEFFT_FORCE static F Narrow(R x) {
        if constexpr (kFloat) return V::Narrow(x); else return x;
    }
    WAVEFFT_FORCE static F AddRe(F a, F b) {
        if constexpr (kFloat) return V::AddF(a, b); else return V::Add(a, b);
    }
    WAVEFFT_FORCE static F SubRe(F a, F b) {
        if constexpr (kFloat) return V::SubF(a, b); else return V::Sub(a, b);
    }
    WAVEFFT_FORCE static void TransposeRe(F* x) {
        if constexpr (kFloat) V::TransposeF(x); else V::Transpose(x);
    }

    // Butterfly with the real parts in F: the same operations in the same
    // order as Butterfly.
    template <bool kStored = false>
    WAVEFFT_FORCE static void SplitButterfly(F& rj, R& ij, F& rk, R& ik, R ar, R ai) {
        const R rkd = Widen(rk);
        const F tr = Narrow(V::Sub(V::Mul(ar, rkd), V::Mul(ai, ik)));
        const R ti = V::Add(V::Mul(ar, ik), V::Mul(ai, rkd));
        rk = SubRe(rj, tr);
        ik = V::Sub(ij, ti);
        rj = AddRe(rj, tr);
        ij = V::Add(ij, ti);
        if constexpr (!kStored) {
            ik = Round(ik);
            ij = Round(ij);
        }
    }

    // x[v] = the lanes at p + v * lanes. Written out: as a loop, the compiler
    // turned it into a copy through the stack that stalled the loads after it.
    WAVEFFT_FORCE static void LoadRows(const T* p, R* x) {
        x[0] = V::Load(p);
        if constexpr (kLanes >= 2) x[1] = V::Load(p + kLanes);
        if constexpr (kLanes == 4) {
            x[2] = V::Load(p + 2 * kLanes);
            x[3] = V::Load(p + 3 * kLanes);
        }
    }
    WAVEFFT_FORCE static void StoreRows(T* p, const R* x) {
        V::Store(p, x[0]);
        if constexpr (kLanes >= 2) V::Store(p + kLanes, x[1]);
        if constexpr (kLanes == 4) {
            V::Store(p + 2 * kLanes, x[2]);
            V::Store(p + 3 * kLanes, x[3]);
        }
    }

    // Stages 1 .. kGroupBits of the lanes^2 elements at re, im. The factor of
    // position m in the stage of half h is tw[h + m].
    WAVEFFT_FORCE static void Group(T* re, T* im, const double* twr, const double* twi) {
        R xr[kLanes], xi[kLanes];
        LoadRows(re, xr);
        LoadRows(im, xi);
        // Transposed, register q holds the elements l*lanes + q: a stage of
        // half h < lanes pairs registers q and q + h, one factor for all lanes.
        V::Transpose(xr);
        V::Transpose(xi);
#pragma GCC unroll 4
        for (unsigned h = 1; h < kLanes; h *= 2) {
#pragma GCC unroll 4
            for (unsigned q = 0; q < kLanes; ++q) {
                if (q & h) continue;
                const unsigned m = h + (q & (h - 1));
                Butterfly(xr[q], xi[q], xr[q + h], xi[q + h], V::Broadcast(twr[m]), V::Broadcast(twi[m]));
            }
        }
        V::Transpose(xr);
        V::Transpose(xi);
        // In order again, register v holds the elements v*lanes + c: a stage
        // of half h >= lanes pairs registers v and v + h/lanes.
#pragma GCC unroll 4
        for (unsigned h = kLanes; h < kLanes * kLanes / 2; h *= 2) {
            const unsigned d = h / kLanes;
#pragma GCC unroll 4
            for (unsigned v = 0; v < kLanes; ++v) {
                if (v & d) continue;
                const unsigned m = h + ((v * kLanes) & (h - 1));
                Butterfly(xr[v], xi[v], xr[v + d], xi[v + d], V::Load(twr + m), V::Load(twi + m));
            }
        }
        {  // the last stage of the group, whose results are stored
            const unsigned h = kLanes * kLanes / 2, d = h / kLanes;
#pragma GCC unroll 4
            for (unsigned v = 0; v < d; ++v) {
                const unsigned m = h + v * kLanes;
                Butterfly<true>(xr[v], xi[v], xr[v + d], xi[v + d], V::Load(twr + m), V::Load(twi + m));
            }
        }
        StoreRows(re, xr);
        StoreRows(im, xi);
    }

    // An output array of doubles 16 bytes past a 32-byte boundary, as malloc
    // gives every block from 128 KiB up (and every other small one), would
    // have every 256-bit access straddle one, which costs two. The passes
    // then take it in the rotated order: element e at p + 2 + e, on the
    // boundaries, and the last two at p[0] and p[1], the array's first
    // places; the last sweep (FinalSweep) or the inverse's scaling
    // (Scale) puts every element in its own. The real and the
    // imaginary array are rotated each on its own: the passes index both
    // alike from their working starts. Only a rotated array's last vector,
    // elements n - 4 .. n - 1, is not whole: lanes 0 and 1 at its place,
    // lanes 2 and 3 at p, and each sweep that meets it takes it apart.
    //
    // Where the imaginary array would lie in the same cache sets as the real
    // one, element by element (as blocks from malloc of the same size do),
    // the passes take it rotated further (see Rotation): element e at
    // p + shift + e, the last `shift` ones from p on. Its vectors at the end
    // that wrap around are whole but for one, in halves, where the array is
    // skewed; the units that meet them find them where they are (EndUnits),
    // the one in halves on the stack, and the last sweep (FinalSweep) or the
    // inverse's scaling puts every element in its own place.
    static constexpr std::size_t kApart = 512, kAim = 768, kApartFrom = 4096;
    static constexpr std::size_t kMaxShift = 2 + (kApart + kAim) / sizeof(double);
    struct Tail {
        T* re;  // the rotated arrays' starts; null for one in its own order
        T* im;
        std::size_t shift_re, shift_im;  // 0 for an array in its own order
        std::size_t n;
        // The elements at the arrays' end whose vectors are not all at their
        // working places: 4 where the shifts are 2 or 0.
        std::size_t region;
        // Forward: the last sweep that meets it puts the elements in their
        // places (cleared in the tails handed to sweeps that do not end the
        // transform). Inverse: the scaling does.
        bool unrotates;
        WAVEFFT_FORCE bool Any() const { return re != nullptr || im != nullptr; }
    };
    // The elements at the end of an array of shift s whose vectors wrap.
    WAVEFFT_INLINE static constexpr std::size_t RegionOf(std::size_t s) { return s % 4 == 2 ? s + 2 : s; }
    // Where the passes start an array: on the boundary if it is rotated.
    WAVEFFT_FORCE static T* Start(T* p, std::size_t shift) { return p + shift; }
    static constexpr bool kRotates = kLanes == 4 && !kFloat && !kNarrow;
    // Where a vector lies: whole at `at`, or in halves, lanes 0 and 1 at
    // `at` and lanes 2 and 3 at `high`.
    struct Place {
        T* at;
        T* high;  // null for a whole vector
    };
    WAVEFFT_FORCE static R LoadAt(Place p) { return p.high != nullptr ? V::LoadHalves(p.at, p.high) : V::Load(p.at); }
    WAVEFFT_FORCE static void StoreAt(Place p, R x) {
        if (p.high != nullptr) {
            V::StoreLow(p.at, x), V::StoreHigh(p.high, x);
        } else {
            V::Store(p.at, x);
        }
    }
    // The place of the vector of elements e .. e + 3 of a block of `count`
    // that ends an array rotated by s, the block's working start at w (the
    // array n long): at its working place, or wrapped to the array's start,
    // or in halves across the two.
    WAVEFFT_FORCE static Place PlaceOf(T* w, std::size_t e, std::size_t count, std::size_t s, std::size_t n) {
        if (e + 4 <= count - s) return {w + e, nullptr};
        if (e >= count - s) return {w - (n - e), nullptr};
        return {w + e, w - (n - e - 2)};
    }
    // unit(r, i) on the last vector of each of the kRows rows of the last
    // block in [0, count) (rows h apart, their positions h - 4 .. h - 1) where
    // no shift is more than 2, gathered into rows of four on the stack and
    // put back: only the last row's is in halves.
    template <unsigned kRows, class Unit>
    WAVEFFT_FORCE static void WrappedUnit(T* re, T* im, std::size_t count, std::size_t h, const Tail& tail,
                                          Unit unit) {
        if constexpr (kRotates) {
            alignas(32) T xr[4 * kRows], xi[4 * kRows];
            T *r = re + count - (kRows - 1) * h - 4, *i = im + count - (kRows - 1) * h - 4;
#pragma GCC unroll 4
            for (unsigned k = 0; k + 1 < kRows; ++k) {
                V::Store(xr + 4 * k, V::Load(r + k * h));
                V::Store(xi + 4 * k, V::Load(i + k * h));
            }
            constexpr unsigned e = 4 * (kRows - 1);
            // Lanes 2 and 3 of a rotated array's last vector at its start.
            const Place er{re + count - 4, tail.re}, ei{im + count - 4, tail.im};
            V::Store(xr + e, LoadAt(er));
            V::Store(xi + e, LoadAt(ei));
            unit(xr, xi);
#pragma GCC unroll 4
            for (unsigned k = 0; k + 1 < kRows; ++k) {
                V::Store(r + k * h, V::Load(xr + 4 * k));
                V::Store(i + k * h, V::Load(xi + 4 * k));
            }
            StoreAt(er, V::Load(xr + e));
            StoreAt(ei, V::Load(xi + e));
        }
    }
    // unit(r, i) on the vectors of kRows rows at the places pr, pi, gathered
    // into rows of four at r, i on the stack and put back.
    template <unsigned kRows, class Unit>
    WAVEFFT_FORCE static void GatheredUnit(const Place* pr, const Place* pi, Unit unit) {
        if constexpr (kRotates) {
            alignas(32) T xr[4 * kRows], xi[4 * kRows];
#pragma GCC unroll 4
            for (unsigned k = 0; k < kRows; ++k) {
                V::Store(xr + 4 * k, LoadAt(pr[k]));
                V::Store(xi + 4 * k, LoadAt(pi[k]));
            }
            unit(xr, xi);
#pragma GCC unroll 4
            for (unsigned k = 0; k < kRows; ++k) {
                StoreAt(pr[k], V::Load(xr + 4 * k));
                StoreAt(pi[k], V::Load(xi + 4 * k));
            }
        }
    }

    // The last sweep of the rotated arrays, a stage pair (kRows = 4) or a
    // single stage (2) on one block of n, for the positions m0 .. m0 + mcount
    // - 1: each result goes to its own place, `shift` before the rotated one
    // (in an array in its own order: the place it was read from). Going up,
    // each store overwrites only elements read already, but for the first
    // `shift` places of the rows, which hold the last elements of the row
    // before (of the last row: the tail); saved before the sweep (Heads),
    // they complete the rows' last vectors, swept last, on a copy. kFar: an
    // array rotated further (see Rotation), whose heads are longer.
    template <bool kFar>
    struct Heads {
        T re[4][2], im[4][kFar ? kMaxShift : 2];
    };
    template <unsigned kRows, bool kFar>
    WAVEFFT_FORCE static void SaveHeads(Heads<kFar>& heads, const T* re, const T* im, std::size_t h,
                                        const Tail& tail) {
        const auto save = [&](auto& to, const T* w, std::size_t s) WAVEFFT_FORCE_LAMBDA {
            if constexpr (kFar) {
                // Row k's first s places, for the rows before them.
                const T* p = w - s;  // the array's start
                for (unsigned k = 0; k < kRows; ++k) {
                    for (std::size_t x = 0; x < s; ++x) to[k][x] = p[k * h + x];
                }
            } else {
#pragma GCC unroll 4
                for (unsigned k = 0; k < kRows; ++k) {
                    // Elements (k + 1) h - 2 and - 1: rotated, at place (k + 1) h
                    // (of the last row: the array's first two places).
                    const T* at = s != 0 && k + 1 == kRows ? w - 2 : w + (k + 1) * h - 2;
                    to[k][0] = at[0], to[k][1] = at[1];
                }
            }
        };
        save(heads.re, re, tail.shift_re);
        save(heads.im, im, tail.shift_im);
    }
    // Row k's vector at position m >= h - region of the last sweep. Shifts of
    // 2 or 0: the row's last vector, completed by its heads. Further: from its
    // working place at w or, where results stored already have overwritten
    // it, from the heads of row k + 1 (of row 0 for the last row).
    template <unsigned kRows, bool kFar, std::size_t kS>
    WAVEFFT_FORCE static R LastRowVector(const T* w, std::size_t m, unsigned k, std::size_t h, std::size_t s,
                                         const T (&heads)[4][kS]) {
        if constexpr (!kFar) {
            return V::LoadHalves(w + k * h + m, heads[k]);
        } else {
            const T* next = heads[(k + 1) % kRows];
            if (m + 4 <= h - s) return V::Load(w + k * h + m);
            if (m >= h - s) return V::Load(next + (m + s - h));
            return V::LoadHalves(w + k * h + m, next);
        }
    }
    template <unsigned kRows>
    WAVEFFT_FORCE static void RowsUnit(const T* r, const T* i, T* sr, T* si, std::size_t h, const double* wr,
                                       const double* wi, std::size_t step) {
        if constexpr (kRows == 4) {
            Radix4UnitTo(r, i, sr, si, h, wr, wi, step);
        } else {
            Radix2UnitTo(r, i, sr, si, h, wr, wi);
        }
    }
    template <unsigned kRows, bool kFar>
    WAVEFFT_FORCE static void FinalSweep(T* re, T* im, std::size_t h, std::size_t m0, std::size_t mcount,
                                         const double* fr, const double* fi, std::size_t step, const Tail& tail,
                                         const Heads<kFar>& heads) {
        if constexpr (kRotates) {
            const std::size_t sr = tail.shift_re, si = tail.shift_im;
            // From position h - region on some rows come from the heads.
            const std::size_t zone = h - (kFar ? tail.region : 4);
            const std::size_t end = m0 + mcount <= zone ? mcount : m0 >= zone ? 0 : zone - m0;
            for (std::size_t c = 0; c < end; c += kLanes) {
                T *r = re + m0 + c, *i = im + m0 + c;
                RowsUnit<kRows>(r, i, r - sr, i - si, h, fr + c, fi + c, step);
            }
            for (std::size_t c = end; c < mcount; c += kLanes) {
                const std::size_t m = m0 + c;
                alignas(32) T xr[4 * kRows], xi[4 * kRows];
#pragma GCC unroll 4
                for (unsigned k = 0; k < kRows; ++k) {
                    V::Store(xr + 4 * k, LastRowVector<kRows, kFar>(re, m, k, h, sr, heads.re));
                    V::Store(xi + 4 * k, LastRowVector<kRows, kFar>(im, m, k, h, si, heads.im));
                }
                RowsUnit<kRows>(xr, xi, xr, xi, 4, fr + c, fi + c, step);
#pragma GCC unroll 4
                for (unsigned k = 0; k < kRows; ++k) {
                    V::Store(re - sr + k * h + m, V::Load(xr + 4 * k));
                    V::Store(im - si + k * h + m, V::Load(xi + 4 * k));
                }
            }
        }
    }

    // The stage of half h (h >= lanes) on every block of 2h in [0, count), for
    // the positions m0 .. m0 + mcount - 1 of each block, whose factors are
    // wr[0 ..], wi[0 ..]. With a tail, [0, count) ends the arrays in the
    // rotated order (see Tail).
    WAVEFFT_FORCE static void Radix2Sweep(T* re, T* im, std::size_t count, std::size_t h,
                                           std::size_t m0, std::size_t mcount, const double* wr,
                                           const double* wi, const Tail* tail = nullptr) {
        const auto unit = [](auto r, auto i, const double* ur, const double* ui) WAVEFFT_FORCE_LAMBDA {
            Radix2Rows(r, i, r, i, ur, ui);
        };
        ForEachRowBlock<2>(re, im, count, h, m0, mcount, wr, wi, unit, tail);
    }
    // The rows of a unit: row k at base + k h, or each anywhere.
    template <class P>
    struct Rows {
        P base;
        std::size_t h;
        WAVEFFT_FORCE P operator[](unsigned k) const { return base + k * h; }
    };
    struct PlacedRows {  // rows at whole places
        const Place* place;
        WAVEFFT_FORCE T* operator[](unsigned k) const { return place[k].at; }
    };
    // A unit whose results go to the rows at sr, si rather than where its
    // elements were read.
    WAVEFFT_FORCE static void Radix2UnitTo(const T* r0, const T* i0, T* sr, T* si, std::size_t h, const double* wr,
                                           const double* wi) {
        Radix2Rows(Rows<const T*>{r0, h}, Rows<const T*>{i0, h}, Rows<T*>{sr, h}, Rows<T*>{si, h}, wr, wi);
    }
    template <class RR, class RI, class SR, class SI>
    WAVEFFT_FORCE static void Radix2Rows(RR r, RI i, SR sr, SI si, const double* wr, const double* wi) {
        F xr0 = LoadRe(r[0]), xr1 = LoadRe(r[1]);
        R xi0 = V::Load(i[0]), xi1 = V::Load(i[1]);
        SplitButterfly<true>(xr0, xi0, xr1, xi1, V::Load(wr), V::Load(wi));
        StoreRe(sr[0], xr0);
        V::Store(si[0], xi0);
        StoreRe(sr[1], xr1);
        V::Store(si[1], xi1);
    }

    // The sweeps' walk: unit(r, i, wr, wi) for the lanes at positions m0 + c
    // of each block of kRows rows of h in [0, count) (r[k], i[k] the places
    // of row k), their factors at fr + c, fi + c. With a tail, the units
    // whose last row meets the rotated arrays' end find their rows where
    // they wrap around, and the one with a vector in halves goes through the
    // stack.
    template <unsigned kRows, class Unit>
    WAVEFFT_FORCE static void ForEachRowBlock(T* re, T* im, std::size_t count, std::size_t h, std::size_t m0,
                                              std::size_t mcount, const double* fr, const double* fi, Unit unit,
                                              const Tail* tail) {
        const auto units = [&](std::size_t b, std::size_t end) WAVEFFT_FORCE_LAMBDA {
            T *r = re + b, *i = im + b;
            const double *wr = fr, *wi = fi;
            for (std::size_t c = 0; c < end; c += kLanes, r += kLanes, i += kLanes, wr += kLanes, wi += kLanes) {
                unit(Rows<T*>{r, h}, Rows<T*>{i, h}, wr, wi);
            }
        };
        if constexpr (kRotates) {
            if (tail != nullptr && tail->region > 4) {
                const std::size_t limit = count - tail->region;
                for (std::size_t b = m0; b < count; b += kRows * h) {
                    const std::size_t row = b + (kRows - 1) * h;  // the last row's first position
                    const std::size_t end = row + mcount <= limit ? mcount : row >= limit ? 0 : limit - row;
                    units(b, end);
                    if (end < mcount) EndUnits<kRows>(re, im, count, h, b, end, mcount, fr, fi, unit, *tail);
                }
                return;
            }
        }
        // Shifts of 2 or 0: only the last block's last lanes wrap.
        const bool wraps = kRotates && tail != nullptr && m0 + mcount == h;
        const std::size_t last = wraps ? count - kRows * h + m0 : count;
        for (std::size_t b = m0; b < count; b += kRows * h) units(b, b == last ? mcount - kLanes : mcount);
        if constexpr (kRotates) {
            if (wraps) {
                const std::size_t c = mcount - kLanes;
                WrappedUnit<kRows>(re, im, count, h, *tail, [&](T* xr, T* xi) WAVEFFT_FORCE_LAMBDA {
                    unit(Rows<T*>{xr, 4}, Rows<T*>{xi, 4}, fr + c, fi + c);
                });
            }
        }
    }
    // The units c = from .. to - 1 of the block at b whose last row meets the
    // rotated arrays' end, apart from the sweep's loop, which keeps its
    // registers.
    template <unsigned kRows, class Unit>
    [[gnu::noinline]] WAVEFFT_KERNEL static void EndUnits(T* re, T* im, std::size_t count, std::size_t h,
                                                          std::size_t b, std::size_t from, std::size_t to,
                                                          const double* fr, const double* fi, Unit unit,
                                                          const Tail& tail) {
        for (std::size_t c = from; c < to; c += kLanes) {
            Place pr[kRows], pi[kRows];
            bool halves = false;
#pragma GCC unroll 4
            for (unsigned k = 0; k < kRows; ++k) {
                pr[k] = PlaceOf(re, b + c + k * h, count, tail.shift_re, tail.n);
                pi[k] = PlaceOf(im, b + c + k * h, count, tail.shift_im, tail.n);
                halves |= pr[k].high != nullptr || pi[k].high != nullptr;
            }
            if (!halves) {
                unit(PlacedRows{pr}, PlacedRows{pi}, fr + c, fi + c);
                continue;
            }
            GatheredUnit<kRows>(pr, pi, [&](T* xr, T* xi) WAVEFFT_FORCE_LAMBDA {
                unit(Rows<T*>{xr, 4}, Rows<T*>{xi, 4}, fr + c, fi + c);
            });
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
                                          const double* fi, std::size_t step, const Tail* tail = nullptr) {
        const auto unit = [=](auto r, auto i, const double* wr, const double* wi) WAVEFFT_FORCE_LAMBDA {
            Radix4Rows(r, i, r, i, wr, wi, step);
        };
        ForEachRowBlock<4>(re, im, count, h, m0, mcount, fr, fi, unit, tail);
    }
    WAVEFFT_FORCE static void Radix4UnitTo(const T* r, const T* i, T* sr, T* si, std::size_t h, const double* wr,
                                           const double* wi, std::size_t step) {
        Radix4Rows(Rows<const T*>{r, h}, Rows<const T*>{i, h}, Rows<T*>{sr, h}, Rows<T*>{si, h}, wr, wi, step);
    }
    template <class RR, class RI, class SR, class SI>
    WAVEFFT_FORCE static void Radix4Rows(RR r, RI i, SR sr, SI si, const double* wr, const double* wi,
                                         std::size_t step) {
        const R war = V::Load(wr), wai = V::Load(wi);
        F xr2 = LoadRe(r[2]), xr3 = LoadRe(r[3]);
        R xi2 = V::Load(i[2]), xi3 = V::Load(i[3]);
        SplitButterfly(xr2, xi2, xr3, xi3, war, wai);
        F xr0 = LoadRe(r[0]), xr1 = LoadRe(r[1]);
        R xi0 = V::Load(i[0]), xi1 = V::Load(i[1]);
        SplitButterfly(xr0, xi0, xr1, xi1, war, wai);
        SplitButterfly<true>(xr0, xi0, xr2, xi2, V::Load(wr + step), V::Load(wi + step));
        StoreRe(sr[0], xr0);
        V::Store(si[0], xi0);
        StoreRe(sr[2], xr2);
        V::Store(si[2], xi2);
        SplitButterfly<true>(xr1, xi1, xr3, xi3, V::Load(wr + 2 * step), V::Load(wi + 2 * step));
        StoreRe(sr[1], xr1);
        V::Store(si[1], xi1);
        StoreRe(sr[3], xr3);
        V::Store(si[3], xi3);
    }

    // The product term of a butterfly: tr = ar*rk - ai*ik, ti = ar*ik + ai*rk.
    WAVEFFT_FORCE static void Twiddle(R rk, R ik, R ar, R ai, R& tr, R& ti) {
        tr = V::Sub(V::Mul(ar, rk), V::Mul(ai, ik));
        ti = V::Add(V::Mul(ar, ik), V::Mul(ai, rk));
    }

    // Radix4Sweep for double elements in eight vector registers: the same
    // operations, ordered so that at most eight values are live at once. The
    // products of the second stage are made first, from the results of pair
    // 2-3, which then need no register; pair 0-1 follows, and each result
    // goes to its store as soon as it is final.
    WAVEFFT_FORCE static void Radix4SweepNarrow(T* re, T* im, std::size_t count, std::size_t h,
                                                std::size_t m0, std::size_t mcount, const double* fr,
                                                const double* fi, std::size_t step) {
        const auto unit = [=](auto r, auto i, const double* wr, const double* wi) WAVEFFT_FORCE_LAMBDA {
            R tbr, tbi, tcr, tci;  // the second stage's products
            {
                R tr, ti;
                Twiddle(V::Load(r[3]), V::Load(i[3]), V::Load(wr), V::Load(wi), tr, ti);
                const R x2r = V::Load(r[2]);
                const R r3 = V::Sub(x2r, tr), r2 = V::Add(x2r, tr);
                const R x2i = V::Load(i[2]);
                const R i3 = V::Sub(x2i, ti), i2 = V::Add(x2i, ti);
                Twiddle(r2, i2, V::Load(wr + step), V::Load(wi + step), tbr, tbi);
                Twiddle(r3, i3, V::Load(wr + 2 * step), V::Load(wi + 2 * step), tcr, tci);
            }
            R tr, ti;
            Twiddle(V::Load(r[1]), V::Load(i[1]), V::Load(wr), V::Load(wi), tr, ti);
            const R x0r = V::Load(r[0]);
            const R r1 = V::Sub(x0r, tr), r0 = V::Add(x0r, tr);
            V::Store(r[2], V::Sub(r0, tbr));
            V::Store(r[0], V::Add(r0, tbr));
            const R x0i = V::Load(i[0]);
            const R i1 = V::Sub(x0i, ti), i0 = V::Add(x0i, ti);
            V::Store(i[2], V::Sub(i0, tbi));
            V::Store(i[0], V::Add(i0, tbi));
            V::Store(r[3], V::Sub(r1, tcr));
            V::Store(r[1], V::Add(r1, tcr));
            V::Store(i[3], V::Sub(i1, tci));
            V::Store(i[1], V::Add(i1, tci));
        };
        ForEachRowBlock<4>(re, im, count, h, m0, mcount, fr, fi, unit, nullptr);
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

    // Stages from + 1 .. to of each block of 2^to within [0, count) at re, im,
    // their factors in the table: two at a time, and a last single one when
    // to - from is odd. TableSweeps is the one place for every such sweep of
    // a pass, called once per block, which is hundreds of butterflies; the
    // fixed-size transforms below inline SweepStages with constants instead.
    // With a tail, the block ends the rotated arrays; that takes a copy of
    // its own, so that the others lose nothing to it.
    WAVEFFT_FORCE static void TableSweeps(T* re, T* im, std::size_t count, unsigned from, unsigned to,
                                          FactorTable tw, const Tail* tail) {
        if constexpr (kRotates) {
            if (tail != nullptr) return TableSweepsWith<true>(re, im, count, from, to, tw, tail);
        }
        TableSweepsWith<false>(re, im, count, from, to, tw, nullptr);
    }
    template <bool kTail>
    [[gnu::noinline]] WAVEFFT_KERNEL static void TableSweepsWith(T* re, T* im, std::size_t count, unsigned from,
                                                                 unsigned to, FactorTable tw, const Tail* tail) {
        SweepStages(re, im, count, from, to, tw, kTail ? tail : nullptr);
    }
    WAVEFFT_FORCE static void SweepStages(T* re, T* im, std::size_t count, unsigned from, unsigned to,
                                          FactorTable tw, const Tail* tail = nullptr) {
        unsigned done = from;
#ifdef __i386__
        // 32-bit x86 has eight vector registers: the paired float kernel,
        // with its conversions, spills more there than a second pass over
        // these cache-resident blocks costs, so its stages go one at a time.
        if constexpr (kFloat) {
            for (; done < to; ++done) {
                const std::size_t h = std::size_t{1} << done;
                Radix2Sweep(re, im, count, h, 0, h, tw.re + h, tw.im + h);
            }
        }
#endif
        const bool unrotates = kRotates && tail != nullptr && tail->unrotates;  // in its last sweep
        for (; done + 2 <= to; done += 2) {
            if constexpr (kPairCopies) {
                if (TablePairAt(done, re, im, count, tw)) continue;
            }
            const std::size_t h = std::size_t{1} << done;
            if (unrotates && done + 2 == to) {
                LastSweep<4>(re, im, h, tw.re + h, tw.im + h, h, *tail);
            } else {
                Radix4Sweep(re, im, count, h, 0, h, tw.re + h, tw.im + h, h, tail);
            }
        }
        if (done < to) {
            const std::size_t h = std::size_t{1} << done;
            if (unrotates) {
                LastSweep<2>(re, im, h, tw.re + h, tw.im + h, 0, *tail);
            } else {
                Radix2Sweep(re, im, count, h, 0, h, tw.re + h, tw.im + h, tail);
            }
        }
    }

    // FinalSweep on all positions of the block of kRows h that ends the
    // transform, its heads saved first. (Below kApartFrom, as in the
    // fixed-size kernels, no shift is more than 2.)
    template <unsigned kRows>
    WAVEFFT_FORCE static void LastSweep(T* re, T* im, std::size_t h, const double* fr, const double* fi,
                                        std::size_t step, const Tail& tail) {
        if (kRows * h >= kApartFrom && tail.region > 4) {
            FarLastSweep<kRows>(re, im, h, fr, fi, step, tail);
        } else {
            Heads<false> heads;
            SaveHeads<kRows>(heads, re, im, h, tail);
            FinalSweep<kRows>(re, im, h, 0, h, fr, fi, step, tail, heads);
        }
    }

    // Apart, so that its long heads do not enlarge the frame of every pass
    // that may end the transform.
    template <unsigned kRows>
    [[gnu::noinline]] WAVEFFT_KERNEL static void FarLastSweep(T* re, T* im, std::size_t h, const double* fr,
                                                              const double* fi, std::size_t step, const Tail& tail) {
        Heads<true> heads;
        SaveHeads<kRows>(heads, re, im, h, tail);
        FinalSweep<kRows>(re, im, h, 0, h, fr, fi, step, tail, heads);
    }

    // Stages 1 .. bits (bits <= kBlockBits) of the block of 2^bits at re, im;
    // from stage 3 on when the quads are done already.
    WAVEFFT_FORCE static void BlockStages(T* re, T* im, unsigned bits, FactorTable tw, bool quads_done,
                                          const Tail* tail) {
        const std::size_t size = std::size_t{1} << bits;
        unsigned done = kQuadBits;
        if (!quads_done) {
            for (std::size_t g = 0; g < size; g += std::size_t(kLanes) * kLanes) Group(re + g, im + g, tw.re, tw.im);
            done = kGroupBits;
        }
        TableSweeps(re, im, size, done, bits, tw, tail);
    }

    // The bit-reversed copy of the inputs together with stages 1 and 2. Output
    // quad q (elements 4q + k) holds the inputs rev(k) * stride + rev(q),
    // stride = n / 4. The quads of lanes successive rev(q) = r, r+1, ... are
    // loaded side by side: register k holds element k of each of them in its
    // lanes, so both stages go lane by lane; transposed, each quad is stored
    // whole. Needs lanes >= 2, n >= 4 * lanes and separate output arrays.
    static constexpr unsigned kQuadBits = 2;
    static constexpr unsigned kReversed2[4] = {0, 2, 1, 3};  // 0 .. 3 with their two bits reversed
    // Beside this work, which waits on memory, the recurrences `ahead` run
    // their steps. With a tail, the outputs are in the rotated order.
    // kFar: the tail's imaginary array may be rotated further (see Rotation),
    // so that more quads than the last one are stored apart, in more rounds
    // than the last. Without it, only the last quad is, in halves, as in
    // every array rotated by two places: the general form had cost the
    // fixed-size kernels 2 %.
    template <bool kFar>
    WAVEFFT_FORCE static void ReversedQuads(const T* in_re, const T* in_im, T* re, T* im,
                                             std::size_t n, unsigned bits, const double* twr,
                                             const double* twi, Ahead& ahead, const Tail* tail) {
        constexpr unsigned kLaneBits = kGroupBits / 2;
        const unsigned rest = bits - kQuadBits;       // bits of a quad's number
        const std::size_t stride = n >> kQuadBits;
        // The factors of stages 1 and 2, the same for all lanes.
        const FirstFactors factors = FirstFactorsOf(twr, twi);
        // Quads q .. q + 2^split - 1 fill one cache line: they come from r,
        // r + span, ... (the reversed low bits of q are r's top bits) and are
        // made one after another, so that each line is written whole at once
        // rather than in parts far apart in time, each needing it anew.
        constexpr unsigned kLineBits = sizeof(T) == 4 ? 2 : 1;  // 64-byte line: 2 or 4 quads
        const unsigned split = rest - kLaneBits < kLineBits ? rest - kLaneBits : kLineBits;
        const std::size_t span = stride >> split;
        std::size_t first = 0;  // BitReversedIndex(r, rest), kept up by a reversed increment
        // Inputs 16 bytes past a 32-byte boundary (see Tail): read on aligned
        // vectors, two quads per lane at once.
        const bool skewed = InputsSkewed(in_re, in_im, split, span);
        // The quads at the rotated arrays' end, stored apart: in the last
        // round, and for an array rotated further, whose end has more quads,
        // in the rounds whose quads of the last quarter, first + 3 n/16 plus
        // part or plus one (skewed inputs), reach that end: first from
        // n/16 - region/4 - 1 on.
        const QuadEnd ends_re = EndOf(re, n, tail != nullptr ? tail->shift_re : 0);
        const QuadEnd ends_im = EndOf(im, n, tail != nullptr ? tail->shift_im : 0);
        const std::size_t hot = kFar && tail != nullptr ? n / 16 - tail->region / 4 - 1 : n;
        const std::size_t rounds = span / kLanes;
        std::uint32_t steps[kMaxPairs] = {};  // per round
        for (unsigned p = 0; p < ahead.count; ++p) steps[p] = std::uint32_t((ahead.left[p] + rounds - 1) / rounds);
        // One round: lanes quads from each part; `checked` where the last
        // quad of the rotated order is among them (the last round).
        const auto round = [&](std::size_t r, auto checked) WAVEFFT_FORCE_LAMBDA {
            const QuadEnd *end_re = checked ? &ends_re : nullptr, *end_im = checked ? &ends_im : nullptr;
            if (skewed) {
                // Quads q and q + 1 of each lane, from columns r + 2 .. r + 5
                // and those + span: the last two open the next round's quads;
                // the last round takes columns 0, 1, span - 2 and span - 1.
                F er0[4], er1[4], ei0[4], ei1[4];
                std::size_t q[4];  // lane l's quad q
                const bool last = r + kLanes == span;
                const std::size_t next = last ? 0 : ReversedIncrement(first, rest - 1 - kLaneBits);
#pragma GCC unroll 4
                for (unsigned l = 0; l < 4; ++l) {
                    const unsigned column = last ? l : (l + 2) % 4;
                    const std::size_t of = last ? (l < 2 ? 0 : first) : (l < 2 ? first : next);
                    q[l] = of + (std::size_t{kReversed2[column]} << (rest - kLaneBits));
                }
                if constexpr (kFloat) {  // never skewed
                } else if (last) {
                    const LoadEnds ends{span};
                    FirstStages(in_re, in_im, 0, stride, factors, er0, ei0, ends);
                    FirstStages(in_re, in_im, span, stride, factors, er1, ei1, ends);
                } else {
                    FirstStages(in_re, in_im, r + 2, stride, factors, er0, ei0);
                    FirstStages(in_re, in_im, r + 2 + span, stride, factors, er1, ei1);
                }
                StoreQuadLanes<kFar>(re, q, 0, er0, end_re);
                StoreQuadLanes<kFar>(re, q, 1, er1, end_re);
                StoreQuadLanes<kFar>(im, q, 0, ei0, end_im);
                StoreQuadLanes<kFar>(im, q, 1, ei1, end_im);
            } else
#pragma GCC unroll 4
            for (unsigned part = 0; part < (1u << kLineBits); ++part) {
                if (part >> split) break;  // fewer parts at small sizes
                // r + rev(part) * span, rev over `split` bits, holds quad first + part.
                const std::size_t from = r + (kReversed2[part] >> (kQuadBits - split)) * span;
                if constexpr (kNarrow) {
                    const std::size_t q = first + part;
                    NarrowQuads(in_re + from, in_im != nullptr ? in_im + from : nullptr, stride, re + 4 * q,
                                im + 4 * q, std::size_t{4} << (rest - kLaneBits), factors.w);
                    continue;
                }
                F er[4], ei[4];
                FirstStages(in_re, in_im, from, stride, factors, er, ei);
                // Quad rev(from + l) = first + part + rev(l) * 2^(rest - lane bits).
                std::size_t q[kLanes];
#pragma GCC unroll 4
                for (unsigned l = 0; l < kLanes; ++l) {
                    q[l] = first + part + (std::size_t{ReverseLaneIndex(l)} << (rest - kLaneBits));
                }
                StoreQuadLanes<kFar>(re, q, 0, er, end_re);
                StoreQuadLanes<kFar>(im, q, 0, ei, end_im);
            }
        };
        for (std::size_t r = 0; r < span; r += kLanes) {
            for (unsigned p = 0; p < ahead.count; ++p) {
                const std::uint32_t k = ahead.left[p] < steps[p] ? ahead.left[p] : steps[p];
                ahead.rec[p].Skip(k);
                ahead.left[p] -= k;
            }
            if constexpr (kRotates) {
                const bool last = r + kLanes == span;
                if (tail != nullptr && (last || (kFar && first >= hot))) {
                    round(r, std::true_type{});
                    if (!kFar || last) break;
                    first = ReversedIncrement(first, rest - 1 - kLaneBits);
                    continue;
                }
            }
            round(r, std::false_type{});
            if (r + kLanes == span) break;
            first = ReversedIncrement(first, rest - 1 - kLaneBits);
        }
    }
    // Whether ReversedQuads reads its inputs on aligned vectors, columns
    // r + 2 .. r + 5, where they start 16 bytes past a 32-byte boundary.
    WAVEFFT_FORCE static bool InputsSkewed(const T* in_re, const T* in_im, unsigned split, std::size_t span) {
        return !kNarrow && split == 1 && span >= std::size_t{2} * kLanes &&
               Skewed(in_re, in_im != nullptr ? in_im : in_re);
    }
    // Where the quads at the end of a rotated array begin, for PlaceOf; null
    // for an array in its own order.
    struct QuadEnd {
        T* from;
        T* w;  // the working start
        std::size_t shift, n;
    };
    WAVEFFT_FORCE static QuadEnd EndOf(T* w, std::size_t n, std::size_t shift) {
        return shift != 0 ? QuadEnd{w + n - RegionOf(shift), w, shift, n} : QuadEnd{nullptr, nullptr, 0, 0};
    }
    // Register k of x holds element k of quad q[l] + add in lane l: transposed,
    // each quad is stored whole at out + 4 (q[l] + add), but those from
    // end->from on, which go to their places (PlaceOf).
    template <bool kFar>
    WAVEFFT_FORCE static void StoreQuadLanes(T* out, const std::size_t* q, std::size_t add, F* x,
                                             const QuadEnd* end) {
#pragma GCC unroll 4
        for (unsigned k0 = 0; k0 < 4; k0 += kLanes) {
            TransposeRe(x + k0);
#pragma GCC unroll 4
            for (unsigned l = 0; l < kLanes; ++l) {
                T* p = out + 4 * (q[l] + add) + k0;
                if constexpr (kRotates && kFar) {
                    if (end != nullptr && end->from != nullptr && p >= end->from) {
                        StoreAt(PlaceOf(end->w, std::size_t(p - end->w), end->n, end->shift, end->n), x[k0 + l]);
                        continue;
                    }
                } else if constexpr (kRotates) {
                    // Shift 2: the last quad's lanes 2 and 3 at the array's first places.
                    if (end != nullptr && p == end->from) {
                        StoreAt(Place{p, end->w - 2}, x[k0 + l]);
                        continue;
                    }
                }
                StoreRe(p, x[k0 + l]);
            }
        }
    }
    // f + 1 with its bits 0 .. top reversed.
    WAVEFFT_INLINE static constexpr std::size_t ReversedIncrement(std::size_t f, unsigned top) {
        std::size_t bit = std::size_t{1} << top;
        for (; f & bit; bit >>= 1) f ^= bit;
        return f | bit;
    }
    // Lanes 0, 1 from columns 0, 1 of a row, lanes 2, 3 from its last two
    // columns (span - 2, span - 1): the ends of skewed rows.
    struct LoadEnds {
        std::size_t span;
        WAVEFFT_FORCE F operator()(const T* p) const {
            if constexpr (kLanes == 4 && !kFloat) return V::LoadHalves(p, p + span - 2); else return LoadRe(p);
        }
    };
    // The factors of stages 1 and 2: w1, w2, w3 (real, imaginary) in lanes
    // of doubles, and for FftFloat w1 and w2 in lanes of floats as well.
    struct FirstFactors {
        R w[6];
        F units[4];
    };
    WAVEFFT_FORCE static FirstFactors FirstFactorsOf(const double* twr, const double* twi) {
        FirstFactors f{{V::Broadcast(twr[1]), V::Broadcast(twi[1]), V::Broadcast(twr[2]), V::Broadcast(twi[2]),
                        V::Broadcast(twr[3]), V::Broadcast(twi[3])},
                       {}};
        if constexpr (kFloat) {
            f.units[0] = V::BroadcastF(float(twr[1])), f.units[1] = V::BroadcastF(float(twi[1]));
            f.units[2] = V::BroadcastF(float(twr[2])), f.units[3] = V::BroadcastF(float(twi[2]));
        }
        return f;
    }
    // A butterfly of FftFloat in float operations, for the factors w1 and w2,
    // which are 1 and +0 (a test checks the table): each product is then an
    // input, a zero or a NaN, exact in float, and so is ti, so that each
    // result the steps form in double and round to float is the float
    // operation's result. The same bits as SplitButterfly, without
    // converting.
    WAVEFFT_FORCE static void UnitButterfly(F& rj, F& ij, F& rk, F& ik, F ar, F ai) {
        const F tr = V::SubF(V::MulF(ar, rk), V::MulF(ai, ik));
        const F ti = V::AddF(V::MulF(ar, ik), V::MulF(ai, rk));
        rk = V::SubF(rj, tr);
        ik = V::SubF(ij, ti);
        rj = V::AddF(rj, tr);
        ij = V::AddF(ij, ti);
    }
    // Stages 1 and 2 of the inputs at from + rev(k) * stride, k = 0 .. 3: its
    // element k of each lane's quad in register k. load(p) gives the lanes of
    // a row at p.
    template <class Load>
    WAVEFFT_FORCE static void FirstStages(const T* in_re, const T* in_im, std::size_t from, std::size_t stride,
                                          const FirstFactors& f, F* er, F* ei, Load load) {
#pragma GCC unroll 4
        for (unsigned e = 0; e < 4; ++e) {
            er[e] = load(in_re + kReversed2[e] * stride + from);
            ei[e] = in_im != nullptr ? load(in_im + kReversed2[e] * stride + from) : F{};
        }
        const R* w = f.w;
        if constexpr (kFloat) {
            UnitButterfly(er[0], ei[0], er[1], ei[1], f.units[0], f.units[1]);
            UnitButterfly(er[2], ei[2], er[3], ei[3], f.units[0], f.units[1]);
            UnitButterfly(er[0], ei[0], er[2], ei[2], f.units[2], f.units[3]);
            R ij = Widen(ei[1]), ik = Widen(ei[3]);
            SplitButterfly<true>(er[1], ij, er[3], ik, w[4], w[5]);
            ei[1] = Narrow(ij), ei[3] = Narrow(ik);
        } else {
            SplitButterfly(er[0], ei[0], er[1], ei[1], w[0], w[1]);
            SplitButterfly(er[2], ei[2], er[3], ei[3], w[0], w[1]);
            SplitButterfly<true>(er[0], ei[0], er[2], ei[2], w[2], w[3]);
            SplitButterfly<true>(er[1], ei[1], er[3], ei[3], w[4], w[5]);
        }
    }
    WAVEFFT_FORCE static void FirstStages(const T* in_re, const T* in_im, std::size_t from, std::size_t stride,
                                          const FirstFactors& f, F* er, F* ei) {
        FirstStages(in_re, in_im, from, stride, f, er, ei, LoadLanes{});
    }
    // The lanes at p, in the register of its element type.
    struct LoadLanes {
        WAVEFFT_FORCE F operator()(const T* p) const { return LoadRe(p); }
    };
    // One part of ReversedQuads in eight vector registers, for double
    // elements: the same butterflies in the order of Radix4SweepNarrow, and
    // the real results stored before the imaginary ones are made. The inputs
    // are at xr, xi (null: zeros) + k * stride, element k of output quad l at
    // out + rev(l) * ostride + k.
    WAVEFFT_FORCE static void NarrowQuads(const T* xr, const T* xi, std::size_t stride, T* out_r, T* out_i,
                                          std::size_t ostride, const R* w) {
        R tbr, tbi, tcr, tci;  // the second stage's products
        {
            R tr, ti;
            Twiddle(V::Load(xr + 3 * stride), LoadIm(xi, 3 * stride), w[0], w[1], tr, ti);
            const R x2r = V::Load(xr + stride);
            const R r3 = V::Sub(x2r, tr), r2 = V::Add(x2r, tr);
            const R x2i = LoadIm(xi, stride);
            const R i3 = V::Sub(x2i, ti), i2 = V::Add(x2i, ti);
            Twiddle(r2, i2, w[2], w[3], tbr, tbi);
            Twiddle(r3, i3, w[4], w[5], tcr, tci);
        }
        R tr, ti;
        Twiddle(V::Load(xr + 2 * stride), LoadIm(xi, 2 * stride), w[0], w[1], tr, ti);
        {
            const R x0r = V::Load(xr);
            const R r1 = V::Sub(x0r, tr), r0 = V::Add(x0r, tr);
            R o[4] = {V::Add(r0, tbr), V::Add(r1, tcr), V::Sub(r0, tbr), V::Sub(r1, tcr)};
            StoreQuads(out_r, ostride, o);
        }
        const R x0i = LoadIm(xi, 0);
        const R i1 = V::Sub(x0i, ti), i0 = V::Add(x0i, ti);
        R o[4] = {V::Add(i0, tbi), V::Add(i1, tci), V::Sub(i0, tbi), V::Sub(i1, tci)};
        StoreQuads(out_i, ostride, o);
    }
    // The imaginary inputs at p + k, or zeros when p is null.
    WAVEFFT_FORCE static R LoadIm(const T* p, std::size_t k) {
        return p != nullptr ? V::Load(p + k) : V::Broadcast(0.0);
    }
    // Lane l of x[k] holds element k of the quad at out + rev(l) * ostride:
    // transposed, each quad is stored whole.
    WAVEFFT_FORCE static void StoreQuads(T* out, std::size_t ostride, R* x) {
#pragma GCC unroll 4
        for (unsigned k0 = 0; k0 < 4; k0 += kLanes) {
            V::Transpose(x + k0);
#pragma GCC unroll 4
            for (unsigned l = 0; l < kLanes; ++l) V::Store(out + ReverseLaneIndex(l) * ostride + k0, x[k0 + l]);
        }
    }
    WAVEFFT_INLINE static constexpr unsigned ReverseLaneIndex(unsigned l) {
        unsigned r = 0;
#pragma GCC unroll 4
        for (unsigned b = 0; b < kGroupBits / 2; ++b) r |= ((l >> b) & 1u) << (kGroupBits / 2 - 1 - b);
        return r;
    }

    // The stages whose factors are in the table, 1 .. TableBits(bits), run on
    // blocks of 2^TableBits(bits) elements, which stay in the second-level
    // cache while they do; within each, stages 1 .. BlockBits(bits) run on
    // blocks of 2^BlockBits(bits), which stay in the first level. Blocks and
    // the stages after them are sized so that every later stage has a partner
    // for a pass of two: a single stage costs nearly as much as a pair.
    WAVEFFT_INLINE static constexpr unsigned TableBits(unsigned bits) {
        return bits <= kFactorTableBits ? bits
               : (bits - kFactorTableBits) % 2 == 0 ? kFactorTableBits
                                                     : kFactorTableBits - 1;
    }
    WAVEFFT_INLINE static constexpr unsigned BlockBits(unsigned bits) {
        const unsigned table_bits = TableBits(bits);
        return table_bits <= kBlockBits ? table_bits
               : (table_bits - kBlockBits) % 2 == 0 ? kBlockBits
                                                     : kBlockBits - 1;
    }

    // The bit-reversed copy and stages 1 .. TableBits(bits), block by block;
    // with a tail, into the rotated order (separate outputs only).
    [[gnu::noinline]] WAVEFFT_KERNEL static void BlockPass(const T* in_re, const T* in_im, T* re,
                                                           T* im, std::size_t n, unsigned bits,
                                                           FactorTable tw, Ahead& ahead, const Tail* tail) {
        const unsigned table_bits = TableBits(bits), block_bits = BlockBits(bits);
        const bool fused = kLanes >= 2 && kLanes <= 4 && n >= std::size_t(4) * kLanes && in_re != re && in_im != im;
        if (fused) {
            bool far = false;  // a copy of its own only where arrays can rotate
            if constexpr (kRotates) {
                far = tail != nullptr && tail->region > 4;
                if (far) ReversedQuads<true>(in_re, in_im, re, im, n, bits, tw.re, tw.im, ahead, tail);
            }
            if (!far) ReversedQuads<false>(in_re, in_im, re, im, n, bits, tw.re, tw.im, ahead, tail);
        } else {
            BitReversedCopy(std::uint32_t(n), bits, in_re, re);
            BitReversedCopy(std::uint32_t(n), bits, in_im, im);
        }
        // The last blocks end the rotated arrays; the sweep that ends the
        // transform, if it is here, puts the elements in their places.
        const bool ends = bits == table_bits;  // no wide pass follows
        Tail inner = tail != nullptr ? *tail : Tail{};
        inner.unrotates = false;
        const Tail* last_block = tail == nullptr ? nullptr : ends && block_bits == table_bits ? tail : &inner;
        const Tail* last_big = tail == nullptr ? nullptr : ends ? tail : &inner;
        const std::size_t size = std::size_t{1} << block_bits, big = std::size_t{1} << table_bits;
        for (std::size_t c = 0; c < n; c += big) {
            T *cr = re + c, *ci = im + c;
            const bool last = c + big == n;
            for (std::size_t b = 0; b < big; b += size) {
                BlockStages(cr + b, ci + b, block_bits, tw, fused, last && b + size == big ? last_block : nullptr);
            }
            if (table_bits > block_bits) {
                TableSweeps(cr, ci, big, block_bits, table_bits, tw, last ? last_big : nullptr);
            }
        }
    }

    // Stages first .. bits (an even number of them), over the whole arrays, two
    // at a time, their factors made by the recurrences in chunks. The factors
    // of positions h .. 2h - 1 of the second stage of a pair need its
    // recurrence run h steps ahead: `ahead`, still `left` steps short.
    // With a tail, on the rotated arrays, in a copy of its own.
    WAVEFFT_FORCE static void WidePass(T* re, T* im, std::size_t n, unsigned first, unsigned bits, bool inverse,
                                       const Ahead& ahead, const Tail* tail) {
        if constexpr (kRotates) {
            if (tail != nullptr) return WidePassWith<true>(re, im, n, first, bits, inverse, ahead, tail);
        }
        WidePassWith<false>(re, im, n, first, bits, inverse, ahead, nullptr);
    }
    template <bool kTail>
    [[gnu::noinline]] WAVEFFT_KERNEL static void WidePassWith(T* re, T* im, std::size_t n, unsigned first,
                                                              unsigned bits, bool inverse, const Ahead& ahead,
                                                              const Tail* const tail_given) {
        const Tail* const tail = kTail ? tail_given : nullptr;
        // The factors of a, b and c, one after another, the imaginary parts
        // at a constant distance from the real ones (one pointer for both).
        alignas(32) double f[2][3 * kChunk];
        double *fr = f[0], *fi = f[1];
        for (unsigned stage = first; stage < bits; stage += 2) {
            const std::size_t h = std::size_t{1} << (stage - 1);
            Rec a = Rec::From(Recurrence::Start(stage, inverse));
            Rec b = Rec::From(Recurrence::Start(stage + 1, inverse));
            const unsigned pair = (stage - first) / 2;
            Rec c = ahead.rec[pair];
            c.Skip(ahead.left[pair]);
            const bool unrotates = kRotates && tail != nullptr && tail->unrotates && stage + 1 == bits;
            const bool far = unrotates && tail->region > 4;
            Heads<false> heads;  // saved where the last pair unrotates
            Heads<true> far_heads;
            if (far) {
                SaveHeads<4>(far_heads, re, im, h, *tail);
            } else if (unrotates) {
                SaveHeads<4>(heads, re, im, h, *tail);
            }
            for (std::size_t m0 = 0; m0 < h; m0 += kChunk) {  // h >= 2^11: whole chunks
                for (std::uint32_t m = 0; m < kChunk; ++m) {
                    a.Next(fr[m], fi[m]);
                    b.Next(fr[kChunk + m], fi[kChunk + m]);
                    c.Next(fr[2 * kChunk + m], fi[2 * kChunk + m]);
                }
                if (far) {
                    FinalSweep<4>(re, im, h, m0, kChunk, fr, fi, kChunk, *tail, far_heads);
                } else if (unrotates) {
                    FinalSweep<4>(re, im, h, m0, kChunk, fr, fi, kChunk, *tail, heads);
                } else {
                    Sweep4(re, im, n, h, m0, kChunk, fr, fi, kChunk, tail);
                }
            }
        }
    }

    // Which of the separate output arrays the passes take in the rotated
    // order, and how far. In a sweep the units go along rows of the real and
    // the imaginary array, at the same positions in both; where the rows are
    // a multiple of 4 KiB apart (from 512 doubles), all of them lie in the
    // same sets of the 8-way first-level cache, and if the imaginary array
    // starts less than kApart bytes from the real one's place in a page, the
    // rows of both share the sets. From 2^12 points on, where that costs
    // more than taking the end of a rotated array apart, the imaginary array
    // is then taken rotated kAim bytes past the real one.
    WAVEFFT_FORCE static Tail Rotation(const T* in_re, const T* in_im, T* re, T* im, std::size_t n, bool inverse) {
        Tail t{};
        const bool separate = kRotates && in_re != re && in_im != im;
        if (!separate) return t;
        // Each array alone: Skewed asks it of both arrays it is given. (Asked of
        // one pointer, clang-tidy's analyzer read the choice as a null check.)
        if (Skewed(re, re)) t.re = re, t.shift_re = 2;
        if (Skewed(im, im)) t.im = im, t.shift_im = 2;
        if (n >= kApartFrom) {
            const std::size_t apart = (reinterpret_cast<std::uintptr_t>(im + t.shift_im) -
                                       reinterpret_cast<std::uintptr_t>(re + t.shift_re)) % 4096;
            if (apart < kApart || apart > 4096 - kApart) {
                t.im = im;
                t.shift_im += (kAim - apart) % 4096 / sizeof(T) / 4 * 4;  // whole vectors
            }
        }
        t.n = n;
        const std::size_t region_re = RegionOf(t.shift_re), region_im = RegionOf(t.shift_im);
        t.region = region_re > region_im ? region_re : region_im;
        t.unrotates = !inverse;
        return t;
    }
    // Whether both arrays start 16 bytes past a 32-byte boundary: only for
    // 256-bit lanes of doubles, whose every access would then straddle one.
    WAVEFFT_FORCE static bool Skewed(const T* re, const T* im) {
        if constexpr (kLanes == 4 && !kFloat) {
            return reinterpret_cast<std::uintptr_t>(re) % 32 == 16 && reinterpret_cast<std::uintptr_t>(im) % 32 == 16;
        } else {
            return false;
        }
    }

    WAVEFFT_FORCE static void Sweep4(T* re, T* im, std::size_t count, std::size_t h, std::size_t m0,
                                     std::size_t mcount, const double* fr, const double* fi, std::size_t step,
                                     const Tail* tail) {
        if constexpr (kNarrow) {
            Radix4SweepNarrow(re, im, count, h, m0, mcount, fr, fi, step);
        } else {
            Radix4Sweep(re, im, count, h, m0, mcount, fr, fi, step, tail);
        }
    }

    // The whole transform of 2^kBits points (kBits <= kSmallTransformBits) in
    // registers, unrolled: the copy's positions and the factors' places in
    // the table are constants. All inputs are read before the first output is
    // written, so any placement is safe.
    template <unsigned kN, unsigned... kStage>
    WAVEFFT_FORCE static void SmallStages(double* xr, double* xi, FactorTable tw,
                                          std::integer_sequence<unsigned, kStage...>) {
        (SmallStage<kN, 1u << kStage>(xr, xi, tw), ...);
    }
    template <unsigned kN, unsigned kHalf>
    WAVEFFT_FORCE static void SmallStage(double* xr, double* xi, FactorTable tw) {
        using S = Stages<ScalarOps, T>;
#pragma GCC unroll 8
        for (unsigned b = 0; b < kN; b += 2 * kHalf) {
#pragma GCC unroll 8
            for (unsigned m = 0; m < kHalf; ++m) {
                S::Butterfly(xr[b + m], xi[b + m], xr[b + m + kHalf], xi[b + m + kHalf], tw.re[kHalf + m],
                             tw.im[kHalf + m]);
            }
        }
    }
    template <unsigned kBits>
    [[gnu::noinline]] WAVEFFT_KERNEL static void Small(const T* in_re, const T* in_im, T* re, T* im,
                                                       FactorTable tw, bool inverse) {
        constexpr unsigned n = 1u << kBits;
        double xr[n], xi[n];
#pragma GCC unroll 8
        for (unsigned i = 0; i < n; ++i) {
            unsigned j = 0;
            for (unsigned b = 0; b < kBits; ++b) j |= ((i >> b) & 1u) << (kBits - 1 - b);
            xr[j] = double(in_re[i]);
            xi[j] = in_im != nullptr ? double(in_im[i]) : 0.0;
        }
        SmallStages<n>(xr, xi, tw, std::make_integer_sequence<unsigned, kBits>{});
        const double factor = inverse ? 1.0 / double(n) : 1.0;  // exact, and 1.0 changes nothing
#pragma GCC unroll 8
        for (unsigned i = 0; i < n; ++i) {
            re[i] = T(xr[i] * factor);
            im[i] = T(xi[i] * factor);
        }
    }

    // The inverse's scaling, a multiplication by 1/N; with a tail, it also
    // puts every element of a rotated array in its own place.
    WAVEFFT_KERNEL static void Scale(T* re, T* im, std::size_t n, const Tail* tail) {
        ScaleArray(re, n, tail != nullptr ? tail->shift_re : 0);
        ScaleArray(im, n, tail != nullptr ? tail->shift_im : 0);
    }
    // Element e from p + shift + e (e < n - shift), the last ones from p[0]
    // on.
    WAVEFFT_FORCE static void ScaleArray(T* p, std::size_t n, std::size_t shift) {
        const double factor = 1.0 / double(n);  // exact: n is a power of two
        const R f = V::Broadcast(factor);
        if constexpr (kRotates) {
            // Shifted by 2: element e from p + 2 + e, on the same 32-byte
            // boundaries. Going up, each aligned vector is made of the two it
            // overlaps before either is stored.
            if (shift == 2) {
                const R last = V::Mul(V::LoadHalves(p, p), f);  // elements n - 2, n - 1 (twice)
                R from = V::Load(p + 2);  // elements 0 .. 3
                V::StoreLow(p, V::Mul(from, f));
                for (std::size_t i = 2; i + 8 <= n; i += 4) {
                    const R next = V::Load(p + i + 4);  // elements i + 2 .. i + 5
                    V::Store(p + i, V::Mul(V::Join(from, next), f));
                    from = next;
                }
                // Elements n - 6 .. n - 3 are the upper half of `from` and the
                // lower half of the vector at p + n - 2, which lies outside
                // but for them.
                V::Store(p + n - 6, V::Mul(V::Join(from, V::LoadHalves(p + n - 2, p + n - 2)), f));
                V::StoreLow(p + n - 2, last);
                return;
            }
            // Further: the last `shift` elements saved first; going up, each
            // store is `shift` places below its elements and so overwrites
            // only elements moved already.
            if (shift > 2) {
                alignas(32) T head[kMaxShift];
                for (std::size_t j = 0; j < shift; ++j) head[j] = p[j];
                std::size_t i = 0;
                for (; i + shift + kLanes <= n; i += kLanes) V::Store(p + i, V::Mul(V::Load(p + i + shift), f));
                for (; i + shift < n; ++i) p[i] = T(double(p[i + shift]) * factor);
                for (std::size_t j = 0; j < shift; ++j) p[n - shift + j] = T(double(head[j]) * factor);
                return;
            }
        }
        std::size_t i = 0;
        if (n >= kLanes) {
            for (; i < n; i += kLanes) V::Store(p + i, V::Mul(V::Load(p + i), f));
        }
        for (; i < n; ++i) p[i] = T(double(p[i]) * factor);
    }

    // Transforms of 16 to 256 points with separate outputs: the same passes,
    // compiled once per size, so that every loop count, offset and factor's
    // place in the table is a constant. At these sizes the passes' general
    // bookkeeping costs as much as their butterflies, or a good part of it.
    static constexpr unsigned kFixedBits = 8;
    static constexpr bool kFixed = kLanes >= 2;  // the fused first pass needs lanes
    template <unsigned kBits>
    [[gnu::noinline]] WAVEFFT_KERNEL static void Fixed(const T* in_re, const T* in_im, T* re, T* im,
                                                       bool inverse) {
        constexpr std::size_t n = std::size_t{1} << kBits;
        const FactorTable tw = FactorsFor(inverse);
        Ahead ahead;  // none: the table has every factor
        ahead.count = 0;
        // Rotated outputs (see Tail) from 128 points on: below, taking the
        // last vector apart costs more than the straddling it saves.
        if constexpr (kRotates && kBits >= 7) {
            const Tail tail = Rotation(in_re, in_im, re, im, n, inverse);
            // Below kApartFrom no shift is more than 2; told so, the compiler
            // drops the handling of the further ones from these kernels.
            static_assert(n < kApartFrom);
            if (tail.region > 4) __builtin_unreachable();
            if (tail.Any()) {
                T *wre = Start(re, tail.shift_re), *wim = Start(im, tail.shift_im);
                ReversedQuads<false>(in_re, in_im, wre, wim, n, kBits, tw.re, tw.im, ahead, &tail);
                SweepStages(wre, wim, n, kQuadBits, kBits, tw, &tail);
                if (inverse) Scale(re, im, n, &tail);
                return;
            }
        }
        ReversedQuads<false>(in_re, in_im, re, im, n, kBits, tw.re, tw.im, ahead, nullptr);
        SweepStages(re, im, n, kQuadBits, kBits, tw);
        if (inverse) Scale(re, im, n, nullptr);
    }

    // The transform of n = 2^bits points, bits <= kSmallTransformBits.
    WAVEFFT_KERNEL static void RunSmall(unsigned bits, bool inverse, const T* in_re, const T* in_im,
                                        T* re, T* im) {
        const FactorTable tw = FactorsFor(inverse);
        if (bits == 1) return Small<1>(in_re, in_im, re, im, tw, inverse);
        if (bits == 2) return Small<2>(in_re, in_im, re, im, tw, inverse);
        return Small<3>(in_re, in_im, re, im, tw, inverse);
    }

    // The bit-reversed copy of in_re, in_im (in_im may be null) into re, im of
    // n = 2^bits elements, every stage, then the inverse's scaling; n is at
    // least 16 (smaller transforms go to RunSmall), so that the first pass has
    // a whole group of lanes^2 elements, or the quads of four lanes.
    WAVEFFT_KERNEL static void Run(std::size_t n, unsigned bits, bool inverse, const T* in_re,
                                   const T* in_im, T* re, T* im) {
        if constexpr (kFixed) {
            if (bits <= kFixedBits && in_re != re && in_im != im) {
                if (bits == 4) return Fixed<4>(in_re, in_im, re, im, inverse);
                if (bits == 5) return Fixed<5>(in_re, in_im, re, im, inverse);
                if (bits == 6) return Fixed<6>(in_re, in_im, re, im, inverse);
                if (bits == 7) return Fixed<7>(in_re, in_im, re, im, inverse);
                return Fixed<8>(in_re, in_im, re, im, inverse);
            }
        }
        const unsigned table_bits = TableBits(bits);
        Ahead ahead;  // the entries below count; the others are never read
        ahead.count = 0;
        for (unsigned stage = table_bits + 1; stage < bits; stage += 2, ++ahead.count) {
            ahead.rec[ahead.count] = Rec::From(Recurrence::Start(stage + 1, inverse));
            ahead.left[ahead.count] = std::uint32_t{1} << (stage - 1);
        }
        // Separate skewed outputs: the passes take them in the rotated order.
        const Tail tail = Rotation(in_re, in_im, re, im, n, inverse);
        const Tail* ends = tail.Any() ? &tail : nullptr;
        T *wre = Start(re, tail.shift_re), *wim = Start(im, tail.shift_im);
        BlockPass(in_re, in_im, wre, wim, n, bits, FactorsFor(inverse), ahead, ends);
        if (bits > table_bits) WidePass(wre, wim, n, table_bits + 1, bits, inverse, ahead, ends);
        if (inverse) Scale(re, im, n, ends);
    }
};

}  // namespace
}  // namespace wavefft
