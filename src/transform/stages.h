// The butterfly stages of the transform, written once over lanes of doubles
// (V, see simd.h) and the element type T. Included by one source file per
// instruction set, which first defines WAVEFFT_KERNEL as the target attribute
// of its functions (empty for the baseline). The anonymous namespace gives each
// of these files its own copy, so code for one instruction set never stands in
// for another's at link time. How the passes order the independent
// butterflies and why each keeps the steps' bits (the recurrences run once,
// the fused first pass, cache-sized blocks, the fixed-size transforms, rotated
// outputs, stages two at a time, the scaling by 1/N): docs/design.md, "The
// kernels' overview".
//
// The layers, each a struct template over <V, T> built on the one below,
// which it names in its opening import list; none can call one above it:
//   butterflies.h  the lanes, the butterflies, rows, Group and the row units;
//   rotation.h     rotated and skewed output arrays: their places, units and
//                  last sweeps, and the inverse's scaling;
//   sweeps.h       the walk under every sweep, the radix-2 and radix-4 sweeps
//                  and those of the table's stages;
//   first_pass.h   the fused bit-reversed first pass and the recurrences that
//                  run ahead beside it;
//   stages.h       the driver: the plan of a transform (PlanFor, every
//                  decision on its size), and the passes made of the layers
//                  below that follow it (block pass, wide pass), the
//                  fixed-size transforms and those of at most 8 points.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>

#include "bit_reverse.h"
#include "first_pass.h"
#include "paths.h"
#include "recurrence.h"
#include "twiddle_seeds.h"

namespace wavefft {
namespace {

template <class V, typename T>
struct Stages : FirstPass<V, T> {
    using Base = FirstPass<V, T>;
    using typename Base::Ahead;
    using typename Base::Rec;
    using typename Base::RotatedArrays;
    template <bool kFar>
    using Heads = typename Base::template Heads<kFar>;
    using Base::ArraysOf;
    using Base::kApartFrom;
    using Base::kFloat;
    using Base::kGroupBits;
    using Base::kLanes;
    using Base::kQuadBits;
    using Base::kRotates;
    using Base::Group;
    using Base::Rotation;
    using Base::Scale;
    using Base::Start;
    using Base::Sweep4;
    using Base::SweepStages;
    using Base::TableSweeps;
    using Base::Radix2Sweep;
    using Base::TablePairAt;
    using Base::kPairCopies;
    using Base::kRadix8;
    using Base::Radix8At;
    // Called with their template arguments, through Base::template:
    // ReversedQuads, SaveHeads, FinalSweep.

    // The transform of n = 2^bits points, as its plan says.
    WAVEFFT_KERNEL static void Run(std::uint32_t n, unsigned bits, bool inverse, const T* in_re, const T* in_im,
                                   T* re, T* im) {
        const Plan plan = PlanFor(n, bits, inverse, in_re, in_im, re, im);
        switch (plan.form) {
            case Plan::Form::kSmall:
                if constexpr (kLanes == 4) {
                    if (bits == 3) return Small8(in_re, in_im, re, im, FactorsFor(inverse), inverse);
                }
                return wavefft::RunSmall(plan, in_re, in_im, re, im);
            case Plan::Form::kFixed:
                if constexpr (kSmall16) {
                    if (bits == 4) return Small16(in_re, in_im, re, im, FactorsFor(inverse), inverse);
                }
                return RunFixed(plan, in_re, in_im, re, im);
            case Plan::Form::kBlocked:
                return Blocked(plan, in_re, in_im, re, im);
        }
    }

    // Transforms of 16 to 1024 points with separate outputs: the same passes,
    // compiled once per size, so that every loop count, offset and factor's
    // place in the table is a constant. At these sizes the passes' general
    // bookkeeping costs as much as their butterflies, or a good part of it.
    static constexpr unsigned kFixedBits = 10;
    static constexpr bool kFusable = kLanes >= 2 && kLanes <= 4;  // the fused first pass needs lanes
    static constexpr bool kFixed = kFusable;
    // Their outputs rotate (see RotatedArrays) from 2^9 points on: below,
    // taking the last vector apart costs more than the straddling it saves
    // (128 points 5 to 12 % of the transform, 256 points 0 to 6 %).
    static constexpr unsigned kFixedRotatedBits = 9;
    // Blocks of up to 2^9 elements (8 KiB of doubles) for the first stages;
    // 2^10 where three stages go in a sweep, whose 8 stages after the quads
    // then take 3 + 3 + 2.
    static constexpr unsigned kBlockBits = kRadix8 ? 10 : 9;

    // Every decision on the size of a transform, and on how its separate
    // output arrays lie: which form runs, its blocks and passes (see Plan).
    // The blocked form has at least 16 points, so that its first pass has a
    // whole group of lanes^2 elements, or the quads of four lanes.
    WAVEFFT_KERNEL static Plan PlanFor(std::uint32_t n, unsigned bits, bool inverse, const T* in_re,
                                       const T* in_im, T* re, T* im) {
        Plan plan{};
        plan.n = n, plan.bits = bits, plan.inverse = inverse;
        plan.block_bits = plan.table_bits = bits, plan.wide_from = bits + 1;  // all in one block
        const bool separate = in_re != re && in_im != im;
        if (bits <= kSmallTransformBits) {
            plan.form = Plan::Form::kSmall;
        } else if (kFixed && bits <= kFixedBits && separate) {
            plan.form = Plan::Form::kFixed;
            plan.fused = true;
            if (bits >= kFixedRotatedBits) plan.outputs = Rotation(in_re, in_im, re, im, false, inverse);
        } else {
            plan.form = Plan::Form::kBlocked;
            plan.table_bits = TableBits(bits), plan.block_bits = BlockBits(bits);
            plan.wide_from = plan.table_bits + 1;
            plan.fused = kFusable && n >= 4 * kLanes && separate;
            plan.outputs = Rotation(in_re, in_im, re, im, n >= kApartFrom, inverse);
        }
        return plan;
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

    // The transform of 2^bits points, bits <= kSmallTransformBits (its path's
    // RunSmall, compiled once in stages_scalar.cpp).
    WAVEFFT_KERNEL static void SmallTransform(const Plan& plan, const T* in_re, const T* in_im, T* re, T* im) {
        static_assert(kSmallTransformBits == 3);
        const FactorTable tw = FactorsFor(plan.inverse);
        if (plan.bits == 1) return Small<1>(in_re, in_im, re, im, tw, plan.inverse);
        if (plan.bits == 2) return Small<2>(in_re, in_im, re, im, tw, plan.inverse);
        return Small<3>(in_re, in_im, re, im, tw, plan.inverse);
    }

    WAVEFFT_FORCE static void RunFixed(const Plan& plan, const T* in_re, const T* in_im, T* re, T* im) {
        if constexpr (kFixed) {
            static_assert(kFixedBits == 10);
            if (plan.bits == 4) return Fixed<4>(plan, in_re, in_im, re, im);
            if (plan.bits == 5) return Fixed<5>(plan, in_re, in_im, re, im);
            if (plan.bits == 6) return Fixed<6>(plan, in_re, in_im, re, im);
            if (plan.bits == 7) return Fixed<7>(plan, in_re, in_im, re, im);
            if (plan.bits == 8) return Fixed<8>(plan, in_re, in_im, re, im);
            if (plan.bits == 9) return Fixed<9>(plan, in_re, in_im, re, im);
            return Fixed<10>(plan, in_re, in_im, re, im);
        }
    }

    // The block pass, the wide pass and the inverse's scaling. Apart from Run,
    // so that the small transforms' way through it stays short.
    [[gnu::noinline]] WAVEFFT_KERNEL static void Blocked(const Plan& plan, const T* in_re, const T* in_im, T* re,
                                                         T* im) {
        Ahead ahead;  // the entries below count; the others are never read
        ahead.count = 0;
        for (unsigned stage = plan.wide_from; stage < plan.bits; stage += 2, ++ahead.count) {
            ahead.rec[ahead.count] = Rec::From(Recurrence::Start(stage + 1, plan.inverse));
            ahead.left[ahead.count] = std::uint32_t{1} << (stage - 1);
        }
        // Separate skewed outputs: the passes take them in the rotated order.
        const RotatedArrays rotated = ArraysOf(plan.outputs, re, im);
        const RotatedArrays* ends = plan.outputs.Rotated() ? &rotated : nullptr;
        T *wre = Start(re, rotated.shift_re), *wim = Start(im, rotated.shift_im);
        BlockPass(plan, in_re, in_im, wre, wim, ahead, ends);
        if (plan.wide_from <= plan.bits) WidePass(plan, wre, wim, ahead, ends);
        if (plan.inverse) Scale(re, im, plan.n, ends);
    }

    // Factors made at a time for the later stages: 3 x 2 x 128 doubles, 6 KiB.
    static constexpr std::uint32_t kChunk = 128;

    // Stages 1 .. bits (bits <= kBlockBits) of the block of 2^bits at re, im;
    // from stage 3 on when the quads are done already.
    WAVEFFT_FORCE static void BlockStages(T* re, T* im, unsigned bits, FactorTable tw, bool quads_done,
                                          const RotatedArrays* rotated) {
        const std::size_t size = std::size_t{1} << bits;
        unsigned done = kQuadBits;
        if (!quads_done) {
            for (std::size_t g = 0; g < size; g += std::size_t(kLanes) * kLanes) Group(re + g, im + g, tw.re, tw.im);
            done = kGroupBits;
        }
        TableSweeps(re, im, size, done, bits, tw, rotated);
    }

    // The first pass and stages 1 .. table_bits, block by block; with rotated
    // arrays, into the rotated order (separate outputs only).
    [[gnu::noinline]] WAVEFFT_KERNEL static void BlockPass(const Plan& plan, const T* in_re, const T* in_im, T* re,
                                                           T* im, Ahead& ahead, const RotatedArrays* rotated) {
        const FactorTable tw = FactorsFor(plan.inverse);
        const bool fused = kFusable && plan.fused;
        if (fused) {
            bool far = false;  // a copy of its own only where arrays can rotate
            if constexpr (kRotates) {
                far = rotated != nullptr && rotated->region > 4;
                if (far) Base::template ReversedQuads<true>(in_re, in_im, re, im, plan.bits, tw.re, tw.im, ahead,
                                                            rotated);
            }
            if (!far) {
                Base::template ReversedQuads<false>(in_re, in_im, re, im, plan.bits, tw.re, tw.im, ahead, rotated);
            }
        } else {
            BitReversedCopy(plan.n, plan.bits, in_re, re);
            BitReversedCopy(plan.n, plan.bits, in_im, im);
        }
        // The last blocks end the rotated arrays; the sweep that ends the
        // transform, if it is here, puts the elements in their places.
        const unsigned table_bits = plan.table_bits, block_bits = plan.block_bits;
        const bool ends = plan.wide_from > plan.bits;  // no wide pass follows
        RotatedArrays inner = rotated != nullptr ? *rotated : RotatedArrays{};
        inner.unrotates = false;
        const RotatedArrays* last_block =
            rotated == nullptr ? nullptr : ends && block_bits == table_bits ? rotated : &inner;
        const RotatedArrays* last_big = rotated == nullptr ? nullptr : ends ? rotated : &inner;
        const std::size_t size = std::size_t{1} << block_bits, big = std::size_t{1} << table_bits;
        for (std::size_t c = 0; c < plan.n; c += big) {
            T *cr = re + c, *ci = im + c;
            const bool last = c + big == plan.n;
            for (std::size_t b = 0; b < big; b += size) {
                const RotatedArrays* ending = last && b + size == big ? last_block : nullptr;
                BlockStages(cr + b, ci + b, block_bits, tw, fused, ending);
            }
            if (table_bits > block_bits) {
                TableSweeps(cr, ci, big, block_bits, table_bits, tw, last ? last_big : nullptr);
            }
        }
    }

    // Stages wide_from .. bits (an even number of them), over the whole
    // arrays, two at a time, their factors made by the recurrences in chunks.
    // The factors of positions h .. 2h - 1 of the second stage of a pair need
    // its recurrence run h steps ahead: `ahead`, still `left` steps short.
    // On rotated arrays, in a copy of its own.
    WAVEFFT_FORCE static void WidePass(const Plan& plan, T* re, T* im, const Ahead& ahead,
                                       const RotatedArrays* rotated) {
        if constexpr (kRotates) {
            if (rotated != nullptr) return WidePassWith<true>(plan, re, im, ahead, rotated);
        }
        WidePassWith<false>(plan, re, im, ahead, nullptr);
    }
    template <bool kRotated>
    [[gnu::noinline]] WAVEFFT_KERNEL static void WidePassWith(const Plan& plan, T* re, T* im, const Ahead& ahead,
                                                              const RotatedArrays* const rotated_given) {
        const RotatedArrays* const rotated = kRotated ? rotated_given : nullptr;
        // The factors of a, b and c, one after another, the imaginary parts
        // at a constant distance from the real ones (one pointer for both).
        alignas(32) double f[2][3 * kChunk];
        double *fr = f[0], *fi = f[1];
        for (unsigned stage = plan.wide_from; stage < plan.bits; stage += 2) {
            const std::size_t h = std::size_t{1} << (stage - 1);
            Rec a = Rec::From(Recurrence::Start(stage, plan.inverse));
            Rec b = Rec::From(Recurrence::Start(stage + 1, plan.inverse));
            const unsigned pair = (stage - plan.wide_from) / 2;
            Rec c = ahead.rec[pair];
            c.Skip(ahead.left[pair]);
            const bool unrotates = kRotates && rotated != nullptr && rotated->unrotates && stage + 1 == plan.bits;
            const bool far = unrotates && rotated->region > 4;
            Heads<false> heads;  // saved where the last pair unrotates
            Heads<true> far_heads;
            if (far) {
                Base::template SaveHeads<4>(far_heads, re, im, h, *rotated);
            } else if (unrotates) {
                Base::template SaveHeads<4>(heads, re, im, h, *rotated);
            }
            if constexpr (kStepsInSweep) {
                SteppedPair(re, im, plan.n, h, fr, fi, a, b, c);
                continue;
            }
            for (std::size_t m0 = 0; m0 < h; m0 += kChunk) {  // h >= 2^11: whole chunks
                FillChunk(fr, fi, a, b, c);
                if (far) {
                    Base::template FinalSweep<4>(re, im, h, m0, kChunk, fr, fi, kChunk, *rotated, far_heads);
                } else if (unrotates) {
                    Base::template FinalSweep<4>(re, im, h, m0, kChunk, fr, fi, kChunk, *rotated, heads);
                } else {
                    Sweep4(re, im, plan.n, h, m0, kChunk, fr, fi, kChunk, rotated);
                }
            }
        }
    }

    // Position m of a chunk's factors: the next step of a, b and c, each in
    // its third of the buffer (see WidePassWith).
    WAVEFFT_FORCE static void StepFactors(double* fr, double* fi, std::size_t m, Rec& a, Rec& b, Rec& c) {
        const std::size_t mb = kChunk + m, mc = mb + kChunk;
        a.Next(fr[m], fi[m]);
        b.Next(fr[mb], fi[mb]);
        c.Next(fr[mc], fi[mc]);
    }
    // The factors of a whole chunk, before its sweep.
    WAVEFFT_FORCE static void FillChunk(double* fr, double* fi, Rec& a, Rec& b, Rec& c) {
        for (std::size_t m = 0; m < kChunk; ++m) StepFactors(fr, fi, m, a, b, c);
    }
    // FftFloat on the four lanes makes each chunk's factors
    // but the first during the sweep of the chunk before: the fill before
    // each sweep is 128 dependent steps of the three recurrences that the
    // sweep does not overlap, and leaving it out (wrong factors, only to
    // measure) took 6 to 12 % off float at 2^13, 2^16 and 2^20. In the
    // chunk's last block of 4h, each unit, once it has read its four
    // positions' factors for the last time, steps a, b and c four times into
    // those places: one buffer serves, and the steps run among the
    // butterflies. The same recurrences in the same order give the same
    // factors. In 32-bit code too, though its unit needs all eight vector
    // registers already: the 32-bit DLL at 65536 points took 0.90 to 0.98 of
    // its time before (four turns under Wine).
    static constexpr bool kStepsInSweep = kFloat && kLanes == 4;
    // The pair of stages of half h and 2h over [0, n) (never rotated), the
    // recurrences a, b and c at their first position.
    WAVEFFT_FORCE static void SteppedPair(T* re, T* im, std::size_t n, std::size_t h, double* fr, double* fi, Rec& a,
                                          Rec& b, Rec& c) {
        using Rows = typename Base::template Rows<T*>;
        using Unit = typename Base::Wide;  // the widest lanes there are (a chunk fills them)
        constexpr std::size_t kUnit = Unit::kLanes;
        FillChunk(fr, fi, a, b, c);
        const std::size_t last = n - 4 * h;  // the last block's offset from m0
        for (std::size_t m0 = 0; m0 < h; m0 += kChunk) {
            const bool steps = m0 + kChunk < h;  // a next chunk follows
            for (std::size_t blk = m0; blk < n; blk += 4 * h) {
                T *r = re + blk, *i = im + blk;
                if (steps && blk - m0 == last) {
                    for (std::size_t u = 0; u < kChunk; u += kUnit) {
                        Unit::Radix4Rows(Rows{r + u, h}, Rows{i + u, h}, Rows{r + u, h}, Rows{i + u, h}, fr + u,
                                         fi + u, kChunk);
#pragma GCC unroll 8
                        for (std::size_t m = u; m < u + kUnit; ++m) StepFactors(fr, fi, m, a, b, c);
                    }
                } else {
                    for (std::size_t u = 0; u < kChunk; u += kUnit) {
                        Unit::Radix4Rows(Rows{r + u, h}, Rows{i + u, h}, Rows{r + u, h}, Rows{i + u, h}, fr + u,
                                         fi + u, kChunk);
                    }
                }
            }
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
        using S = Butterflies<ScalarOps, T>;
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

    // The transform of 8 points on four lanes: each stage's four butterflies
    // are one butterfly of lanes, with the operations of Small<3>, the lanes
    // regrouped between the stages so that each pairs the elements its
    // stage pairs. Inputs 0 .. 3 and 4 .. 7 in two registers; the
    // bit-reversed order puts inputs 0, 2, 1, 3 at places 0, 2, 4, 6 and
    // inputs 4, 6, 5, 7 at places 1, 3, 5, 7:
    //   stage 1 pairs places 0 2 4 6 with 1 3 5 7, factor 1 in every lane;
    //   stage 2 pairs places 0 1 4 5 with 2 3 6 7, factors 2 3 2 3;
    //   stage 3 pairs places 0 1 2 3 with 4 5 6 7, factors 4 5 6 7.
    // All inputs are read before the first output is written, so any
    // placement is safe. Only for the four lanes of AVX (V has the
    // regroupings).
    //
    // FftFloat keeps its real parts in lanes of floats (SplitButterfly), and
    // stage 1, whose factor is 1 + 0i, runs wholly in float operations
    // (UnitButterfly), as in the first pass of the larger transforms.
    WAVEFFT_FORCE static void Small8(const T* in_re, const T* in_im, T* re, T* im, FactorTable tw, bool inverse) {
        if constexpr (kFloat) {
            return Small8Float(in_re, in_im, re, im, tw, inverse);
        } else {
            return Small8Double(in_re, in_im, re, im, tw, inverse);
        }
    }
    WAVEFFT_FORCE static void Small8Float(const float* in_re, const float* in_im, float* re, float* im,
                                          FactorTable tw, bool inverse) {
        using R = typename V::Reg;
        using F = typename V::FReg;
        const F zero = V::BroadcastF(0.0f);
        F ar = V::SwapMiddleF(V::LoadF(in_re)), br = V::SwapMiddleF(V::LoadF(in_re + 4));
        F fai = in_im != nullptr ? V::SwapMiddleF(V::LoadF(in_im)) : zero;
        F fbi = in_im != nullptr ? V::SwapMiddleF(V::LoadF(in_im + 4)) : zero;
        Base::UnitButterfly(ar, fai, br, fbi, V::BroadcastF(float(tw.re[1])), V::BroadcastF(float(tw.im[1])));
        const R ai = V::Widen(fai), bi = V::Widen(fbi);
        F jr = V::EvenLanesF(ar, br), kr = V::OddLanesF(ar, br);
        R ji = V::EvenLanes(ai, bi), ki = V::OddLanes(ai, bi);
        Base::SplitButterfly(jr, ji, kr, ki, V::BroadcastPair(tw.re + 2), V::BroadcastPair(tw.im + 2));
        ar = V::LowHalvesF(jr, kr), br = V::HighHalvesF(jr, kr);
        R ci = V::LowHalves(ji, ki), di = V::HighHalves(ji, ki);
        if (inverse) {
            // Each result rounded to float, then scaled by 1/8 and rounded
            // again, as the steps do; the float product of a float and 1/8
            // is the double one rounded to float (both round the exact
            // product once).
            Base::SplitButterfly(ar, ci, br, di, V::Load(tw.re + 4), V::Load(tw.im + 4));
            const R factor = V::Broadcast(1.0 / 8.0);
            const F factor_f = V::BroadcastF(1.0f / 8.0f);
            ar = V::MulF(ar, factor_f), br = V::MulF(br, factor_f);
            ci = V::Mul(ci, factor), di = V::Mul(di, factor);
        } else {
            Base::template SplitButterfly<true>(ar, ci, br, di, V::Load(tw.re + 4), V::Load(tw.im + 4));
        }
        V::StoreF(re, ar), V::StoreF(re + 4, br), V::Store(im, ci), V::Store(im + 4, di);
    }
    WAVEFFT_FORCE static void Small8Double(const double* in_re, const double* in_im, double* re, double* im,
                                           FactorTable tw, bool inverse) {
        using R = typename V::Reg;
        const R zero = V::Broadcast(0.0);
        R ar = V::SwapMiddle(V::Load(in_re)), br = V::SwapMiddle(V::Load(in_re + 4));
        R ai = in_im != nullptr ? V::SwapMiddle(V::Load(in_im)) : zero;
        R bi = in_im != nullptr ? V::SwapMiddle(V::Load(in_im + 4)) : zero;
        Base::Butterfly(ar, ai, br, bi, V::Broadcast(tw.re[1]), V::Broadcast(tw.im[1]));
        R jr = V::EvenLanes(ar, br), ji = V::EvenLanes(ai, bi);  // places 0 1 4 5
        R kr = V::OddLanes(ar, br), ki = V::OddLanes(ai, bi);    // places 2 3 6 7
        Base::Butterfly(jr, ji, kr, ki, V::BroadcastPair(tw.re + 2), V::BroadcastPair(tw.im + 2));
        ar = V::LowHalves(jr, kr), ai = V::LowHalves(ji, ki);    // places 0 1 2 3
        br = V::HighHalves(jr, kr), bi = V::HighHalves(ji, ki);  // places 4 5 6 7
        Base::Butterfly(ar, ai, br, bi, V::Load(tw.re + 4), V::Load(tw.im + 4));
        if (inverse) {  // 1/8, exact
            const R factor = V::Broadcast(1.0 / 8.0);
            ar = V::Mul(ar, factor), ai = V::Mul(ai, factor), br = V::Mul(br, factor), bi = V::Mul(bi, factor);
        }
        V::Store(re, ar), V::Store(re + 4, br), V::Store(im, ai), V::Store(im + 4, bi);
    }

    // 16 points in registers (Small16): for doubles in 64-bit code. Float's
    // Fixed<4>, with its real parts in float lanes and its butterflies of
    // factor 1 in float operations, was faster; 32-bit code has half the
    // registers that the eight rows need.
    static constexpr bool kSmall16 = kLanes == 4 && !kFloat && !Base::kNarrow;
    // The transform of 16 points on four lanes, wholly in registers: the
    // stages of Group on inputs loaded in the bit-reversed order. Register q
    // of Group's transposed form holds places 4l + q in its lanes l, which
    // hold inputs 4 rev(q) + rev(l) (rev over two bits): the register of
    // inputs 4 rev(q) .. 4 rev(q) + 3 with its middle lanes swapped. All
    // inputs are read before the first output is written.
    WAVEFFT_FORCE static void Small16(const T* in_re, const T* in_im, T* re, T* im, FactorTable tw, bool inverse) {
        using R = typename V::Reg;
        R xr[4], xi[4];
#pragma GCC unroll 4
        for (unsigned q = 0; q < 4; ++q) {
            const unsigned from = 4 * Base::kReversed2[q];
            xr[q] = V::SwapMiddle(V::Load(in_re + from));
            xi[q] = in_im != nullptr ? V::SwapMiddle(V::Load(in_im + from)) : V::Broadcast(0.0);
        }
        if (inverse) {  // each result rounded as the steps round it, then scaled by 1/16 (exact)
            Base::template GroupStages<false>(xr, xi, tw.re, tw.im);
            const R factor = V::Broadcast(1.0 / 16.0);
#pragma GCC unroll 4
            for (unsigned v = 0; v < 4; ++v) xr[v] = V::Mul(xr[v], factor), xi[v] = V::Mul(xi[v], factor);
        } else {
            Base::template GroupStages<true>(xr, xi, tw.re, tw.im);
        }
        Base::StoreRows(re, xr);
        Base::StoreRows(im, xi);
    }

    // The fixed-size transform of 2^kBits points. The plan rotates its outputs
    // from 2^kFixedRotatedBits points on, and by 2 places at most (below
    // kApartFrom): told so, the compiler drops the handling of the rest.
    template <unsigned kBits>
    [[gnu::noinline]] WAVEFFT_KERNEL static void Fixed(const Plan& plan, const T* in_re, const T* in_im, T* re,
                                                       T* im) {
        constexpr std::size_t n = std::size_t{1} << kBits;
        const FactorTable tw = FactorsFor(plan.inverse);
        Ahead ahead;  // none: the table has every factor
        ahead.count = 0;
        if constexpr (kRotates && kBits >= kFixedRotatedBits) {
            static_assert(n < kApartFrom);
            if (plan.outputs.Rotated()) {
                const RotatedArrays rotated = ArraysOf(plan.outputs, re, im);
                if (rotated.region > 4) __builtin_unreachable();
                T *wre = Start(re, rotated.shift_re), *wim = Start(im, rotated.shift_im);
                if constexpr (OctetsFor(kBits)) {
                    Base::template ReversedOctets<kBits>(in_re, in_im, wre, wim, tw.re, tw.im, &rotated);
                    FixedSweeps<Base::kOctetBits, kBits>(wre, wim, tw, &rotated);
                } else {
                    Base::template ReversedQuads<false>(in_re, in_im, wre, wim, kBits, tw.re, tw.im, ahead,
                                                        &rotated);
                    FixedSweeps<kQuadBits, kBits>(wre, wim, tw, &rotated);
                }
                if (plan.inverse) Scale(re, im, n, &rotated);
                return;
            }
        }
        if constexpr (OctetsFor(kBits)) {
            Base::template ReversedOctets<kBits>(in_re, in_im, re, im, tw.re, tw.im, nullptr);
            FixedSweeps<Base::kOctetBits, kBits>(re, im, tw, nullptr);
        } else {
            Base::template ReversedQuads<false>(in_re, in_im, re, im, kBits, tw.re, tw.im, ahead, nullptr);
            FixedSweeps<kQuadBits, kBits>(re, im, tw, nullptr);
        }
        if (plan.inverse) Scale(re, im, n, nullptr);
    }
    // The first pass with stages 1 .. 3 (ReversedOctets) where it makes a
    // sweep fewer and was faster: 256 points, 3 + 3 + 2 stages where the quads
    // made 2 + 2 + 2 + 2. At 64 points (3 + 3 for 2 + 2 + 2) and 1024 (3 + 3 +
    // 2 + 2 for 2 + 3 + 3 + 2) it was not.
    WAVEFFT_INLINE static constexpr bool OctetsFor(unsigned bits) { return Base::kOctets && bits == 8; }
    // SweepStages of stages kDone + 1 .. kBits of the fixed-size transforms,
    // unrolled, so that each pair's h, its blocks and its factors' places are
    // constants: the sweeps of a runtime loop over the pairs had computed them.
    template <unsigned kDone, unsigned kBits>
    WAVEFFT_FORCE static void FixedSweeps(T* re, T* im, FactorTable tw, const RotatedArrays* rotated) {
        if constexpr (Base::kFloatOneStage) {
            return SweepStages(re, im, std::size_t{1} << kBits, kDone, kBits, tw, rotated);
        }
        constexpr std::size_t n = std::size_t{1} << kBits, h = std::size_t{1} << kDone;
        const bool unrotates = kRotates && rotated != nullptr && rotated->unrotates;  // in its last sweep
        if constexpr (Radix8At(kBits - kDone)) {
            Base::Radix8Sweep(re, im, n, h, tw, rotated);
            return FixedSweeps<kDone + 3, kBits>(re, im, tw, rotated);
        }
        if constexpr (kDone + 2 <= kBits) {
            if constexpr (kPairCopies) {
                if (TablePairAt(kDone, re, im, n, tw)) return FixedSweeps<kDone + 2, kBits>(re, im, tw, rotated);
            }
            if (unrotates && kDone + 2 == kBits) {
                Base::template LastSweep<4>(re, im, h, tw.re + h, tw.im + h, h, *rotated);
            } else {
                Base::Radix4Sweep(re, im, n, h, 0, h, tw.re + h, tw.im + h, h, rotated);
            }
            FixedSweeps<kDone + 2, kBits>(re, im, tw, rotated);
        } else if constexpr (kDone < kBits) {
            if (unrotates) {
                Base::template LastSweep<2>(re, im, h, tw.re + h, tw.im + h, 0, *rotated);
            } else {
                Radix2Sweep(re, im, n, h, 0, h, tw.re + h, tw.im + h, rotated);
            }
        }
    }
};

}  // namespace
}  // namespace wavefft
