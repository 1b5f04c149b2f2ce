// The second layer of the stages (stages.h), on butterflies.h: everything
// about separate output arrays that the passes take in a rotated or skewed
// order. Which arrays rotate and how far (Rotation, RotatedArrays); where a
// vector lies at the wrapped end of such an array (Place) and the units that
// gather the vectors found there (WrappedUnit, GatheredUnit, EndUnits); the
// last sweeps, which put every element in its own place (FinalSweep,
// LastSweep); and the inverse's scaling, which does the same (Scale). It
// uses the lanes, the loads and stores and the row units of butterflies.h and
// the plan's OutputLayout (paths.h), and nothing above.
#pragma once

#include <cstddef>
#include <cstdint>

#include "butterflies.h"
#include "paths.h"

namespace wavefft {
namespace {

template <class V, typename T>
struct RotatedOrder : Butterflies<V, T> {
    using Base = Butterflies<V, T>;
    using typename Base::R;
    using typename Base::Wide;
    template <class P>
    using Rows = typename Base::template Rows<P>;
    using Base::kFloat;
    using Base::kLanes;
    using Base::kNarrow;
    using Base::Radix2UnitTo;
    using Base::Radix4UnitTo;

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
    static constexpr std::size_t kApart = 512, kAim = 768, kApartFrom = 8192;
    static constexpr std::size_t kMaxShift = 2 + (kApart + kAim) / sizeof(double);
    // The output arrays of a transform as the passes take them: the plan's
    // layout (made by Rotation; `unrotates` cleared in the copies handed to
    // sweeps that do not end the transform) and the arrays' starts, null for
    // one in its own order.
    struct RotatedArrays : OutputLayout {
        T* re;
        T* im;
    };
    WAVEFFT_FORCE static RotatedArrays ArraysOf(const OutputLayout& layout, T* re, T* im) {
        return RotatedArrays{layout, layout.shift_re != 0 ? re : nullptr, layout.shift_im != 0 ? im : nullptr};
    }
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
    // The place of the vector of elements e .. e + 3 of a span that ends a
    // rotated array, the span's working start at w, its elements from `wrap`
    // on wrapped around to the array's start: at its working place, or
    // wrapped to the start, or in halves across the two.
    WAVEFFT_FORCE static Place PlaceOf(T* w, std::size_t e, std::size_t wrap, T* start) {
        if (e + 4 <= wrap) return {w + e, nullptr};
        if (e >= wrap) return {start + (e - wrap), nullptr};
        return {w + e, start + (e + 2 - wrap)};
    }
    // unit(r, i) on the last vector of each of the kRows rows of the last
    // block in [0, count) (rows h apart, their positions h - 4 .. h - 1) where
    // no shift is more than 2, gathered into rows of four on the stack and
    // put back: only the last row's is in halves.
    template <unsigned kRows, class Unit>
    WAVEFFT_FORCE static void WrappedUnit(T* re, T* im, std::size_t count, std::size_t h,
                                          const RotatedArrays& rotated, Unit unit) {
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
            const Place er{re + count - 4, rotated.re}, ei{im + count - 4, rotated.im};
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
    struct PlacedRows {  // rows at whole places
        const Place* place;
        WAVEFFT_FORCE T* operator[](unsigned k) const { return place[k].at; }
    };
    // The units c = from .. to - 1 of the block at b whose last row meets the
    // rotated arrays' end, apart from the sweep's loop, which keeps its
    // registers.
    template <unsigned kRows, class Unit>
    [[gnu::noinline]] WAVEFFT_KERNEL static void EndUnits(T* re, T* im, std::size_t count, std::size_t h,
                                                          std::size_t b, std::size_t from, std::size_t to,
                                                          const double* fr, const double* fi, Unit unit,
                                                          const RotatedArrays& rotated) {
        for (std::size_t c = from; c < to; c += kLanes) {
            Place pr[kRows], pi[kRows];
            bool halves = false;
#pragma GCC unroll 4
            for (unsigned k = 0; k < kRows; ++k) {
                pr[k] = PlaceOf(re, b + c + k * h, count - rotated.shift_re, rotated.re);
                pi[k] = PlaceOf(im, b + c + k * h, count - rotated.shift_im, rotated.im);
                halves |= pr[k].high != nullptr || pi[k].high != nullptr;
            }
            if (!halves) {
                unit(Butterflies<V, T>{}, PlacedRows{pr}, PlacedRows{pi}, fr + c, fi + c);
                continue;
            }
            GatheredUnit<kRows>(pr, pi, [&](T* xr, T* xi) WAVEFFT_FORCE_LAMBDA {
                unit(Butterflies<V, T>{}, Rows<T*>{xr, 4}, Rows<T*>{xi, 4}, fr + c, fi + c);
            });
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
                                        const RotatedArrays& rotated) {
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
        save(heads.re, re, rotated.shift_re);
        save(heads.im, im, rotated.shift_im);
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
    template <unsigned kRows, class L = Butterflies<V, T>>
    WAVEFFT_FORCE static void RowsUnit(const T* r, const T* i, T* sr, T* si, std::size_t h, const double* wr,
                                       const double* wi, std::size_t step) {
        if constexpr (kRows == 4) {
            L::Radix4UnitTo(r, i, sr, si, h, wr, wi, step);
        } else {
            L::Radix2UnitTo(r, i, sr, si, h, wr, wi);
        }
    }
    template <unsigned kRows, bool kFar>
    WAVEFFT_FORCE static void FinalSweep(T* re, T* im, std::size_t h, std::size_t m0, std::size_t mcount,
                                         const double* fr, const double* fi, std::size_t step,
                                         const RotatedArrays& rotated,
                                         const Heads<kFar>& heads) {
        if constexpr (kRotates) {
            const std::size_t sr = rotated.shift_re, si = rotated.shift_im;
            // From position h - region on some rows come from the heads.
            const std::size_t zone = h - (kFar ? rotated.region : 4);
            const std::size_t end = m0 + mcount <= zone ? mcount : m0 >= zone ? 0 : zone - m0;
            std::size_t c = 0;
            if constexpr (Wide::kLanes > kLanes) {
                for (; c + Wide::kLanes <= end; c += Wide::kLanes) {
                    T *r = re + m0 + c, *i = im + m0 + c;
                    RowsUnit<kRows, Wide>(r, i, r - sr, i - si, h, fr + c, fi + c, step);
                }
            }
            for (; c < end; c += kLanes) {
                T *r = re + m0 + c, *i = im + m0 + c;
                RowsUnit<kRows>(r, i, r - sr, i - si, h, fr + c, fi + c, step);
            }
            for (c = end; c < mcount; c += kLanes) {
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

    // FinalSweep on all positions of the block of kRows h that ends the
    // transform, its heads saved first. (The plan rotates arrays further only
    // from kApartFrom points on: where h is a constant below, as in the
    // fixed-size kernels, the compiler drops that form.)
    template <unsigned kRows>
    WAVEFFT_FORCE static void LastSweep(T* re, T* im, std::size_t h, const double* fr, const double* fi,
                                        std::size_t step, const RotatedArrays& rotated) {
        if (kRows * h >= kApartFrom && rotated.region > 4) {
            FarLastSweep<kRows>(re, im, h, fr, fi, step, rotated);
        } else {
            Heads<false> heads;
            SaveHeads<kRows>(heads, re, im, h, rotated);
            FinalSweep<kRows>(re, im, h, 0, h, fr, fi, step, rotated, heads);
        }
    }

    // Apart, so that its long heads do not enlarge the frame of every pass
    // that may end the transform.
    template <unsigned kRows>
    [[gnu::noinline]] WAVEFFT_KERNEL static void FarLastSweep(T* re, T* im, std::size_t h, const double* fr,
                                                              const double* fi, std::size_t step,
                                                              const RotatedArrays& rotated) {
        Heads<true> heads;
        SaveHeads<kRows>(heads, re, im, h, rotated);
        FinalSweep<kRows>(re, im, h, 0, h, fr, fi, step, rotated, heads);
    }

    // Which of the separate output arrays the passes take in the rotated
    // order, and how far. In a sweep the units go along rows of the real and
    // the imaginary array, at the same positions in both; where the rows are
    // a multiple of 4 KiB apart (from 512 doubles), all of them lie in the
    // same sets of the 8-way first-level cache, and if the imaginary array
    // starts less than kApart bytes from the real one's place in a page, the
    // rows of both share the sets. From 2^12 points on, where that costs
    // more than taking the end of a rotated array apart (`further`: the plan
    // asks it from kApartFrom points on), the imaginary array is then taken
    // rotated kAim bytes past the real one.
    WAVEFFT_FORCE static OutputLayout Rotation(const T* in_re, const T* in_im, T* re, T* im, bool further,
                                               bool inverse) {
        OutputLayout t{};
        const bool separate = kRotates && in_re != re && in_im != im;
        if (!separate) return t;
        // Each array alone: Skewed asks it of both arrays it is given. (Asked of
        // one pointer, clang-tidy's analyzer read the choice as a null check.)
        if (Skewed(re, re)) t.shift_re = 2;
        if (Skewed(im, im)) t.shift_im = 2;
        if (further) {
            const std::size_t apart = (reinterpret_cast<std::uintptr_t>(im + t.shift_im) -
                                       reinterpret_cast<std::uintptr_t>(re + t.shift_re)) % 4096;
            if (apart < kApart || apart > 4096 - kApart) {
                t.shift_im += (kAim - apart) % 4096 / sizeof(T) / 4 * 4;  // whole vectors
            }
        }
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

    // The inverse's scaling, a multiplication by 1/N; with rotated arrays, it
    // also puts every element of a rotated array in its own place.
    WAVEFFT_KERNEL static void Scale(T* re, T* im, std::size_t n, const RotatedArrays* rotated) {
        ScaleArray(re, n, rotated != nullptr ? rotated->shift_re : 0);
        ScaleArray(im, n, rotated != nullptr ? rotated->shift_im : 0);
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
};

}  // namespace
}  // namespace wavefft
