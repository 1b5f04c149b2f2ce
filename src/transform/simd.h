// Lanes of doubles for the butterfly kernels: one type per instruction set,
// each with the same static operations, so that the kernels are written once.
// Every operation is one IEEE operation per lane (no fused multiply-add), and
// the float loads, stores and roundings convert exactly as a scalar cast does,
// so each lane computes the bits that scalar code computes. FReg holds as many
// floats, for the real parts of FftFloat (see stages.h).
//
// The lane diagrams list a register's lanes from lane 0 (the lowest address
// in memory) up; "." is a lane whose value nothing reads.
#pragma once

#include <cstdint>

#if defined(__x86_64__) || defined(__i386__) || defined(_M_X64) || defined(_M_IX86)
#define WAVEFFT_X86 1
#include <immintrin.h>
#endif

// Always inlined: also into the kernels compiled for AVX2 with their own
// tuning, into which the compiler would otherwise not inline them.
#define WAVEFFT_INLINE [[gnu::always_inline]] inline

namespace wavefft {

// Portable: one lane, plain doubles.
struct ScalarOps {
    using Reg = double;
    static constexpr unsigned kLanes = 1;
    WAVEFFT_INLINE static Reg Load(const double* p) { return *p; }
    WAVEFFT_INLINE static Reg Load(const float* p) { return double(*p); }
    WAVEFFT_INLINE static void Store(double* p, Reg x) { *p = x; }
    WAVEFFT_INLINE static void Store(float* p, Reg x) { *p = float(x); }
    WAVEFFT_INLINE static Reg Broadcast(double x) { return x; }
    WAVEFFT_INLINE static Reg Add(Reg a, Reg b) { return a + b; }
    WAVEFFT_INLINE static Reg Sub(Reg a, Reg b) { return a - b; }
    WAVEFFT_INLINE static Reg Mul(Reg a, Reg b) { return a * b; }
    WAVEFFT_INLINE static Reg RoundToFloat(Reg x) { return double(float(x)); }
    // One lane: x[0] = [a0]  ->  x[0] = [a0]; TransposeF alike.
    WAVEFFT_INLINE static void Transpose(Reg*) {}
    // Floats kept as floats: here the sum is formed in double and rounded.
    using FReg = float;
    WAVEFFT_INLINE static FReg LoadF(const float* p) { return *p; }
    WAVEFFT_INLINE static void StoreF(float* p, FReg x) { *p = x; }
    WAVEFFT_INLINE static Reg Widen(FReg x) { return double(x); }
    WAVEFFT_INLINE static FReg Narrow(Reg x) { return float(x); }
    WAVEFFT_INLINE static FReg AddF(FReg a, FReg b) { return float(double(a) + double(b)); }
    WAVEFFT_INLINE static FReg SubF(FReg a, FReg b) { return float(double(a) - double(b)); }
    WAVEFFT_INLINE static FReg MulF(FReg a, FReg b) { return float(double(a) * double(b)); }
    WAVEFFT_INLINE static FReg BroadcastF(float x) { return x; }
    WAVEFFT_INLINE static void TransposeF(FReg*) {}
};

#ifdef WAVEFFT_X86

// SSE2: two lanes; the baseline of x86_64 and of the 32-bit build (-msse2).
struct Sse2Ops {
    using Reg = __m128d;
    static constexpr unsigned kLanes = 2;
    WAVEFFT_INLINE static Reg Load(const double* p) { return _mm_loadu_pd(p); }
    // p[0] p[1]  ->  [p0 p1], each widened to double.
    WAVEFFT_INLINE static Reg Load(const float* p) {
        return _mm_cvtps_pd(_mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p))));
    }
    WAVEFFT_INLINE static void Store(double* p, Reg x) { _mm_storeu_pd(p, x); }
    // [x0 x1]  ->  p[0] p[1], each rounded to float; p[2] on are not written.
    WAVEFFT_INLINE static void Store(float* p, Reg x) {
        _mm_storel_epi64(reinterpret_cast<__m128i*>(p), _mm_castps_si128(_mm_cvtpd_ps(x)));
    }
    WAVEFFT_INLINE static Reg Broadcast(double x) { return _mm_set1_pd(x); }
    WAVEFFT_INLINE static Reg Add(Reg a, Reg b) { return _mm_add_pd(a, b); }
    WAVEFFT_INLINE static Reg Sub(Reg a, Reg b) { return _mm_sub_pd(a, b); }
    WAVEFFT_INLINE static Reg Mul(Reg a, Reg b) { return _mm_mul_pd(a, b); }
    WAVEFFT_INLINE static Reg RoundToFloat(Reg x) { return _mm_cvtps_pd(_mm_cvtpd_ps(x)); }
    // x[q] lane l becomes x[l] lane q:
    // x[0] = [a0 a1], x[1] = [b0 b1]  ->  x[0] = [a0 b0], x[1] = [a1 b1]
    WAVEFFT_INLINE static void Transpose(Reg* x) {
        const Reg a = _mm_unpacklo_pd(x[0], x[1]), b = _mm_unpackhi_pd(x[0], x[1]);
        x[0] = a;
        x[1] = b;
    }
    // Two floats in the low half of a register.
    using FReg = __m128;
    // p[0] p[1]  ->  [p0 p1 0 0]
    WAVEFFT_INLINE static FReg LoadF(const float* p) {
        return _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)));
    }
    // [x0 x1 . .]  ->  p[0] p[1]; p[2] on are not written.
    WAVEFFT_INLINE static void StoreF(float* p, FReg x) {
        _mm_storel_epi64(reinterpret_cast<__m128i*>(p), _mm_castps_si128(x));
    }
    // [f0 f1 . .]  ->  [f0 f1], and back with each rounded: [x0 x1]  ->  [x0 x1 0 0]
    WAVEFFT_INLINE static Reg Widen(FReg x) { return _mm_cvtps_pd(x); }
    WAVEFFT_INLINE static FReg Narrow(Reg x) { return _mm_cvtpd_ps(x); }
    WAVEFFT_INLINE static FReg AddF(FReg a, FReg b) { return _mm_add_ps(a, b); }
    WAVEFFT_INLINE static FReg SubF(FReg a, FReg b) { return _mm_sub_ps(a, b); }
    WAVEFFT_INLINE static FReg MulF(FReg a, FReg b) { return _mm_mul_ps(a, b); }
    WAVEFFT_INLINE static FReg BroadcastF(float x) { return _mm_set1_ps(x); }
    // The low halves transposed; both upper halves are left with x[1]'s lanes:
    // x[0] = [a0 a1 . .], x[1] = [b0 b1 . .]  ->  x[0] = [a0 b0 a1 b1], x[1] = [a1 b1 a1 b1]
    WAVEFFT_INLINE static void TransposeF(FReg* x) {
        const FReg t = _mm_unpacklo_ps(x[0], x[1]);
        x[0] = t;
        x[1] = _mm_movehl_ps(t, t);
    }
};

// AVX: four lanes. Only AVX2 is asked of the compiler, never FMA. The tuning
// keeps unaligned 256-bit loads and stores whole (the generic tuning splits
// them in halves, which here went through the stack and stalled).
#define WAVEFFT_AVX2 __attribute__((target("avx2,tune=haswell")))
struct Avx2Ops {
    using Reg = __m256d;
    static constexpr unsigned kLanes = 4;
    WAVEFFT_AVX2 static Reg Load(const double* p) { return _mm256_loadu_pd(p); }
    WAVEFFT_AVX2 static Reg Load(const float* p) { return _mm256_cvtps_pd(_mm_loadu_ps(p)); }
    WAVEFFT_AVX2 static void Store(double* p, Reg x) { _mm256_storeu_pd(p, x); }
    WAVEFFT_AVX2 static void Store(float* p, Reg x) { _mm_storeu_ps(p, _mm256_cvtpd_ps(x)); }
    WAVEFFT_AVX2 static Reg Broadcast(double x) { return _mm256_set1_pd(x); }
    WAVEFFT_AVX2 static Reg Add(Reg a, Reg b) { return _mm256_add_pd(a, b); }
    WAVEFFT_AVX2 static Reg Sub(Reg a, Reg b) { return _mm256_sub_pd(a, b); }
    WAVEFFT_AVX2 static Reg Mul(Reg a, Reg b) { return _mm256_mul_pd(a, b); }
    WAVEFFT_AVX2 static Reg RoundToFloat(Reg x) { return _mm256_cvtps_pd(_mm256_cvtpd_ps(x)); }
    // The halves of a register: stored alone, and paired lane by lane.
    //   StoreLow:   [x0 x1 x2 x3]  ->  p[0] p[1] = x0 x1
    //   StoreHigh:  [x0 x1 x2 x3]  ->  p[0] p[1] = x2 x3
    //   LoadHalves: low[0] low[1], high[0] high[1]  ->  [low0 low1 high0 high1]
    // The stores write p[0] and p[1] alone.
    WAVEFFT_AVX2 static void StoreLow(double* p, Reg x) { _mm_storeu_pd(p, _mm256_castpd256_pd128(x)); }
    WAVEFFT_AVX2 static void StoreHigh(double* p, Reg x) { _mm_storeu_pd(p, _mm256_extractf128_pd(x, 1)); }
    WAVEFFT_AVX2 static Reg LoadHalves(const double* low, const double* high) {
        return _mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_loadu_pd(low)), _mm_loadu_pd(high), 1);
    }
    // The upper half of a, then the lower half of b:
    // a = [a0 a1 a2 a3], b = [b0 b1 b2 b3]  ->  [a2 a3 b0 b1]
    WAVEFFT_AVX2 static Reg Join(Reg a, Reg b) { return _mm256_permute2f128_pd(a, b, 0x21); }
    // The lanes regrouped, for the transform of 8 points in registers:
    //   SwapMiddle:    [x0 x1 x2 x3]               ->  [x0 x2 x1 x3]
    //   EvenLanes:     [a0 a1 a2 a3], [b0 b1 b2 b3]  ->  [a0 b0 a2 b2]
    //   OddLanes:      [a0 a1 a2 a3], [b0 b1 b2 b3]  ->  [a1 b1 a3 b3]
    //   LowHalves:     [a0 a1 a2 a3], [b0 b1 b2 b3]  ->  [a0 a1 b0 b1]
    //   HighHalves:    [a0 a1 a2 a3], [b0 b1 b2 b3]  ->  [a2 a3 b2 b3]
    //   BroadcastPair: p[0] p[1]                   ->  [p0 p1 p0 p1]
    WAVEFFT_AVX2 static Reg SwapMiddle(Reg x) { return _mm256_permute4x64_pd(x, 0xD8); }
    WAVEFFT_AVX2 static Reg EvenLanes(Reg a, Reg b) { return _mm256_unpacklo_pd(a, b); }
    WAVEFFT_AVX2 static Reg OddLanes(Reg a, Reg b) { return _mm256_unpackhi_pd(a, b); }
    WAVEFFT_AVX2 static Reg LowHalves(Reg a, Reg b) { return _mm256_permute2f128_pd(a, b, 0x20); }
    WAVEFFT_AVX2 static Reg HighHalves(Reg a, Reg b) { return _mm256_permute2f128_pd(a, b, 0x31); }
    WAVEFFT_AVX2 static Reg BroadcastPair(const double* p) {
        return _mm256_broadcast_pd(reinterpret_cast<const __m128d*>(p));
    }
    // x[q] lane l becomes x[l] lane q:
    // x[0] = [a0 a1 a2 a3]        x[0] = [a0 b0 c0 d0]
    // x[1] = [b0 b1 b2 b3]  ->    x[1] = [a1 b1 c1 d1]
    // x[2] = [c0 c1 c2 c3]        x[2] = [a2 b2 c2 d2]
    // x[3] = [d0 d1 d2 d3]        x[3] = [a3 b3 c3 d3]
    // The unpacks work within each half: t0 = [a0 b0 a2 b2], t1 = [a1 b1 a3 b3],
    // t2 = [c0 d0 c2 d2], t3 = [c1 d1 c3 d3]; then 0x20 joins the lower halves
    // of two of them (x[0] = [t0 low, t2 low]), 0x31 the upper halves.
    WAVEFFT_AVX2 static void Transpose(Reg* x) {
        const Reg t0 = _mm256_unpacklo_pd(x[0], x[1]), t1 = _mm256_unpackhi_pd(x[0], x[1]);
        const Reg t2 = _mm256_unpacklo_pd(x[2], x[3]), t3 = _mm256_unpackhi_pd(x[2], x[3]);
        x[0] = _mm256_permute2f128_pd(t0, t2, 0x20);
        x[1] = _mm256_permute2f128_pd(t1, t3, 0x20);
        x[2] = _mm256_permute2f128_pd(t0, t2, 0x31);
        x[3] = _mm256_permute2f128_pd(t1, t3, 0x31);
    }
    using FReg = __m128;
    WAVEFFT_AVX2 static FReg LoadF(const float* p) { return _mm_loadu_ps(p); }
    WAVEFFT_AVX2 static void StoreF(float* p, FReg x) { _mm_storeu_ps(p, x); }
    WAVEFFT_AVX2 static Reg Widen(FReg x) { return _mm256_cvtps_pd(x); }
    WAVEFFT_AVX2 static FReg Narrow(Reg x) { return _mm256_cvtpd_ps(x); }
    WAVEFFT_AVX2 static FReg AddF(FReg a, FReg b) { return _mm_add_ps(a, b); }
    WAVEFFT_AVX2 static FReg SubF(FReg a, FReg b) { return _mm_sub_ps(a, b); }
    WAVEFFT_AVX2 static FReg MulF(FReg a, FReg b) { return _mm_mul_ps(a, b); }
    WAVEFFT_AVX2 static FReg BroadcastF(float x) { return _mm_set1_ps(x); }
    // The regroupings above, on four lanes of floats. With the unpacks of
    // whole registers, t0 = [a0 b0 a1 b1] and t1 = [a2 b2 a3 b3]: EvenLanes
    // is movelh(t0, t1), OddLanes movehl(t1, t0).
    WAVEFFT_AVX2 static FReg SwapMiddleF(FReg x) { return _mm_shuffle_ps(x, x, _MM_SHUFFLE(3, 1, 2, 0)); }
    WAVEFFT_AVX2 static FReg EvenLanesF(FReg a, FReg b) {
        return _mm_movelh_ps(_mm_unpacklo_ps(a, b), _mm_unpackhi_ps(a, b));
    }
    WAVEFFT_AVX2 static FReg OddLanesF(FReg a, FReg b) {
        return _mm_movehl_ps(_mm_unpackhi_ps(a, b), _mm_unpacklo_ps(a, b));
    }
    WAVEFFT_AVX2 static FReg LowHalvesF(FReg a, FReg b) { return _mm_movelh_ps(a, b); }
    WAVEFFT_AVX2 static FReg HighHalvesF(FReg a, FReg b) { return _mm_movehl_ps(b, a); }
    // As Transpose, on floats: x[0] = [a0 a1 a2 a3] .. x[3] = [d0 d1 d2 d3]  ->
    // x[0] = [a0 b0 c0 d0] .. x[3] = [a3 b3 c3 d3]. Here the unpacks interleave
    // whole registers: t0 = [a0 b0 a1 b1], t1 = [a2 b2 a3 b3], t2 = [c0 d0 c1 d1],
    // t3 = [c2 d2 c3 d3]; movelh(u, v) = [u0 u1 v0 v1] and movehl(u, v) =
    // [v2 v3 u2 u3] (the second operand's upper half first).
    WAVEFFT_AVX2 static void TransposeF(FReg* x) {
        const FReg t0 = _mm_unpacklo_ps(x[0], x[1]), t1 = _mm_unpackhi_ps(x[0], x[1]);
        const FReg t2 = _mm_unpacklo_ps(x[2], x[3]), t3 = _mm_unpackhi_ps(x[2], x[3]);
        x[0] = _mm_movelh_ps(t0, t2);
        x[1] = _mm_movehl_ps(t2, t0);
        x[2] = _mm_movelh_ps(t1, t3);
        x[3] = _mm_movehl_ps(t3, t1);
    }
};

// AVX-512: eight lanes, for the sweeps' units of the copy of the stages
// compiled for it (stages_avx512.cpp), whose four-lane code is Avx2Ops
// compiled with its thirty-two registers. Again no FMA.
#define WAVEFFT_AVX512 __attribute__((target("avx2,avx512f,avx512vl,tune=haswell")))
struct Avx512Ops {
    using Reg = __m512d;
    static constexpr unsigned kLanes = 8;
    WAVEFFT_AVX512 static Reg Load(const double* p) { return _mm512_loadu_pd(p); }
    WAVEFFT_AVX512 static Reg Load(const float* p) { return Widen(_mm256_loadu_ps(p)); }
    WAVEFFT_AVX512 static void Store(double* p, Reg x) { _mm512_storeu_pd(p, x); }
    WAVEFFT_AVX512 static void Store(float* p, Reg x) { _mm256_storeu_ps(p, Narrow(x)); }
    WAVEFFT_AVX512 static Reg Broadcast(double x) { return _mm512_set1_pd(x); }
    WAVEFFT_AVX512 static Reg Add(Reg a, Reg b) { return _mm512_add_pd(a, b); }
    WAVEFFT_AVX512 static Reg Sub(Reg a, Reg b) { return _mm512_sub_pd(a, b); }
    WAVEFFT_AVX512 static Reg Mul(Reg a, Reg b) { return _mm512_mul_pd(a, b); }
    WAVEFFT_AVX512 static Reg RoundToFloat(Reg x) { return Widen(Narrow(x)); }
    using FReg = __m256;
    // The conversions with every lane selected: GCC 12's unmasked forms warn
    // of the undefined register they pass; this is the same instruction.
    WAVEFFT_AVX512 static Reg Widen(FReg x) { return _mm512_maskz_cvtps_pd(0xFF, x); }
    WAVEFFT_AVX512 static FReg Narrow(Reg x) { return _mm512_maskz_cvtpd_ps(0xFF, x); }
    WAVEFFT_AVX512 static FReg LoadF(const float* p) { return _mm256_loadu_ps(p); }
    WAVEFFT_AVX512 static void StoreF(float* p, FReg x) { _mm256_storeu_ps(p, x); }
    WAVEFFT_AVX512 static FReg AddF(FReg a, FReg b) { return _mm256_add_ps(a, b); }
    WAVEFFT_AVX512 static FReg SubF(FReg a, FReg b) { return _mm256_sub_ps(a, b); }
    WAVEFFT_AVX512 static FReg MulF(FReg a, FReg b) { return _mm256_mul_ps(a, b); }
    WAVEFFT_AVX512 static FReg BroadcastF(float x) { return _mm256_set1_ps(x); }
    // The halves as four lanes of Avx2Ops: lanes 0 .. 3 and 4 .. 7 (every
    // lane selected, as in the conversions above; GCC 12's cast warns alike).
    WAVEFFT_AVX512 static __m256d LowerHalf(Reg x) { return _mm512_maskz_extractf64x4_pd(0xFF, x, 0); }
    WAVEFFT_AVX512 static __m256d UpperHalf(Reg x) { return _mm512_maskz_extractf64x4_pd(0xFF, x, 1); }
    // Lanes 0 .. 3 from low, 4 .. 7 from high: two loads of four lanes,
    // which straddle a cache line only where those of Avx2Ops would, where a
    // load of eight lanes not on a 64-byte boundary straddles one always.
    WAVEFFT_AVX512 static Reg LoadHalves(const double* low, const double* high) {
        // Each half broadcast from memory into the lanes it fills: loads
        // alone, no lane moved.
        return _mm512_mask_broadcast_f64x4(_mm512_maskz_broadcast_f64x4(0x0F, _mm256_loadu_pd(low)), 0xF0,
                                           _mm256_loadu_pd(high));
    }
    WAVEFFT_AVX512 static FReg LoadHalvesF(const float* low, const float* high) {
        return _mm256_set_m128(_mm_loadu_ps(high), _mm_loadu_ps(low));
    }
    WAVEFFT_AVX512 static __m128 LowerHalfF(FReg x) { return _mm256_castps256_ps128(x); }
    WAVEFFT_AVX512 static __m128 UpperHalfF(FReg x) { return _mm256_extractf128_ps(x, 1); }
};

#endif  // WAVEFFT_X86

}  // namespace wavefft
