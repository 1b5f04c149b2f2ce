// The bottom layer of the butterfly stages (stages.h): the lanes of one
// instruction set (V, see simd.h) for the element type T, and what every pass
// is made of: the butterflies, with the roundings of T, and for FftFloat
// their split forms (real parts in lanes of floats); loads and stores of
// rows of lanes; Group, stages 1 .. kGroupBits of lanes^2 elements in
// registers; and the row units, one or two stages on the lanes of two or four
// rows. It uses simd.h alone; every other layer is built on it.
#pragma once

#include <cstddef>
#include <type_traits>

#include "simd.h"

#ifndef WAVEFFT_KERNEL
#error "define WAVEFFT_KERNEL before including stages.h or the headers under it"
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
struct Butterflies {
    using Ops = V;
    using R = typename V::Reg;
    static constexpr unsigned kLanes = V::kLanes;
    // The wider lanes of the copy of the stages compiled for them: its source
    // file names them in WAVEFFT_WIDE_LANES (stages_avx512.cpp). There the
    // sweeps run every unit whose positions fill them on these, the same
    // operations on each position; elsewhere Wide is these lanes themselves.
#ifdef WAVEFFT_WIDE_LANES
    using Wide = Butterflies<WAVEFFT_WIDE_LANES, T>;
#else
    using Wide = Butterflies;
#endif
    // Stages 1 .. kGroupBits run in registers on groups of lanes^2 elements.
    static constexpr unsigned kGroupBits = kLanes == 4 ? 4 : kLanes == 2 ? 2 : 0;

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
    // to them (the ...Narrow kernels of sweeps.h and first_pass.h).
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

    // The product term of a butterfly: tr = ar*rk - ai*ik, ti = ar*ik + ai*rk.
    WAVEFFT_FORCE static void Twiddle(R rk, R ik, R ar, R ai, R& tr, R& ti) {
        tr = V::Sub(V::Mul(ar, rk), V::Mul(ai, ik));
        ti = V::Add(V::Mul(ar, ik), V::Mul(ai, rk));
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
        // Transposed, register q holds the elements l*lanes + q.
        V::Transpose(xr);
        V::Transpose(xi);
        GroupStages<true>(xr, xi, twr, twi);
        StoreRows(re, xr);
        StoreRows(im, xi);
    }
    // The stages of Group on its registers, transposed: register q holds the
    // elements l*lanes + q, and in order again at the end, register v the
    // elements v*lanes + c. kStored: the last stage's results go straight
    // to a store, which rounds them anyway.
    template <bool kStored>
    WAVEFFT_FORCE static void GroupStages(R* xr, R* xi, const double* twr, const double* twi) {
        // A stage of half h < lanes pairs registers q and q + h, one factor
        // for all lanes.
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
                Butterfly<kStored>(xr[v], xi[v], xr[v + d], xi[v + d], V::Load(twr + m), V::Load(twi + m));
            }
        }
    }

    // The rows of a unit: row k at base + k h (or each anywhere: PlacedRows in
    // rotation.h).
    template <class P>
    struct Rows {
        P base;
        std::size_t h;
        WAVEFFT_FORCE P operator[](unsigned k) const { return base + k * h; }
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
    // Two stages of the four rows x[0] .. x[3] in registers: pairs 0-1 and 2-3
    // with factor j = 0, then 0-2 with j = 1 and 1-3 with j = 2, factor j's
    // parts given by wr(j), wi(j) at each use (a load where the registers are
    // all taken, a register where the factor is in one).
    template <class WR, class WI>
    WAVEFFT_FORCE static void FourRowStages(R* xr, R* xi, WR wr, WI wi) {
        Butterfly(xr[0], xi[0], xr[1], xi[1], wr(0), wi(0));
        Butterfly(xr[2], xi[2], xr[3], xi[3], wr(0), wi(0));
        Butterfly(xr[0], xi[0], xr[2], xi[2], wr(1), wi(1));
        Butterfly(xr[1], xi[1], xr[3], xi[3], wr(2), wi(2));
    }
    // The stages of half h, 2h and 4h together on eight rows h apart (double
    // elements): the first pairs 0-1, 2-3, 4-5, 6-7 with its factor a of
    // position m, the second 0-2 and 4-6 with b of m, 1-3 and 5-7 with b of
    // m + h, the third k-(k + 4) with c of m + k h. The factors are at wr,
    // wi + j step: a (j = 0), b (1, 2), c (3 .. 6). Rows 4 .. 7 go through
    // the first two stages first, then rows 0 .. 3; each result of the third
    // is stored as soon as it is final.
    template <class RR, class RI, class SR, class SI>
    WAVEFFT_FORCE static void Radix8Rows(RR r, RI i, SR sr, SI si, const double* wr, const double* wi,
                                         std::size_t step) {
        R xr[8], xi[8];
        const auto quarter = [&](unsigned o) WAVEFFT_FORCE_LAMBDA {  // rows o .. o + 3, stages 1 and 2
#pragma GCC unroll 4
            for (unsigned k = 0; k < 4; ++k) xr[o + k] = V::Load(r[o + k]), xi[o + k] = V::Load(i[o + k]);
            FourRowStages(
                xr + o, xi + o, [&](unsigned j) WAVEFFT_FORCE_LAMBDA { return V::Load(wr + j * step); },
                [&](unsigned j) WAVEFFT_FORCE_LAMBDA { return V::Load(wi + j * step); });
        };
        quarter(4);
        quarter(0);
#pragma GCC unroll 4
        for (unsigned k = 0; k < 4; ++k) {
            const std::size_t c = (3 + k) * step;
            Butterfly<true>(xr[k], xi[k], xr[k + 4], xi[k + 4], V::Load(wr + c), V::Load(wi + c));
            V::Store(sr[k], xr[k]);
            V::Store(si[k], xi[k]);
            V::Store(sr[k + 4], xr[k + 4]);
            V::Store(si[k + 4], xi[k + 4]);
        }
    }
};

}  // namespace
}  // namespace wavefft
