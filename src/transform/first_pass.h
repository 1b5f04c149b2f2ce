// The fourth layer of the stages (stages.h), on sweeps.h: the first pass of
// separate output arrays, which makes the bit-reversed copy and stages 1 and 2
// in one (ReversedQuads), with its helpers and the 32-bit x86 form of its
// butterflies (NarrowQuads), or stages 1 .. 3 for some fixed-size transforms
// (ReversedOctets); and the recurrences that run ahead beside it for
// the wide pass (Ahead). It uses the butterflies and loads of butterflies.h
// and the places in rotated arrays of rotation.h; nothing of the sweeps, and
// nothing above.
#pragma once

#include <cstddef>
#include <cstdint>

#include "recurrence.h"
#include "sweeps.h"

namespace wavefft {
namespace {

template <class V, typename T>
struct FirstPass : Sweeps<V, T> {
    using Base = Sweeps<V, T>;
    using typename Base::F;
    using typename Base::Place;
    using typename Base::R;
    using typename Base::RotatedArrays;
    using typename Base::Wide;
    using Base::kFloat;
    using Base::kGroupBits;
    using Base::kLanes;
    using Base::kNarrow;
    using Base::kRotates;
    using Base::LoadRe;
    using Base::Narrow;
    using Base::PlaceOf;
    using Base::RegionOf;
    using Base::Skewed;
    using Base::SplitButterfly;  // also through Base::template, with its argument
    using Base::StoreAt;
    using Base::StoreRe;
    using Base::TransposeRe;
    using Base::Twiddle;
    using Base::UnitButterfly;
    using Base::Widen;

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

    // The bit-reversed copy of the inputs together with stages 1 and 2. Output
    // quad q (elements 4q + k) holds the inputs rev(k) * stride + rev(q),
    // stride = n / 4. The quads of lanes successive rev(q) = r, r+1, ... are
    // loaded side by side: register k holds element k of each of them in its
    // lanes, so both stages go lane by lane; transposed, each quad is stored
    // whole. Needs lanes >= 2, n >= 4 * lanes and separate output arrays.
    static constexpr unsigned kQuadBits = 2;
    static constexpr unsigned kReversed2[4] = {0, 2, 1, 3};  // 0 .. 3 with their two bits reversed
    // Beside this work, which waits on memory, the recurrences `ahead` run
    // their steps. With rotated arrays, the outputs are in the rotated order.
    // kFar: the imaginary array may be rotated further (see Rotation),
    // so that more quads than the last one are stored apart, in more rounds
    // than the last. Without it, only the last quad is, in halves, as in
    // every array rotated by two places: the general form had cost the
    // fixed-size kernels 2 %.
    template <bool kFar>
    WAVEFFT_FORCE static void ReversedQuads(const T* in_re, const T* in_im, T* re, T* im, unsigned bits,
                                            const double* twr, const double* twi, Ahead& ahead,
                                            const RotatedArrays* rotated) {
        const std::size_t n = std::size_t{1} << bits;
        const QuadPass pass = QuadPassOf(in_re, in_im, re, im, bits, twr, twi);
        // The quads at the rotated arrays' end, stored apart: in the last
        // round, and for an array rotated further, whose end has more quads,
        // in the rounds whose quads of the last quarter, first + 3 n/16 plus
        // part or plus one (skewed inputs), reach that end: first from
        // n/16 - region/4 - 1 on.
        const QuadEnd ends_re = EndOf(re, n, rotated != nullptr ? rotated->shift_re : 0);
        const QuadEnd ends_im = EndOf(im, n, rotated != nullptr ? rotated->shift_im : 0);
        const std::size_t hot = kFar && rotated != nullptr ? n / 16 - rotated->region / 4 - 1 : n;
        const std::size_t rounds = pass.span / kLanes;
        std::uint32_t steps[kMaxPairs] = {};  // per round
        for (unsigned p = 0; p < ahead.count; ++p) steps[p] = std::uint32_t((ahead.left[p] + rounds - 1) / rounds);
        [[maybe_unused]] const FactorsOn<Wide> wide = FirstFactorsOf<Wide>(twr, twi);
        // Wide rounds only where no recurrence runs ahead: with them, the
        // steps of two rounds before each wide one made the recurrences'
        // chains the loop's length (8192 points 4 %, 65536 12 to 24 % slower).
        [[maybe_unused]] const bool wide_rounds = ahead.count == 0;
        // Whole loads of the wide lanes on 64-byte boundaries and, where the
        // rows are in the first-level cache (inputs of 16 KiB each or less),
        // anywhere; else in halves: at 4096 doubles 16 bytes past the
        // boundaries, whole loads cost 5 %, and in halves 1024 and 2048 lost
        // 6 %.
        [[maybe_unused]] const bool whole =
            n * sizeof(T) <= 16384 ||
            (reinterpret_cast<std::uintptr_t>(in_re) | reinterpret_cast<std::uintptr_t>(in_im)) % 64 == 0;
        for (std::size_t r = 0; r < pass.span; r += kLanes) {
            if constexpr (kWideRounds) {
                // Rounds r and r + lanes together where, in rotated arrays,
                // neither is the last, nor, in one rotated further, one of the
                // end's.
                const std::size_t reach = r + 2 * kLanes + (rotated != nullptr ? 1 : 0);
                if (wide_rounds && !pass.skewed && reach <= pass.span) {
                    const std::size_t first0 = ReversedIndex(r / kLanes, pass.rest - kLaneBits);
                    const std::size_t first1 = ReversedIndex(r / kLanes + 1, pass.rest - kLaneBits);
                    if (!kFar || rotated == nullptr || (first0 < hot && first1 < hot)) {
                        StepAhead(ahead, steps);
                        StepAhead(ahead, steps);
                        if (whole) {
                            WideRound<true>(pass, wide, r, first0, first1);
                        } else {
                            WideRound<false>(pass, wide, r, first0, first1);
                        }
                        r += kLanes;
                        continue;
                    }
                }
            }
            StepAhead(ahead, steps);
            const bool last = r + kLanes == pass.span;
            const std::size_t first = ReversedIndex(r / kLanes, pass.rest - kLaneBits);
            if constexpr (kRotates) {
                if (rotated != nullptr && (last || (kFar && first >= hot))) {
                    QuadRound<kFar>(pass, r, first, &ends_re, &ends_im);
                    if (!kFar || last) break;
                    continue;
                }
            }
            QuadRound<kFar>(pass, r, first, nullptr, nullptr);
        }
    }
    // The factors of stages 1 and 2 on the lanes of L: w1, w2, w3 (real,
    // imaginary) in lanes of doubles, and for FftFloat w1 and w2 in lanes of
    // floats as well.
    template <class L>
    struct FactorsOn {
        typename L::R w[6];
        typename L::F units[4];
    };
    using FirstFactors = FactorsOn<Butterflies<V, T>>;
    template <class L = Butterflies<V, T>>
    WAVEFFT_FORCE static FactorsOn<L> FirstFactorsOf(const double* twr, const double* twi) {
        using W = typename L::Ops;
        FactorsOn<L> f{{W::Broadcast(twr[1]), W::Broadcast(twi[1]), W::Broadcast(twr[2]), W::Broadcast(twi[2]),
                        W::Broadcast(twr[3]), W::Broadcast(twi[3])},
                       {}};
        if constexpr (kFloat) {
            f.units[0] = W::BroadcastF(float(twr[1])), f.units[1] = W::BroadcastF(float(twi[1]));
            f.units[2] = W::BroadcastF(float(twr[2])), f.units[3] = W::BroadcastF(float(twi[2]));
        }
        return f;
    }
    // The end of a rotated array of n elements from the working start w:
    // where the quads stored apart begin, and for PlaceOf the position from
    // which its elements wrap around and the array's start; null for an
    // array in its own order.
    struct QuadEnd {
        T* from;
        T* w;
        std::size_t wrap;
        T* start;
    };
    WAVEFFT_FORCE static QuadEnd EndOf(T* w, std::size_t n, std::size_t shift) {
        return shift != 0 ? QuadEnd{w + n - RegionOf(shift), w, n - shift, w - shift}
                          : QuadEnd{nullptr, nullptr, 0, nullptr};
    }
    // What every round of ReversedQuads reads.
    static constexpr unsigned kLaneBits = kGroupBits / 2;
    static constexpr unsigned kLineBits = sizeof(T) == 4 ? 2 : 1;  // 64-byte line: 2 or 4 quads
    struct QuadPass {
        const T* in_re;
        const T* in_im;
        T* re;
        T* im;
        unsigned rest;       // bits of a quad's number
        unsigned split;      // bits of the quads of one line, made one after another
        std::size_t stride;  // n / 4, between a quad's inputs
        std::size_t span;    // stride / 2^split, between the parts of a line
        bool skewed;         // inputs read on aligned vectors (SkewedRound)
        FirstFactors factors;
    };
    WAVEFFT_FORCE static QuadPass QuadPassOf(const T* in_re, const T* in_im, T* re, T* im, unsigned bits,
                                             const double* twr, const double* twi) {
        const unsigned rest = bits - kQuadBits;
        const std::size_t stride = (std::size_t{1} << bits) >> kQuadBits;
        // Quads q .. q + 2^split - 1 fill one cache line: they come from r,
        // r + span, ... (the reversed low bits of q are r's top bits) and are
        // made one after another, so that each line is written whole at once
        // rather than in parts far apart in time, each needing it anew.
        const unsigned split = rest - kLaneBits < kLineBits ? rest - kLaneBits : kLineBits;
        const std::size_t span = stride >> split;
        // Inputs 16 bytes past a 32-byte boundary (see RotatedArrays): read on
        // aligned vectors, two quads per lane at once.
        const bool skewed = InputsSkewed(in_re, in_im, split, span);
        // The factors of stages 1 and 2, the same for all lanes.
        return QuadPass{in_re, in_im, re, im, rest, split, stride, span, skewed, FirstFactorsOf(twr, twi)};
    }
    // Each recurrence running ahead takes its share of steps for one round.
    WAVEFFT_FORCE static void StepAhead(Ahead& ahead, const std::uint32_t* steps) {
        for (unsigned p = 0; p < ahead.count; ++p) {
            const std::uint32_t k = ahead.left[p] < steps[p] ? ahead.left[p] : steps[p];
            ahead.rec[p].Skip(k);
            ahead.left[p] -= k;
        }
    }
    // One round: lanes quads from each part of a line, at columns r, r + 1,
    // ... of the inputs. The ends are given (else null) in the rounds where
    // quads of the rotated order's end are among them.
    template <bool kFar>
    WAVEFFT_FORCE static void QuadRound(const QuadPass& pass, std::size_t r, std::size_t first,
                                        const QuadEnd* end_re, const QuadEnd* end_im) {
        if (pass.skewed) return SkewedRound<kFar>(pass, r, first, end_re, end_im);
#pragma GCC unroll 4
        for (unsigned part = 0; part < (1u << kLineBits); ++part) {
            if (part >> pass.split) break;  // fewer parts at small sizes
            // r + rev(part) * span, rev over `split` bits, holds quad first + part.
            const std::size_t from = r + (kReversed2[part] >> (kQuadBits - pass.split)) * pass.span;
            if constexpr (kNarrow) {
                const std::size_t q = first + part;
                NarrowQuads(pass.in_re + from, pass.in_im != nullptr ? pass.in_im + from : nullptr, pass.stride,
                            pass.re + 4 * q, pass.im + 4 * q, std::size_t{4} << (pass.rest - kLaneBits),
                            pass.factors.w);
                continue;
            }
            F er[4], ei[4];
            FirstStages(pass.in_re, pass.in_im, from, pass.stride, pass.factors, er, ei);
            // Quad rev(from + l) = first + part + rev(l) * 2^(rest - lane bits).
            std::size_t q[kLanes];
            LaneNumbers(first + part, pass.rest, q);
            StoreQuadLanes<kFar>(pass.re, q, 0, er, end_re);
            StoreQuadLanes<kFar>(pass.im, q, 0, ei, end_im);
        }
    }
    // Two rounds in one, r and r + lanes, on the lanes of Wide, twice as
    // many (AVX-512's eight where the path has AVX2's four): the same
    // butterflies on the columns r .. r + 7 of each part, whose results'
    // halves are the two rounds' registers, stored as those rounds store
    // them. Neither round holds quads of a rotated array's end; inputs not
    // skewed.
    static constexpr bool kWideRounds = Wide::kLanes == 2 * kLanes && !kNarrow;
    template <bool kWhole>
    WAVEFFT_FORCE static void WideRound(const QuadPass& pass, const FactorsOn<Wide>& factors, std::size_t r,
                                        std::size_t first0, std::size_t first1) {
        if constexpr (kWideRounds) {
            using WF = typename Wide::F;
            const WideLoad<kWhole> load;
#pragma GCC unroll 4
            for (unsigned part = 0; part < (1u << kLineBits); ++part) {
                if (part >> pass.split) break;
                const std::size_t from = r + (kReversed2[part] >> (kQuadBits - pass.split)) * pass.span;
                WF wr[4], wi[4];
                FirstStages<WideLoad<kWhole>, Wide>(pass.in_re, pass.in_im, from, pass.stride, factors, wr, wi, load);
                F er[2][4], ei[2][4];
#pragma GCC unroll 4
                for (unsigned e = 0; e < 4; ++e) {
                    er[0][e] = HalfOf<0>(wr[e]), er[1][e] = HalfOf<1>(wr[e]);
                    ei[0][e] = HalfOf<0>(wi[e]), ei[1][e] = HalfOf<1>(wi[e]);
                }
#pragma GCC unroll 2
                for (unsigned half = 0; half < 2; ++half) {
                    std::size_t q[kLanes];
                    LaneNumbers((half == 0 ? first0 : first1) + part, pass.rest, q);
                    StoreQuadLanes<false>(pass.re, q, 0, er[half], nullptr);
                    StoreQuadLanes<false>(pass.im, q, 0, ei[half], nullptr);
                }
            }
        }
    }
    // The round on skewed inputs: quads q and q + 1 of each lane, from
    // columns r + 2 .. r + 5 and those + span: the last two open the next
    // round's quads; the last round takes columns 0, 1, span - 2 and
    // span - 1.
    template <bool kFar>
    WAVEFFT_FORCE static void SkewedRound(const QuadPass& pass, std::size_t r, std::size_t first,
                                          const QuadEnd* end_re, const QuadEnd* end_im) {
        F er0[4], er1[4], ei0[4], ei1[4];
        std::size_t q[4];  // lane l's quad q
        const bool last = r + kLanes == pass.span;
        const std::size_t next = last ? 0 : ReversedIndex(r / kLanes + 1, pass.rest - kLaneBits);
#pragma GCC unroll 4
        for (unsigned l = 0; l < 4; ++l) {
            const unsigned column = last ? l : (l + 2) % 4;
            const std::size_t of = last ? (l < 2 ? 0 : first) : (l < 2 ? first : next);
            q[l] = of + (std::size_t{kReversed2[column]} << (pass.rest - kLaneBits));
        }
        if constexpr (kFloat) {  // never skewed
        } else if (last) {
            const LoadEnds ends{pass.span};
            FirstStages(pass.in_re, pass.in_im, 0, pass.stride, pass.factors, er0, ei0, ends);
            FirstStages(pass.in_re, pass.in_im, pass.span, pass.stride, pass.factors, er1, ei1, ends);
        } else {
            FirstStages(pass.in_re, pass.in_im, r + 2, pass.stride, pass.factors, er0, ei0);
            FirstStages(pass.in_re, pass.in_im, r + 2 + pass.span, pass.stride, pass.factors, er1, ei1);
        }
        StoreQuadLanes<kFar>(pass.re, q, 0, er0, end_re);
        StoreQuadLanes<kFar>(pass.re, q, 1, er1, end_re);
        StoreQuadLanes<kFar>(pass.im, q, 0, ei0, end_im);
        StoreQuadLanes<kFar>(pass.im, q, 1, ei1, end_im);
    }
    // Whether ReversedQuads reads its inputs on aligned vectors, columns
    // r + 2 .. r + 5, where they start 16 bytes past a 32-byte boundary: from
    // 2^16 points on (a span of 2^13 columns), where its rows come from beyond
    // the second-level cache. Below, the loads that straddle a line cost less
    // than the regrouping of the aligned ones (64 points 12 %, 512 and 2048
    // 6 %, 2^15 2 % of the transform); at 2^16 they cost 10 %.
    static constexpr std::size_t kSkewedFromSpan = std::size_t{1} << 13;
    WAVEFFT_FORCE static bool InputsSkewed(const T* in_re, const T* in_im, unsigned split, std::size_t span) {
        return !kNarrow && split == 1 && span >= kSkewedFromSpan &&
               Skewed(in_re, in_im != nullptr ? in_im : in_re);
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
                        StoreAt(PlaceOf(end->w, std::size_t(p - end->w), end->wrap, end->start), x[k0 + l]);
                        continue;
                    }
                } else if constexpr (kRotates) {
                    // Shift 2: the last quad's lanes 2 and 3 at the array's first places.
                    if (end != nullptr && p == end->from) {
                        StoreAt(Place{p, end->start}, x[k0 + l]);
                        continue;
                    }
                }
                StoreRe(p, x[k0 + l]);
            }
        }
    }
    // The bit-reversed copy together with stages 1 .. 3, for doubles on four
    // lanes in 64-bit code: output octet q (elements 8q + k, one cache line)
    // holds the inputs rev(k) * stride + rev(q), stride = n / 8. As in
    // ReversedQuads, register k holds element k of the octets of four
    // successive rev(q) = r .. r + 3 in its lanes, so that all three stages go
    // lane by lane, their factors the same in every lane: rows 4 .. 7 through
    // stages 1 and 2 first, then rows 0 .. 3, then stage 3. Transposed, each
    // octet is stored whole, two vectors. Needs n >= 32. With rotated arrays
    // (shift 2 at most), the last vector goes to its places in halves.
    static constexpr bool kOctets = kLanes == 4 && !kFloat && !kNarrow;
    static constexpr unsigned kOctetBits = 3;
    static constexpr unsigned kReversed3[8] = {0, 4, 2, 6, 1, 5, 3, 7};
    template <unsigned kBits>
    WAVEFFT_FORCE static void ReversedOctets(const T* in_re, const T* in_im, T* re, T* im, const double* twr,
                                             const double* twi, const RotatedArrays* rotated) {
        static_assert(kBits >= 5);
        constexpr std::size_t n = std::size_t{1} << kBits, stride = n >> kOctetBits;
        constexpr unsigned rest = kBits - kOctetBits;
        R wr[8], wi[8];
#pragma GCC unroll 8
        for (unsigned j = 1; j < 8; ++j) wr[j] = V::Broadcast(twr[j]), wi[j] = V::Broadcast(twi[j]);
        const QuadEnd end_re = EndOf(re, n, rotated != nullptr ? rotated->shift_re : 0);
        const QuadEnd end_im = EndOf(im, n, rotated != nullptr ? rotated->shift_im : 0);
        for (std::size_t r = 0; r < stride; r += kLanes) {
            if constexpr (kWideRounds) {
                if (rotated == nullptr && r + 2 * kLanes <= stride) {
                    WideOctets(in_re, in_im, re, im, stride, rest, r, twr, twi);
                    r += kLanes;
                    continue;
                }
            }
            const std::size_t first = ReversedIndex(r / kLanes, rest - kLaneBits);
            R xr[8], xi[8];
            const auto quarter = [&](unsigned o) WAVEFFT_FORCE_LAMBDA {  // rows o .. o + 3, stages 1 and 2
#pragma GCC unroll 4
                for (unsigned k = o; k < o + 4; ++k) {
                    xr[k] = V::Load(in_re + kReversed3[k] * stride + r);
                    xi[k] = in_im != nullptr ? V::Load(in_im + kReversed3[k] * stride + r) : V::Broadcast(0.0);
                }
                Base::FourRowStages(
                    xr + o, xi + o, [&](unsigned j) WAVEFFT_FORCE_LAMBDA { return wr[1 + j]; },
                    [&](unsigned j) WAVEFFT_FORCE_LAMBDA { return wi[1 + j]; });
            };
            quarter(4);
            quarter(0);
#pragma GCC unroll 4
            for (unsigned k = 0; k < 4; ++k) {
                Base::template Butterfly<true>(xr[k], xi[k], xr[k + 4], xi[k + 4], wr[4 + k], wi[4 + k]);
            }
            std::size_t q[kLanes];
            LaneNumbers(first, rest, q);
            StoreOctetLanes(re, q, xr, rotated != nullptr ? &end_re : nullptr);
            StoreOctetLanes(im, q, xi, rotated != nullptr ? &end_im : nullptr);
        }
    }
    // Two rounds of ReversedOctets in one, r and r + lanes, on the lanes of
    // Wide, as WideRound makes two of ReversedQuads: the same butterflies on
    // columns r .. r + 7, whose halves are the two rounds' registers. The
    // factors are taken from the table at each use (the eight lanes' sixteen
    // rows take the registers). Arrays in their own order only.
    WAVEFFT_FORCE static void WideOctets(const T* in_re, const T* in_im, T* re, T* im, std::size_t stride,
                                         unsigned rest, std::size_t r, const double* twr, const double* twi) {
        if constexpr (kWideRounds && kOctets) {
            using W = typename Wide::Ops;
            typename Wide::R xr[8], xi[8];
            const auto quarter = [&](unsigned o) WAVEFFT_FORCE_LAMBDA {  // rows o .. o + 3, stages 1 and 2
#pragma GCC unroll 4
                for (unsigned k = o; k < o + 4; ++k) {
                    xr[k] = W::Load(in_re + kReversed3[k] * stride + r);
                    xi[k] = in_im != nullptr ? W::Load(in_im + kReversed3[k] * stride + r) : W::Broadcast(0.0);
                }
                Wide::FourRowStages(
                    xr + o, xi + o, [&](unsigned j) WAVEFFT_FORCE_LAMBDA { return W::Broadcast(twr[1 + j]); },
                    [&](unsigned j) WAVEFFT_FORCE_LAMBDA { return W::Broadcast(twi[1 + j]); });
            };
            quarter(4);
            quarter(0);
#pragma GCC unroll 4
            for (unsigned k = 0; k < 4; ++k) {
                Wide::template Butterfly<true>(xr[k], xi[k], xr[k + 4], xi[k + 4], W::Broadcast(twr[4 + k]),
                                               W::Broadcast(twi[4 + k]));
            }
#pragma GCC unroll 2
            for (unsigned half = 0; half < 2; ++half) {
                const std::size_t first = ReversedIndex(r / kLanes + half, rest - kLaneBits);
                std::size_t q[kLanes];
                LaneNumbers(first, rest, q);
                R hr[8], hi[8];
#pragma GCC unroll 8
                for (unsigned k = 0; k < 8; ++k) {
                    hr[k] = half == 0 ? HalfOf<0>(xr[k]) : HalfOf<1>(xr[k]);
                    hi[k] = half == 0 ? HalfOf<0>(xi[k]) : HalfOf<1>(xi[k]);
                }
                StoreOctetLanes(re, q, hr, nullptr);
                StoreOctetLanes(im, q, hi, nullptr);
            }
        }
    }
    // Register k of x holds element k of octet q[l] in lane l: transposed,
    // each octet is stored whole at out + 8 q[l], the vector at end->from
    // in halves (lanes 2 and 3 at the array's first places).
    WAVEFFT_FORCE static void StoreOctetLanes(T* out, const std::size_t* q, R* x, const QuadEnd* end) {
#pragma GCC unroll 2
        for (unsigned k0 = 0; k0 < 8; k0 += 4) {
            V::Transpose(x + k0);
#pragma GCC unroll 4
            for (unsigned l = 0; l < kLanes; ++l) {
                T* p = out + 8 * q[l] + k0;
                if constexpr (kRotates) {
                    if (end != nullptr && p == end->from) {
                        StoreAt(Place{p, end->start}, x[k0 + l]);
                        continue;
                    }
                }
                V::Store(p, x[k0 + l]);
            }
        }
    }
    // t with its low `bits` bits reversed (bits <= 32), without branches: a
    // reversed increment, a loop over the carry's bits, would run a different
    // count every round, which the branch predictor misses.
    WAVEFFT_INLINE static constexpr std::size_t ReversedIndex(std::size_t t, unsigned bits) {
        std::uint32_t x = std::uint32_t(t);
        x = ((x >> 1) & 0x55555555u) | ((x & 0x55555555u) << 1);
        x = ((x >> 2) & 0x33333333u) | ((x & 0x33333333u) << 2);
        x = ((x >> 4) & 0x0F0F0F0Fu) | ((x & 0x0F0F0F0Fu) << 4);
        x = (x >> 24) | ((x >> 8) & 0xFF00u) | ((x << 8) & 0xFF0000u) | (x << 24);
        return std::size_t((std::uint64_t{x} << bits) >> 32);
    }
    // Lanes 0, 1 from columns 0, 1 of a row, lanes 2, 3 from its last two
    // columns (span - 2, span - 1): the ends of skewed rows.
    struct LoadEnds {
        std::size_t span;
        WAVEFFT_FORCE F operator()(const T* p) const {
            if constexpr (kLanes == 4 && !kFloat) return V::LoadHalves(p, p + span - 2); else return LoadRe(p);
        }
    };
    // Stages 1 and 2 of the inputs at from + rev(k) * stride, k = 0 .. 3: its
    // element k of each lane's quad in register k. load(p) gives the lanes of
    // a row at p.
    // On the lanes of L (the path's own, or the wider ones of WideRound).
    template <class Load, class L = Butterflies<V, T>>
    WAVEFFT_FORCE static void FirstStages(const T* in_re, const T* in_im, std::size_t from, std::size_t stride,
                                          const FactorsOn<L>& f, typename L::F* er, typename L::F* ei, Load load) {
#pragma GCC unroll 4
        for (unsigned e = 0; e < 4; ++e) {
            er[e] = load(in_re + kReversed2[e] * stride + from);
            ei[e] = in_im != nullptr ? load(in_im + kReversed2[e] * stride + from) : typename L::F{};
        }
        const typename L::R* w = f.w;
        if constexpr (kFloat) {
            L::UnitButterfly(er[0], ei[0], er[1], ei[1], f.units[0], f.units[1]);
            L::UnitButterfly(er[2], ei[2], er[3], ei[3], f.units[0], f.units[1]);
            L::UnitButterfly(er[0], ei[0], er[2], ei[2], f.units[2], f.units[3]);
            typename L::R ij = L::Widen(ei[1]), ik = L::Widen(ei[3]);
            L::template SplitButterfly<true>(er[1], ij, er[3], ik, w[4], w[5]);
            ei[1] = L::Narrow(ij), ei[3] = L::Narrow(ik);
        } else {
            L::SplitButterfly(er[0], ei[0], er[1], ei[1], w[0], w[1]);
            L::SplitButterfly(er[2], ei[2], er[3], ei[3], w[0], w[1]);
            L::template SplitButterfly<true>(er[0], ei[0], er[2], ei[2], w[2], w[3]);
            L::template SplitButterfly<true>(er[1], ei[1], er[3], ei[3], w[4], w[5]);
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
    // The wide lanes at p: in one load where the inputs lie on 64-byte
    // boundaries (kWhole), else in halves (see Avx512Ops::LoadHalves).
    template <bool kWhole>
    struct WideLoad {
        WAVEFFT_FORCE typename Wide::F operator()(const T* p) const {
            using W = typename Wide::Ops;
            if constexpr (kWhole) {
                return Wide::LoadRe(p);
            } else if constexpr (kFloat) {
                return W::LoadHalvesF(p, p + kLanes);
            } else {
                return W::LoadHalves(p, p + kLanes);
            }
        }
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
    // The numbers of the quads (or octets) of a round's lanes: lane l holds
    // number first + rev(l) * 2^(rest - lane bits), rest the bits of a number.
    WAVEFFT_FORCE static void LaneNumbers(std::size_t first, unsigned rest, std::size_t* q) {
#pragma GCC unroll 4
        for (unsigned l = 0; l < kLanes; ++l) q[l] = first + (std::size_t{ReverseLaneIndex(l)} << (rest - kLaneBits));
    }
    // Half 0 (lanes 0 .. 3) or 1 (lanes 4 .. 7) of a register of Wide's real
    // parts, as the path's own register.
    template <unsigned kHalf>
    WAVEFFT_FORCE static F HalfOf(typename Wide::F x) {
        using W = typename Wide::Ops;
        if constexpr (kFloat) {
            return kHalf == 0 ? W::LowerHalfF(x) : W::UpperHalfF(x);
        } else {
            return kHalf == 0 ? W::LowerHalf(x) : W::UpperHalf(x);
        }
    }
    WAVEFFT_INLINE static constexpr unsigned ReverseLaneIndex(unsigned l) {
        unsigned r = 0;
#pragma GCC unroll 4
        for (unsigned b = 0; b < kGroupBits / 2; ++b) r |= ((l >> b) & 1u) << (kGroupBits / 2 - 1 - b);
        return r;
    }
};

}  // namespace
}  // namespace wavefft
