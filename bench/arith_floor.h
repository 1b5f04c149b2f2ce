// The arithmetic floor: the butterflies of a transform alone, N/2 log2 N of
// them, each with the transform's own operations (FftFloat's with its
// conversions; its butterflies of stage 1 and half of stage 2, whose factor
// is 1, in float operations), on values that stay in registers: no loads, no
// stores, no recurrence. Four independent butterflies at a time keep the
// units busy (each one's chain of multiplication, subtraction and addition is
// shorter than the four take to issue). The values grow to infinity and NaN,
// which these units compute at full speed. Included after stages.h, whose
// WAVEFFT_KERNEL is the target of the lanes V (AVX2 in transform_bench.cpp,
// AVX-512 in arith_floor_avx512.cpp).
#pragma once

#include <cstddef>
#include <type_traits>

// `vectors` butterflies of lanes, then `unit_vectors` of factor 1 (float).
template <class V, typename T>
WAVEFFT_KERNEL void ArithFloor(std::size_t vectors, std::size_t unit_vectors, double* sink) {
    using S = wavefft::Butterflies<V, T>;
    typename S::F rj[4], rk[4];
    typename S::R ij[4], ik[4];
    for (unsigned u = 0; u < 4; ++u) {
        rj[u] = S::Narrow(V::Broadcast(0.1 * u));
        rk[u] = S::Narrow(V::Broadcast(0.2 * u));
        ij[u] = V::Broadcast(0.3 * u);
        ik[u] = V::Broadcast(0.4 * u);
    }
    const typename S::R ar = V::Broadcast(0.6), ai = V::Broadcast(0.8);
    for (std::size_t v = 0; v < vectors; v += 4) {
#pragma GCC unroll 4
        for (unsigned u = 0; u < 4; ++u) S::SplitButterfly(rj[u], ij[u], rk[u], ik[u], ar, ai);
    }
    if constexpr (std::is_same_v<T, float>) {
        typename S::F fj[4], fk[4];
        for (unsigned u = 0; u < 4; ++u) fj[u] = S::Narrow(ij[u]), fk[u] = S::Narrow(ik[u]);
        const typename S::F one = V::BroadcastF(1.0f), zero = V::BroadcastF(0.0f);
        for (std::size_t v = 0; v < unit_vectors; v += 4) {
#pragma GCC unroll 4
            for (unsigned u = 0; u < 4; ++u) S::UnitButterfly(rj[u], fj[u], rk[u], fk[u], one, zero);
        }
        for (unsigned u = 0; u < 4; ++u) ij[u] = V::Widen(fj[u]), ik[u] = V::Widen(fk[u]);
    }
    alignas(64) double out[V::kLanes];
    V::Store(out, V::Add(V::Add(S::Widen(rj[0]), ij[1]), V::Add(S::Widen(rk[2]), ik[3])));
    *sink = out[0];
}

// ArithFloor on the eight lanes of AVX-512 (arith_floor_avx512.cpp).
template <typename T>
void ArithFloorAvx512(std::size_t vectors, std::size_t unit_vectors, double* sink);
