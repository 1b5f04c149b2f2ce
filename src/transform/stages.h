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
// - transforms of 16 to 64 points run the same passes compiled for their size;
// - on arrays of doubles 16 bytes past a 32-byte boundary, the first pass and
//   the wide passes move their vectors onto the boundaries and take the ends
//   of the rows apart;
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
    struct Ahead {
        Recurrence rec[kMaxPairs];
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

    // The stage of half h (h >= lanes) on every block of 2h in [0, count), for
    // the positions m0 .. m0 + mcount - 1 of each block, whose factors are
    // wr[0 ..], wi[0 ..].
    WAVEFFT_FORCE static void Radix2Sweep(T* re, T* im, std::size_t count, std::size_t h,
                                           std::size_t m0, std::size_t mcount, const double* wr,
                                           const double* wi) {
        for (std::size_t b = m0; b < count; b += 2 * h) {
            T *r0 = re + b, *i0 = im + b, *r1 = r0 + h, *i1 = i0 + h;
            for (std::size_t c = 0; c < mcount; c += kLanes) {
                F xr0 = LoadRe(r0 + c), xr1 = LoadRe(r1 + c);
                R xi0 = V::Load(i0 + c), xi1 = V::Load(i1 + c);
                SplitButterfly<true>(xr0, xi0, xr1, xi1, V::Load(wr + c), V::Load(wi + c));
                StoreRe(r0 + c, xr0);
                V::Store(i0 + c, xi0);
                StoreRe(r1 + c, xr1);
                V::Store(i1 + c, xi1);
            }
        }
    }

    // The paired sweeps' walk: unit(r, i, wr, wi) for the lanes at positions
    // m0 + c of each block of 4h in [0, count), their factors at fr + c, fi + c.
    template <class Unit>
    WAVEFFT_FORCE static void ForEachQuadRow(T* re, T* im, std::size_t count, std::size_t h, std::size_t m0,
                                             std::size_t mcount, const double* fr, const double* fi, Unit unit) {
        for (std::size_t b = m0; b < count; b += 4 * h) {
            T *r = re + b, *i = im + b;
            const double *wr = fr, *wi = fi;
            for (std::size_t c = 0; c < mcount; c += kLanes, r += kLanes, i += kLanes, wr += kLanes, wi += kLanes) {
                unit(r, i, wr, wi);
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
                                          const double* fi, std::size_t step) {
        const auto unit = [=](T* r, T* i, const double* wr, const double* wi) WAVEFFT_FORCE_LAMBDA {
            const R war = V::Load(wr), wai = V::Load(wi);
            F xr2 = LoadRe(r + 2 * h), xr3 = LoadRe(r + 3 * h);
            R xi2 = V::Load(i + 2 * h), xi3 = V::Load(i + 3 * h);
            SplitButterfly(xr2, xi2, xr3, xi3, war, wai);
            F xr0 = LoadRe(r), xr1 = LoadRe(r + h);
            R xi0 = V::Load(i), xi1 = V::Load(i + h);
            SplitButterfly(xr0, xi0, xr1, xi1, war, wai);
            SplitButterfly<true>(xr0, xi0, xr2, xi2, V::Load(wr + step), V::Load(wi + step));
            StoreRe(r, xr0);
            V::Store(i, xi0);
            StoreRe(r + 2 * h, xr2);
            V::Store(i + 2 * h, xi2);
            SplitButterfly<true>(xr1, xi1, xr3, xi3, V::Load(wr + 2 * step), V::Load(wi + 2 * step));
            StoreRe(r + h, xr1);
            V::Store(i + h, xi1);
            StoreRe(r + 3 * h, xr3);
            V::Store(i + 3 * h, xi3);
        };
        ForEachQuadRow(re, im, count, h, m0, mcount, fr, fi, unit);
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
        const auto unit = [=](T* r, T* i, const double* wr, const double* wi) WAVEFFT_FORCE_LAMBDA {
            R tbr, tbi, tcr, tci;  // the second stage's products
            {
                R tr, ti;
                Twiddle(V::Load(r + 3 * h), V::Load(i + 3 * h), V::Load(wr), V::Load(wi), tr, ti);
                const R x2r = V::Load(r + 2 * h);
                const R r3 = V::Sub(x2r, tr), r2 = V::Add(x2r, tr);
                const R x2i = V::Load(i + 2 * h);
                const R i3 = V::Sub(x2i, ti), i2 = V::Add(x2i, ti);
                Twiddle(r2, i2, V::Load(wr + step), V::Load(wi + step), tbr, tbi);
                Twiddle(r3, i3, V::Load(wr + 2 * step), V::Load(wi + 2 * step), tcr, tci);
            }
            R tr, ti;
            Twiddle(V::Load(r + h), V::Load(i + h), V::Load(wr), V::Load(wi), tr, ti);
            const R x0r = V::Load(r);
            const R r1 = V::Sub(x0r, tr), r0 = V::Add(x0r, tr);
            V::Store(r + 2 * h, V::Sub(r0, tbr));
            V::Store(r, V::Add(r0, tbr));
            const R x0i = V::Load(i);
            const R i1 = V::Sub(x0i, ti), i0 = V::Add(x0i, ti);
            V::Store(i + 2 * h, V::Sub(i0, tbi));
            V::Store(i, V::Add(i0, tbi));
            V::Store(r + 3 * h, V::Sub(r1, tcr));
            V::Store(r + h, V::Add(r1, tcr));
            V::Store(i + 3 * h, V::Sub(i1, tci));
            V::Store(i + h, V::Add(i1, tci));
        };
        ForEachQuadRow(re, im, count, h, m0, mcount, fr, fi, unit);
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
    [[gnu::noinline]] WAVEFFT_KERNEL static void TableSweeps(T* re, T* im, std::size_t count,
                                                             unsigned from, unsigned to, FactorTable tw) {
        SweepStages(re, im, count, from, to, tw);
    }
    WAVEFFT_FORCE static void SweepStages(T* re, T* im, std::size_t count, unsigned from, unsigned to,
                                          FactorTable tw) {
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
        for (; done + 2 <= to; done += 2) {
            if constexpr (kPairCopies) {
                if (TablePairAt(done, re, im, count, tw)) continue;
            }
            const std::size_t h = std::size_t{1} << done;
            Radix4Sweep(re, im, count, h, 0, h, tw.re + h, tw.im + h, h);
        }
        if (done < to) {
            const std::size_t h = std::size_t{1} << done;
            Radix2Sweep(re, im, count, h, 0, h, tw.re + h, tw.im + h);
        }
    }

    // Stages 1 .. bits (bits <= kBlockBits) of the block of 2^bits at re, im;
    // from stage 3 on when the quads are done already.
    WAVEFFT_FORCE static void BlockStages(T* re, T* im, unsigned bits, FactorTable tw, bool quads_done) {
        const std::size_t size = std::size_t{1} << bits;
        unsigned done = kQuadBits;
        if (!quads_done) {
            for (std::size_t g = 0; g < size; g += std::size_t(kLanes) * kLanes) Group(re + g, im + g, tw.re, tw.im);
            done = kGroupBits;
        }
        TableSweeps(re, im, size, done, bits, tw);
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
    // their steps.
    WAVEFFT_FORCE static void ReversedQuads(const T* in_re, const T* in_im, T* re, T* im,
                                             std::size_t n, unsigned bits, const double* twr,
                                             const double* twi, Ahead& ahead) {
        constexpr unsigned kLaneBits = kGroupBits / 2;
        const unsigned rest = bits - kQuadBits;       // bits of a quad's number
        const std::size_t stride = n >> kQuadBits;
        // The four factors of stages 1 and 2, the same for all lanes.
        const R w1r = V::Broadcast(twr[1]), w1i = V::Broadcast(twi[1]);
        const R w2r = V::Broadcast(twr[2]), w2i = V::Broadcast(twi[2]);
        const R w3r = V::Broadcast(twr[3]), w3i = V::Broadcast(twi[3]);
        const R w[6] = {w1r, w1i, w2r, w2i, w3r, w3i};
        // Quads q .. q + 2^split - 1 fill one cache line: they come from r,
        // r + span, ... (the reversed low bits of q are r's top bits) and are
        // made one after another, so that each line is written whole at once
        // rather than in parts far apart in time, each needing it anew.
        constexpr unsigned kLineBits = sizeof(T) == 4 ? 2 : 1;  // 64-byte line: 2 or 4 quads
        const unsigned split = rest - kLaneBits < kLineBits ? rest - kLaneBits : kLineBits;
        const std::size_t span = stride >> split;
        std::size_t first = 0;  // BitReversedIndex(r, rest), kept up by a reversed increment
        // Output arrays 16 bytes past a 32-byte boundary (skew 1): two quads
        // per lane at once, stored on aligned vectors (see WidePass); the
        // inputs too (skew 2): read on aligned vectors as well.
        const unsigned skew = QuadSkew(in_re, in_im, re, im, split, span);
        const std::size_t rounds = span / kLanes;
        std::uint32_t steps[kMaxPairs] = {};  // per round
        for (unsigned p = 0; p < ahead.count; ++p) steps[p] = std::uint32_t((ahead.left[p] + rounds - 1) / rounds);
        for (std::size_t r = 0; r < span; r += kLanes) {
            for (unsigned p = 0; p < ahead.count; ++p) {
                const std::uint32_t k = ahead.left[p] < steps[p] ? ahead.left[p] : steps[p];
                ahead.rec[p].Skip(k);
                ahead.left[p] -= k;
            }
            if (skew != 0) {
                // Quads q and q + 1 of each lane, from columns r and r + span,
                // as the aligned vector of their middle four elements and the
                // two halves around it.
                F er0[4], er1[4];
                R ei0[4], ei1[4];
                std::size_t q[4];  // lane l's quad q
                if (skew == 2) {
                    // Inputs skewed too: the lanes take columns r + 2 .. r + 5,
                    // whose last two open the next round's quads; the last
                    // round takes columns 0, 1, span - 2 and span - 1.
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
                        FirstStages(in_re, in_im, 0, stride, w, er0, ei0, ends, ends);
                        FirstStages(in_re, in_im, span, stride, w, er1, ei1, ends, ends);
                    } else {
                        FirstStages(in_re, in_im, r + 2, stride, w, er0, ei0);
                        FirstStages(in_re, in_im, r + 2 + span, stride, w, er1, ei1);
                    }
                } else {
#pragma GCC unroll 4
                    for (unsigned l = 0; l < 4; ++l) {
                        q[l] = first + (std::size_t{ReverseLaneIndex(l)} << (rest - kLaneBits));
                    }
                    FirstStages(in_re, in_im, r, stride, w, er0, ei0);
                    FirstStages(in_re, in_im, r + span, stride, w, er1, ei1);
                }
                SkewedQuadPairs(re, q, er0, er1);
                SkewedQuadPairs(im, q, ei0, ei1);
            } else
#pragma GCC unroll 4
            for (unsigned part = 0; part < (1u << kLineBits); ++part) {
                if (part >> split) break;  // fewer parts at small sizes
                // r + rev(part) * span, rev over `split` bits, holds quad first + part.
                const std::size_t from = r + (kReversed2[part] >> (kQuadBits - split)) * span;
                if constexpr (kNarrow) {
                    const std::size_t q = first + part;
                    NarrowQuads(in_re + from, in_im != nullptr ? in_im + from : nullptr, stride, re + 4 * q,
                                im + 4 * q, std::size_t{4} << (rest - kLaneBits), w);
                    continue;
                }
                F er[4];
                R ei[4];
                FirstStages(in_re, in_im, from, stride, w, er, ei);
                // Quad rev(from + l) = first + part + rev(l) * 2^(rest - lane bits).
#pragma GCC unroll 4
                for (unsigned k0 = 0; k0 < 4; k0 += kLanes) {
                    TransposeRe(er + k0);
                    V::Transpose(ei + k0);
#pragma GCC unroll 4
                    for (unsigned l = 0; l < kLanes; ++l) {
                        const std::size_t q =
                            first + part + (std::size_t{ReverseLaneIndex(l)} << (rest - kLaneBits));
                        StoreRe(re + 4 * q + k0, er[k0 + l]);
                        V::Store(im + 4 * q + k0, ei[k0 + l]);
                    }
                }
            }
            if (r + kLanes == span) break;
            first = ReversedIncrement(first, rest - 1 - kLaneBits);
        }
    }
    // 0, or 1 where ReversedQuads stores skewed quads, 2 where it also reads
    // skewed inputs.
    WAVEFFT_FORCE static unsigned QuadSkew(const T* in_re, const T* in_im, const T* re, const T* im, unsigned split,
                                           std::size_t span) {
        if (kNarrow || split != 1 || !Skewed(re, im)) return 0;
        return span >= std::size_t{2} * kLanes && Skewed(in_re, in_im != nullptr ? in_im : in_re) ? 2 : 1;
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
        WAVEFFT_FORCE R operator()(const T* p) const {
            if constexpr (kLanes == 4 && !kFloat) return V::LoadHalves(p, p + span - 2); else return V::Load(p);
        }
    };
    // Stages 1 and 2 of the inputs at from + rev(k) * stride, k = 0 .. 3: its
    // element k of each lane's quad in register k. load_re(p) and load_im(p)
    // give the lanes of a row at p.
    template <class LoadReal, class LoadImag>
    WAVEFFT_FORCE static void FirstStages(const T* in_re, const T* in_im, std::size_t from, std::size_t stride,
                                          const R* w, F* er, R* ei, LoadReal load_re, LoadImag load_im) {
#pragma GCC unroll 4
        for (unsigned e = 0; e < 4; ++e) {
            er[e] = load_re(in_re + kReversed2[e] * stride + from);
            ei[e] = in_im != nullptr ? load_im(in_im + kReversed2[e] * stride + from) : V::Broadcast(0.0);
        }
        SplitButterfly(er[0], ei[0], er[1], ei[1], w[0], w[1]);
        SplitButterfly(er[2], ei[2], er[3], ei[3], w[0], w[1]);
        SplitButterfly<true>(er[0], ei[0], er[2], ei[2], w[2], w[3]);
        SplitButterfly<true>(er[1], ei[1], er[3], ei[3], w[4], w[5]);
    }
    WAVEFFT_FORCE static void FirstStages(const T* in_re, const T* in_im, std::size_t from, std::size_t stride,
                                          const R* w, F* er, R* ei) {
        FirstStages(in_re, in_im, from, stride, w, er, ei, LoadLanes<true>{}, LoadLanes<false>{});
    }
    // The lanes at p, into the real parts' register or the imaginary parts'.
    template <bool kReal>
    struct LoadLanes {
        WAVEFFT_FORCE auto operator()(const T* p) const {
            if constexpr (kReal) return LoadRe(p); else return V::Load(p);
        }
    };
    // Register k of p0 and p1 holds element k of quads q[l] and q[l] + 1 of
    // each lane l, at out + 4 q[l], 16 bytes past a 32-byte boundary:
    // elements 2 .. 5 from there make one aligned vector (a
    // transpose of p0[2], p0[3], p1[0], p1[1]), elements 0, 1 and 6, 7 the
    // halves before and after it.
    template <class X>  // R; F only where this is never called
    WAVEFFT_FORCE static void SkewedQuadPairs(T* out, const std::size_t* q, const X* p0, const X* p1) {
        if constexpr (kLanes == 4 && !kFloat) {
            T* at[4];
#pragma GCC unroll 4
            for (unsigned l = 0; l < 4; ++l) at[l] = out + 4 * q[l];
            R mid[4] = {p0[2], p0[3], p1[0], p1[1]};
            V::Transpose(mid);
#pragma GCC unroll 4
            for (unsigned l = 0; l < 4; ++l) V::Store(at[l] + 2, mid[l]);
            // Lanes 0 and 2 of an unpacked pair in its low and high halves,
            // lanes 1 and 3 in the other.
            const R left02 = V::UnpackLow(p0[0], p0[1]), left13 = V::UnpackHigh(p0[0], p0[1]);
            const R right02 = V::UnpackLow(p1[2], p1[3]), right13 = V::UnpackHigh(p1[2], p1[3]);
            V::StoreLow(at[0], left02), V::StoreHigh(at[2], left02);
            V::StoreLow(at[1], left13), V::StoreHigh(at[3], left13);
            V::StoreLow(at[0] + 6, right02), V::StoreHigh(at[2] + 6, right02);
            V::StoreLow(at[1] + 6, right13), V::StoreHigh(at[3] + 6, right13);
        }
    }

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

    // The bit-reversed copy and stages 1 .. TableBits(bits), block by block.
    [[gnu::noinline]] WAVEFFT_KERNEL static void BlockPass(const T* in_re, const T* in_im, T* re,
                                                           T* im, std::size_t n, unsigned bits,
                                                           FactorTable tw, Ahead& ahead) {
        const unsigned table_bits = TableBits(bits), block_bits = BlockBits(bits);
        const bool fused = kLanes >= 2 && kLanes <= 4 && n >= std::size_t(4) * kLanes && in_re != re && in_im != im;
        if (fused) {
            ReversedQuads(in_re, in_im, re, im, n, bits, tw.re, tw.im, ahead);
        } else {
            BitReversedCopy(std::uint32_t(n), bits, in_re, re);
            BitReversedCopy(std::uint32_t(n), bits, in_im, im);
        }
        const std::size_t size = std::size_t{1} << block_bits, big = std::size_t{1} << table_bits;
        for (std::size_t c = 0; c < n; c += big) {
            T *cr = re + c, *ci = im + c;
            for (std::size_t b = 0; b < big; b += size) BlockStages(cr + b, ci + b, block_bits, tw, fused);
            if (table_bits > block_bits) TableSweeps(cr, ci, big, block_bits, table_bits, tw);
        }
    }

    // Stages first .. bits (an even number of them), over the whole arrays, two
    // at a time, their factors made by the recurrences in chunks. The factors
    // of positions h .. 2h - 1 of the second stage of a pair need its
    // recurrence run h steps ahead: `ahead`, still `left` steps short.
    [[gnu::noinline]] WAVEFFT_KERNEL static void WidePass(T* re, T* im, std::size_t n,
                                                          unsigned first, unsigned bits,
                                                          bool inverse, const Ahead& ahead) {
#ifdef WAVEFFT_X86
        using Rec = PackedRecurrence;
#else
        struct Rec : Recurrence {
            static Rec From(const Recurrence& r) { return Rec{r}; }
        };
#endif
        // The factors of a, b and c, one after another, the imaginary parts
        // at a constant distance from the real ones (one pointer for both).
        alignas(32) double f[2][3 * kChunk];
        double *fr = f[0], *fi = f[1];
        // Arrays that start 16 bytes past a 32-byte boundary, as large blocks
        // from malloc do, would have every 256-bit access straddle one, which
        // costs two. Their positions then run 2 .. h - 3 in chunks that start
        // there, on whole vectors, and positions 0, 1, h - 2 and h - 1 of
        // each block form one more vector of their own (Edges).
        const std::size_t skew = Skewed(re, im) ? 2 : 0;
        alignas(32) double edge[2][3 * 4];  // the edge positions' factors, as f
        for (unsigned stage = first; stage < bits; stage += 2) {
            const std::size_t h = std::size_t{1} << (stage - 1);
            Rec a = Rec::From(Recurrence::Start(stage, inverse));
            Rec b = Rec::From(Recurrence::Start(stage + 1, inverse));
            const unsigned pair = (stage - first) / 2;
            Rec c = Rec::From(ahead.rec[pair]);
            c.Skip(ahead.left[pair]);
            auto fill = [&](double* xr, double* xi, std::size_t count, std::size_t step) WAVEFFT_FORCE_LAMBDA {
                for (std::size_t m = 0; m < count; ++m) {
                    a.Next(xr[m], xi[m]);
                    b.Next(xr[step + m], xi[step + m]);
                    c.Next(xr[2 * step + m], xi[2 * step + m]);
                }
            };
            fill(edge[0], edge[1], skew, 4);
            for (std::size_t m0 = skew; m0 < h - skew; m0 += kChunk) {
                const std::size_t count = h - skew - m0 < kChunk ? h - skew - m0 : kChunk;
                fill(fr, fi, count, kChunk);
                Sweep4(re, im, n, h, m0, count, fr, fi, kChunk);
            }
            if (skew != 0) {
                fill(edge[0] + skew, edge[1] + skew, skew, 4);
                Edges(re, im, n, h, edge[0], edge[1]);
            }
        }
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

    // Positions 0, 1, h - 2 and h - 1 of the four rows of each block of 4h,
    // gathered into a block of their own (rows of four), swept there by the
    // same kernel with their factors at fr, fi (a, b and c four apart), and
    // put back.
    WAVEFFT_FORCE static void Edges(T* re, T* im, std::size_t count, std::size_t h, const double* fr,
                                    const double* fi) {
        alignas(32) T xr[16], xi[16];
        for (std::size_t b = 0; b < count; b += 4 * h) {
#pragma GCC unroll 4
            for (unsigned k = 0; k < 4; ++k) {
                T *r = re + b + k * h, *i = im + b + k * h;
                xr[4 * k] = r[0], xr[4 * k + 1] = r[1], xr[4 * k + 2] = r[h - 2], xr[4 * k + 3] = r[h - 1];
                xi[4 * k] = i[0], xi[4 * k + 1] = i[1], xi[4 * k + 2] = i[h - 2], xi[4 * k + 3] = i[h - 1];
            }
            Sweep4(xr, xi, 16, 4, 0, 4, fr, fi, 4);
#pragma GCC unroll 4
            for (unsigned k = 0; k < 4; ++k) {
                T *r = re + b + k * h, *i = im + b + k * h;
                r[0] = xr[4 * k], r[1] = xr[4 * k + 1], r[h - 2] = xr[4 * k + 2], r[h - 1] = xr[4 * k + 3];
                i[0] = xi[4 * k], i[1] = xi[4 * k + 1], i[h - 2] = xi[4 * k + 2], i[h - 1] = xi[4 * k + 3];
            }
        }
    }

    WAVEFFT_FORCE static void Sweep4(T* re, T* im, std::size_t count, std::size_t h, std::size_t m0,
                                     std::size_t mcount, const double* fr, const double* fi, std::size_t step) {
        if constexpr (kNarrow) {
            Radix4SweepNarrow(re, im, count, h, m0, mcount, fr, fi, step);
        } else {
            Radix4Sweep(re, im, count, h, m0, mcount, fr, fi, step);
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

    WAVEFFT_KERNEL static void Scale(T* re, T* im, std::size_t n) {
        const double factor = 1.0 / double(n);  // exact: n is a power of two
        std::size_t i = 0;
        if (n >= kLanes) {
            const R f = V::Broadcast(factor);
            for (; i < n; i += kLanes) {
                V::Store(re + i, V::Mul(V::Load(re + i), f));
                V::Store(im + i, V::Mul(V::Load(im + i), f));
            }
        }
        for (; i < n; ++i) {
            re[i] = T(double(re[i]) * factor);
            im[i] = T(double(im[i]) * factor);
        }
    }

    // Transforms of 16 to 64 points with separate outputs: the same passes,
    // compiled once per size, so that every loop count, offset and factor's
    // place in the table is a constant. At these sizes the passes' general
    // bookkeeping costs as much as their butterflies.
    static constexpr unsigned kFixedBits = 6;
    static constexpr bool kFixed = kLanes >= 2;  // the fused first pass needs lanes
    template <unsigned kBits>
    [[gnu::noinline]] WAVEFFT_KERNEL static void Fixed(const T* in_re, const T* in_im, T* re, T* im,
                                                       bool inverse) {
        constexpr std::size_t n = std::size_t{1} << kBits;
        const FactorTable tw = FactorsFor(inverse);
        Ahead ahead;  // none: the table has every factor
        ahead.count = 0;
        ReversedQuads(in_re, in_im, re, im, n, kBits, tw.re, tw.im, ahead);
        SweepStages(re, im, n, kQuadBits, kBits, tw);
        if (inverse) Scale(re, im, n);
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
                return Fixed<6>(in_re, in_im, re, im, inverse);
            }
        }
        const unsigned table_bits = TableBits(bits);
        Ahead ahead;  // the entries below count; the others are never read
        ahead.count = 0;
        for (unsigned stage = table_bits + 1; stage < bits; stage += 2, ++ahead.count) {
            ahead.rec[ahead.count] = Recurrence::Start(stage + 1, inverse);
            ahead.left[ahead.count] = std::uint32_t{1} << (stage - 1);
        }
        BlockPass(in_re, in_im, re, im, n, bits, FactorsFor(inverse), ahead);
        if (bits > table_bits) WidePass(re, im, n, table_bits + 1, bits, inverse, ahead);
        if (inverse) Scale(re, im, n);
    }
};

}  // namespace
}  // namespace wavefft
