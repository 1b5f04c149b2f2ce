// Every operation of the vector lanes of src/transform/simd.h, lane by lane,
// bit for bit: the arithmetic and the conversions against ScalarOps on each
// lane, the loads, stores and shuffles against where each lane must go, and
// every element an operation must not write left as it was. Registers are
// filled and read with memcpy, so that each case tests one operation. Only x86
// has vector lanes; elsewhere this file has no test.
#ifndef SIMD_OPS_KERNEL

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include "transform/paths.h"
#include "transform/simd.h"
#include "transform_support.h"

#ifdef WAVEFFT_X86

namespace {

using S = wavefft::ScalarOps;

// The lane count of the widest type tested, and also the number of registers, since transposing n
// lanes takes n registers. Types with fewer lanes use the front of each row, and the remainder
// shows whether an operation wrote too far.
constexpr unsigned kMaxLanes = 8;

// Registers of doubles and of floats, lane l of register r at [r][l], as they
// go into an operation (with the value it broadcasts) and come out of it.
struct In {
    // Each row is the memory image of one register, so the loads and stores under test can work on
    // it directly. The struct asks for no more alignment than a double needs, so a row's address
    // need not be a multiple of the register's width.
    double d[kMaxLanes][kMaxLanes];
    float f[kMaxLanes][kMaxLanes];
    // Inputs copies lane 0 of register 0 here, so the broadcasts also see special values such as
    // -0.0.
    double scalar;
    float fscalar;
};
struct Out {
    double d[kMaxLanes][kMaxLanes];
    float f[kMaxLanes][kMaxLanes];
};

// An enumerator links a row of kCases, which says what is wanted, to a branch of Apply, which runs
// the operation. A new operation needs both: without the branch Apply returns false and the test
// fails.
enum class Op {
    kLoad, kLoadFloat, kStore, kStoreFloat, kBroadcast, kAdd, kSub, kMul, kRoundToFloat,
    kTranspose, kLoadF, kStoreF, kWiden, kNarrow, kAddF, kSubF, kMulF, kBroadcastF, kTransposeF,
    kStoreLow, kStoreHigh, kLoadHalves, kJoin,
    kSwapMiddle, kEvenLanes, kOddLanes, kLowHalves, kHighHalves, kBroadcastPair,
    kSwapMiddleF, kEvenLanesF, kOddLanesF, kLowHalvesF, kHighHalvesF,
    kHalvesLoaded, kHalvesLoadedF, kLowerHalf, kUpperHalf, kLowerHalfF, kUpperHalfF,
};

// Join stands for the whole group of operations on two halves, including SwapMiddle, EvenLanes and
// their float forms. LoadHalves could not serve as the sign, because the eight-lane type has it
// too.
template <class V>
constexpr bool kHasHalves = requires(typename V::Reg x) { V::Join(x, x); };
// Also answers for TransposeF: a type must have both or neither, or Apply does not compile for it.
template <class V>
constexpr bool kHasTranspose = requires(typename V::Reg* x) { V::Transpose(x); };
// UpperHalf stands for LowerHalf, LoadHalves and the float forms of all three.
template <class V>
constexpr bool kHasWideHalves = requires(typename V::Reg x) { V::UpperHalf(x); };

// The operations on the registers, once per instruction set: this file again,
// with SIMD_OPS_KERNEL the target attribute of every function that holds a
// register (none may hold an AVX register without AVX), as stages.h is
// included by each stages_<path>.cpp.
#define SIMD_OPS_KERNEL
namespace sse2 {
#include "simd_ops_test.cpp"
}  // namespace sse2
#undef SIMD_OPS_KERNEL
// The macro is defined during the inclusion, so the preprocessor takes the #else part at the end
// of the file. The namespace keeps this Apply, Get and Put apart from the same templates with
// another target attribute. The included part uses In, Out, Op and the kHas constants, which must
// therefore be declared above.
#define SIMD_OPS_KERNEL WAVEFFT_AVX2
namespace avx2 {
#include "simd_ops_test.cpp"
}  // namespace avx2
#undef SIMD_OPS_KERNEL
#define SIMD_OPS_KERNEL WAVEFFT_AVX512
namespace avx512 {
#include "simd_ops_test.cpp"
}  // namespace avx512
#undef SIMD_OPS_KERNEL

// What each operation must leave in n lanes: ScalarOps lane by lane, or the
// lanes moved. Elements not written here keep the value they had.
struct Case {
    Op op;
    const char* name;
    // 0: every lane type; 1: only in lanes made of two halves (Avx2Ops); 2:
    // only in the eight lanes whose halves are Avx2Ops' (Avx512Ops).
    unsigned kind;
    // Must write just the elements that the operation writes in n lanes. Anything else it touched
    // would differ from the fill pattern and be reported as a difference.
    void (*want)(unsigned n, const In& in, Out& out);
};
// In the column of kind, false and true convert to 0 and 1; only the cases for eight lanes spell
// out their 2.
const Case kCases[] = {
    {Op::kLoad, "Load(double)", false, [](unsigned n, const In& in, Out& out) {
         for (unsigned l = 0; l < n; ++l) out.d[0][l] = S::Load(&in.d[0][l]);
     }},
    {Op::kLoadFloat, "Load(float)", false, [](unsigned n, const In& in, Out& out) {
         for (unsigned l = 0; l < n; ++l) out.d[0][l] = S::Load(&in.f[0][l]);
     }},
    {Op::kStore, "Store(double)", false, [](unsigned n, const In& in, Out& out) {
         for (unsigned l = 0; l < n; ++l) S::Store(&out.d[0][l], in.d[0][l]);
     }},
    {Op::kStoreFloat, "Store(float)", false, [](unsigned n, const In& in, Out& out) {
         // Only n floats may change. With two lanes that is 8 bytes, so a store of a full 16-byte
         // register would show up in lanes 2 and 3.
         for (unsigned l = 0; l < n; ++l) S::Store(&out.f[0][l], in.d[0][l]);
     }},
    {Op::kBroadcast, "Broadcast", false, [](unsigned n, const In& in, Out& out) {
         for (unsigned l = 0; l < n; ++l) out.d[0][l] = S::Broadcast(in.scalar);
     }},
    {Op::kAdd, "Add", false, [](unsigned n, const In& in, Out& out) {
         for (unsigned l = 0; l < n; ++l) out.d[0][l] = S::Add(in.d[0][l], in.d[1][l]);
     }},
    {Op::kSub, "Sub", false, [](unsigned n, const In& in, Out& out) {
         for (unsigned l = 0; l < n; ++l) out.d[0][l] = S::Sub(in.d[0][l], in.d[1][l]);
     }},
    {Op::kMul, "Mul", false, [](unsigned n, const In& in, Out& out) {
         for (unsigned l = 0; l < n; ++l) out.d[0][l] = S::Mul(in.d[0][l], in.d[1][l]);
     }},
    {Op::kRoundToFloat, "RoundToFloat", false, [](unsigned n, const In& in, Out& out) {
         // The result stays in a register of doubles, each holding a value already rounded to
         // float precision; Narrow is the operation that leaves floats.
         for (unsigned l = 0; l < n; ++l) out.d[0][l] = S::RoundToFloat(in.d[0][l]);
     }},
    {Op::kTranspose, "Transpose", false, [](unsigned n, const In& in, Out& out) {
         for (unsigned r = 0; r < n; ++r)
             for (unsigned l = 0; l < n; ++l) out.d[r][l] = in.d[l][r];
     }},
    {Op::kLoadF, "LoadF", false, [](unsigned n, const In& in, Out& out) {
         for (unsigned l = 0; l < n; ++l) out.f[0][l] = S::LoadF(&in.f[0][l]);
     }},
    {Op::kStoreF, "StoreF", false, [](unsigned n, const In& in, Out& out) {
         for (unsigned l = 0; l < n; ++l) S::StoreF(&out.f[0][l], in.f[0][l]);
     }},
    {Op::kWiden, "Widen", false, [](unsigned n, const In& in, Out& out) {
         for (unsigned l = 0; l < n; ++l) out.d[0][l] = S::Widen(in.f[0][l]);
     }},
    {Op::kNarrow, "Narrow", false, [](unsigned n, const In& in, Out& out) {
         for (unsigned l = 0; l < n; ++l) out.f[0][l] = S::Narrow(in.d[0][l]);
     }},
    {Op::kAddF, "AddF", false, [](unsigned n, const In& in, Out& out) {
         for (unsigned l = 0; l < n; ++l) out.f[0][l] = S::AddF(in.f[0][l], in.f[1][l]);
     }},
    {Op::kSubF, "SubF", false, [](unsigned n, const In& in, Out& out) {
         for (unsigned l = 0; l < n; ++l) out.f[0][l] = S::SubF(in.f[0][l], in.f[1][l]);
     }},
    {Op::kMulF, "MulF", false, [](unsigned n, const In& in, Out& out) {
         for (unsigned l = 0; l < n; ++l) out.f[0][l] = S::MulF(in.f[0][l], in.f[1][l]);
     }},
    {Op::kBroadcastF, "BroadcastF", false, [](unsigned n, const In& in, Out& out) {
         for (unsigned l = 0; l < n; ++l) out.f[0][l] = S::BroadcastF(in.fscalar);
     }},
    {Op::kTransposeF, "TransposeF", false, [](unsigned n, const In& in, Out& out) {
         for (unsigned r = 0; r < n; ++r)
             for (unsigned l = 0; l < n; ++l) out.f[r][l] = in.f[l][r];
     }},
    {Op::kStoreLow, "StoreLow", true, [](unsigned n, const In& in, Out& out) {
         // Half a register is written: with four lanes, elements 0 and 1 change and element 2
         // onwards must keep the fill.
         for (unsigned l = 0; l < n / 2; ++l) out.d[0][l] = in.d[0][l];
     }},
    {Op::kStoreHigh, "StoreHigh", true, [](unsigned n, const In& in, Out& out) {
         for (unsigned l = 0; l < n / 2; ++l) out.d[0][l] = in.d[0][n / 2 + l];
     }},
    {Op::kLoadHalves, "LoadHalves", true, [](unsigned n, const In& in, Out& out) {
         for (unsigned l = 0; l < n; ++l) out.d[0][l] = l < n / 2 ? in.d[0][l] : in.d[1][l - n / 2];
     }},
    {Op::kJoin, "Join", true, [](unsigned n, const In& in, Out& out) {
         // Joins the upper half of the first register to the lower half of the second: a0 a1 a2 a3
         // and b0 b1 b2 b3 give a2 a3 b0 b1.
         for (unsigned l = 0; l < n; ++l) out.d[0][l] = l < n / 2 ? in.d[0][n / 2 + l] : in.d[1][l - n / 2];
     }},
    // The regroupings of the transform of 8 points, on four lanes of doubles
    // and of floats.
    {Op::kSwapMiddle, "SwapMiddle", true, [](unsigned, const In& in, Out& out) {
         // Gives a0 a2 a1 a3: for l = 1 the index is 3 - 1 = 2, and for l = 2 it is 1. The count
         // is fixed at 4, as this case runs only for the four-lane type.
         for (unsigned l = 0; l < 4; ++l) out.d[0][l] = in.d[0][(l == 1 || l == 2) ? 3 - l : l];
     }},
    {Op::kEvenLanes, "EvenLanes", true, [](unsigned n, const In& in, Out& out) {
         // Even lanes of both registers, interleaved: a0 b0 a2 b2.
         for (unsigned l = 0; l < n; ++l) out.d[0][l] = l % 2 == 0 ? in.d[0][l] : in.d[1][l - 1];
     }},
    {Op::kOddLanes, "OddLanes", true, [](unsigned n, const In& in, Out& out) {
         // The counterpart for odd lanes: a1 b1 a3 b3.
         for (unsigned l = 0; l < n; ++l) out.d[0][l] = l % 2 == 0 ? in.d[0][l + 1] : in.d[1][l];
     }},
    {Op::kLowHalves, "LowHalves", true, [](unsigned n, const In& in, Out& out) {
         for (unsigned l = 0; l < n; ++l) out.d[0][l] = l < n / 2 ? in.d[0][l] : in.d[1][l - n / 2];
     }},
    {Op::kHighHalves, "HighHalves", true, [](unsigned n, const In& in, Out& out) {
         // Upper halves of both registers: a2 a3 b2 b3. The second half needs no offset, because
         // b's upper lanes stay in their places.
         for (unsigned l = 0; l < n; ++l) out.d[0][l] = l < n / 2 ? in.d[0][n / 2 + l] : in.d[1][l];
     }},
    {Op::kBroadcastPair, "BroadcastPair", true, [](unsigned n, const In& in, Out& out) {
         // Two neighbouring doubles repeated across the register: d0 d1 d0 d1.
         for (unsigned l = 0; l < n; ++l) out.d[0][l] = in.d[0][l % 2];
     }},
    {Op::kSwapMiddleF, "SwapMiddleF", true, [](unsigned, const In& in, Out& out) {
         for (unsigned l = 0; l < 4; ++l) out.f[0][l] = in.f[0][(l == 1 || l == 2) ? 3 - l : l];
     }},
    {Op::kEvenLanesF, "EvenLanesF", true, [](unsigned n, const In& in, Out& out) {
         for (unsigned l = 0; l < n; ++l) out.f[0][l] = l % 2 == 0 ? in.f[0][l] : in.f[1][l - 1];
     }},
    {Op::kOddLanesF, "OddLanesF", true, [](unsigned n, const In& in, Out& out) {
         for (unsigned l = 0; l < n; ++l) out.f[0][l] = l % 2 == 0 ? in.f[0][l + 1] : in.f[1][l];
     }},
    {Op::kLowHalvesF, "LowHalvesF", true, [](unsigned n, const In& in, Out& out) {
         for (unsigned l = 0; l < n; ++l) out.f[0][l] = l < n / 2 ? in.f[0][l] : in.f[1][l - n / 2];
     }},
    {Op::kHighHalvesF, "HighHalvesF", true, [](unsigned n, const In& in, Out& out) {
         for (unsigned l = 0; l < n; ++l) out.f[0][l] = l < n / 2 ? in.f[0][n / 2 + l] : in.f[1][l];
     }},
    {Op::kHalvesLoaded, "LoadHalves (eight lanes)", 2, [](unsigned n, const In& in, Out& out) {
         // The same result as the LoadHalves case above, but with an enumerator of its own,
         // because Apply reaches it through kHasWideHalves instead of kHasHalves.
         for (unsigned l = 0; l < n; ++l) out.d[0][l] = l < n / 2 ? in.d[0][l] : in.d[1][l - n / 2];
     }},
    {Op::kHalvesLoadedF, "LoadHalvesF", 2, [](unsigned n, const In& in, Out& out) {
         for (unsigned l = 0; l < n; ++l) out.f[0][l] = l < n / 2 ? in.f[0][l] : in.f[1][l - n / 2];
     }},
    {Op::kLowerHalf, "LowerHalf", 2, [](unsigned n, const In& in, Out& out) {
         for (unsigned l = 0; l < n / 2; ++l) out.d[0][l] = in.d[0][l];
     }},
    {Op::kUpperHalf, "UpperHalf", 2, [](unsigned n, const In& in, Out& out) {
         // Lanes 4 to 7 arrive in elements 0 to 3. The result is a register of half the width, so
         // elements 4 to 7 keep the fill.
         for (unsigned l = 0; l < n / 2; ++l) out.d[0][l] = in.d[0][n / 2 + l];
     }},
    {Op::kLowerHalfF, "LowerHalfF", 2, [](unsigned n, const In& in, Out& out) {
         for (unsigned l = 0; l < n / 2; ++l) out.f[0][l] = in.f[0][l];
     }},
    {Op::kUpperHalfF, "UpperHalfF", 2, [](unsigned n, const In& in, Out& out) {
         for (unsigned l = 0; l < n / 2; ++l) out.f[0][l] = in.f[0][n / 2 + l];
     }},
};

// Operands x (of the unary operations too) and y, lane by lane: signed zeros,
// subnormals and results that are, values at and past the ends of float's
// range, overflows, and ties of every rounding. None makes a NaN, whose bits
// IEEE 754 leaves open.
struct Pair {
    double x, y;
};
// Some roundings to float, ties going to even: 0x1p-150 is halfway between 0 and 0x1p-149 and
// gives 0, while the next double above it gives 0x1p-149. 0x1.fffffefffffffp127 gives FLT_MAX, but
// 0x1.ffffffp127 is the tie above it and gives infinity. 1 + 0x3p-24 goes up to 1 + 0x1p-22.
// Infinity is paired with a finite nonzero value, since infinity times 0 or minus infinity would
// be a NaN.
const Pair kPairs[] = {
    {-0.0, 0.0},
    {-0.0, -0.0},
    {0.0, -0.0},
    {0x1p-1074, 0x1p-1074},
    {-0x1p-1074, 0x1p-1074},
    {0x1.0000000000001p-1022, 0x1p-1022},
    {0x0.0000000000003p-1022, 0.5},
    {0x1.8p-149, 3.0},
    {0x1p-150, 0x1p-1000},
    {0x1.0000000000001p-150, 1.0},
    {0x1.fffffefffffffp127, 1.0},
    {0x1.ffffffp127, 0x1p1023},
    {-1e300, 1e300},
    {DBL_MAX, DBL_MAX},
    {-DBL_MAX, DBL_MAX},
    {INFINITY, -2.0},
    {1.0 + 0x1p-24, -0x1p-60},
    {1.0 + 0x3p-24, 0x1p-53},
    {0x1.0000000000001p0, -0x1p-53},
    {1.0 / 3.0, 3.0},
};
struct FloatPair {
    float x, y;
};
// Chosen for float arithmetic: 0x1.fffffcp-127f is the largest subnormal, and adding 0x1p-149f
// makes the smallest normal number, 0x1p-126f. 0x1p-75f squared is 0x1p-150, a tie that goes to 0.
// 1 + 0x1.000002p-24f lies just above a tie and rounds up to 1 + 0x1p-23f.
const FloatPair kFloatPairs[] = {
    {-0.0f, 0.0f},
    {-0.0f, -0.0f},
    {0x1p-149f, 0x1p-149f},
    {0x1.fffffcp-127f, 0x1p-149f},
    {0x1p-126f, -0x1.000002p-126f},
    {0x1.8p-126f, 0x1p-24f},
    {0x1p-75f, 0x1p-75f},
    {FLT_MAX, FLT_MAX},
    {-FLT_MAX, FLT_MAX},
    {INFINITY, -0x1p-149f},
    {1.0f, 0x1.000002p-24f},
    {1.0f + 0x1p-23f, 0x1p-24f},
    {0x1p100f, 0x1p-149f},
    {3.0f, 1.0f / 3.0f},
};

// The inputs for n lanes: the pairs above, then random ones at three scales
// (subnormal, near 1 and large), taken n at a time into registers 0 and 1;
// the other registers random. The random inputs have a distinct value in every
// lane.
std::vector<In> Inputs(unsigned n) {
    // The chosen pairs come first, so a low input number in a failure message points to them: with
    // four lanes, inputs 0 to 4 hold the 20 entries of kPairs in order.
    std::vector<Pair> pairs(std::begin(kPairs), std::end(kPairs));
    std::vector<FloatPair> float_pairs(std::begin(kFloatPairs), std::end(kFloatPairs));
    // Counts up at every call of RandomValues below, so that no two batches share a seed.
    std::uint64_t seed = 1;
    // 16 values make 8 pairs per scale, so the three scales bring the 20 pairs of doubles to 44.
    for (const double scale : {0x1p-1030, 1.0, 1e300}) {
        const std::vector<double> v = RandomValues<double>(16, seed++, scale);
        for (std::size_t i = 0; i < v.size(); i += 2) pairs.push_back({v[i], v[i + 1]});
    }
    for (const double scale : {0x1p-130, 1.0, 1e38}) {
        const std::vector<float> v = RandomValues<float>(16, seed++, scale);
        for (std::size_t i = 0; i < v.size(); i += 2) float_pairs.push_back({v[i], v[i + 1]});
    }
    std::vector<In> inputs;
    // Runs until the longer list is used up while the shorter one wraps around. With 44 pairs of
    // doubles and 38 of floats this makes 22 inputs for two lanes, 11 for four and 6 for eight.
    for (std::size_t first = 0; first < std::max(pairs.size(), float_pairs.size()); first += n) {
        // 128 values: the first 64 are laid out as the registers of doubles, the other 64 as those
        // of floats. The places of registers 0 and 1 go unused, because the pairs fill those.
        const std::vector<double> rest = RandomValues<double>(2 * kMaxLanes * kMaxLanes, seed++, 4.0);
        In in{};
        for (unsigned l = 0; l < kMaxLanes; ++l) {
            // The remainder keeps the last input full: with eight lanes it starts at pair 40, and
            // lanes 4 to 7 take pairs 0 to 3 again.
            const Pair& p = pairs[(first + l) % pairs.size()];
            const FloatPair& q = float_pairs[(first + l) % float_pairs.size()];
            in.d[0][l] = p.x;
            in.d[1][l] = p.y;
            in.f[0][l] = q.x;
            in.f[1][l] = q.y;
            for (unsigned r = 2; r < kMaxLanes; ++r) {
                in.d[r][l] = rest[r * kMaxLanes + l];
                in.f[r][l] = float(rest[(kMaxLanes + r) * kMaxLanes + l]);
            }
        }
        in.scalar = in.d[0][0];
        in.fscalar = in.f[0][0];
        inputs.push_back(in);
    }
    return inputs;
}

// Comparing bit patterns tells -0.0 from 0.0, which == calls equal, and also works on the fill
// pattern whatever number it would be.
template <typename T>
std::uint64_t Bits(T x) {
    std::conditional_t<sizeof(T) == 8, std::uint64_t, std::uint32_t> bits;
    std::memcpy(&bits, &x, sizeof bits);
    return bits;
}
template <typename T>
std::string Describe(T x) {
    char text[64];
    // %a prints the value exactly in hexadecimal, and widening a float to double for it loses
    // nothing. The bits are padded to two digits per byte: 16 for a double, 8 for a float.
    std::snprintf(text, sizeof text, "%a (0x%0*llx)", double(x), int(2 * sizeof(T)),
                  static_cast<unsigned long long>(Bits(x)));
    return text;
}

struct Lanes {
    unsigned n;
    unsigned kind;    // of the cases it has besides those of every lane type
    bool transposes;  // V::Transpose and TransposeF (not in Avx512Ops)
    // An instance of Apply compiled for one instruction set. It may be called only on a processor
    // that has this set, which the tests check before they pass it on.
    bool (*apply)(Op, const In&, Out&);
};

// Every case on every input. The output registers start as bytes 0xa5, a
// pattern that no operation makes, which must stay where a case writes nothing.
void ExpectLikeScalarLanes(const Lanes& lanes) {
    const std::vector<In> inputs = Inputs(lanes.n);
    for (const Case& c : kCases) {
        // Kinds are not levels: the eight-lane type runs kinds 0 and 2 but not 1, as the cases of
        // kind 1 describe operations of the four-lane type.
        if (c.kind != 0 && c.kind != lanes.kind) continue;
        if ((c.op == Op::kTranspose || c.op == Op::kTransposeF) && !lanes.transposes) continue;
        for (std::size_t i = 0; i < inputs.size(); ++i) {
            Out got, want;
            std::memset(&got, 0xa5, sizeof got);
            std::memset(&want, 0xa5, sizeof want);
            // False means that the type lacks an operation its kind promises. ASSERT then returns
            // from this function, so the remaining cases do not run, whereas the EXPECTs below go
            // on and report every differing lane.
            ASSERT_TRUE(lanes.apply(c.op, inputs[i], got)) << c.name;
            c.want(lanes.n, inputs[i], want);
            // Goes over all eight registers and lanes, not just n, for every case. After a
            // two-lane Load, lanes 2 to 7 of register 0, all other registers of doubles and all
            // floats must still hold the fill.
            for (unsigned r = 0; r < kMaxLanes; ++r) {
                for (unsigned l = 0; l < kMaxLanes; ++l) {
                    EXPECT_EQ(Bits(got.d[r][l]), Bits(want.d[r][l]))
                        << c.name << ", input " << i << ", double register " << r << " lane "
                        << l << ": " << Describe(got.d[r][l]) << ", not " << Describe(want.d[r][l]);
                    EXPECT_EQ(Bits(got.f[r][l]), Bits(want.f[r][l]))
                        << c.name << ", input " << i << ", float register " << r << " lane " << l
                        << ": " << Describe(got.f[r][l]) << ", not " << Describe(want.f[r][l]);
                }
            }
        }
    }
}

// Asks for no PathAvailable, since SSE2 is part of every x86-64 processor. Kind 0 leaves out all
// cases about halves.
TEST(SimdOps, Sse2LanesComputeTheScalarLanes) {
    ExpectLikeScalarLanes({2, 0, true, sse2::Apply<wavefft::Sse2Ops>});
}

TEST(SimdOps, Avx2LanesComputeTheScalarLanes) {
    // Must come before the call: running AVX2 code on a processor without it would end the whole
    // test program with an illegal instruction.
    if (!wavefft::PathAvailable(wavefft::Path::kAvx2)) GTEST_SKIP() << "no AVX2 on this processor";
    ExpectLikeScalarLanes({4, 1, true, avx2::Apply<wavefft::Avx2Ops>});
}

TEST(SimdOps, Avx512LanesComputeTheScalarLanes) {
    if (!wavefft::PathAvailable(wavefft::Path::kAvx512)) GTEST_SKIP() << "no AVX-512 on this processor";
    // With transposes false both transpose cases are skipped; otherwise Apply would return false
    // for them and the test would fail.
    ExpectLikeScalarLanes({8, 2, false, avx512::Apply<wavefft::Avx512Ops>});
}

}  // namespace

#endif  // WAVEFFT_X86

#else  // SIMD_OPS_KERNEL: the part included per instruction set

// The registers of V from memory and back. An FReg holds kLanes floats; the
// rest of the register (the upper half in Sse2Ops) is no lane.
template <class V>
WAVEFFT_INLINE SIMD_OPS_KERNEL typename V::Reg Get(const double* p) {
    typename V::Reg x;
    std::memcpy(&x, p, sizeof x);
    return x;
}
template <class V>
WAVEFFT_INLINE SIMD_OPS_KERNEL void Put(double* p, typename V::Reg x) {
    std::memcpy(p, &x, sizeof x);
}
template <class V>
WAVEFFT_INLINE SIMD_OPS_KERNEL typename V::FReg GetF(const float* p) {
    // Zeroed first because the copy below may fill only part of the register: two floats are 8
    // bytes of the 16 in an SSE register.
    typename V::FReg x{};
    std::memcpy(&x, p, V::kLanes * sizeof(float));
    return x;
}
template <class V>
WAVEFFT_INLINE SIMD_OPS_KERNEL void PutF(float* p, typename V::FReg x) {
    // Copies the lanes alone. Copying sizeof x would also write the part that is no lane and
    // overwrite the fill that the comparison checks.
    std::memcpy(p, &x, V::kLanes * sizeof(float));
}

// The operation on V's registers; false if V has no such operation.
template <class V>
SIMD_OPS_KERNEL bool Apply(Op op, const In& in, Out& out) {
    constexpr unsigned n = V::kLanes;
    switch (op) {
        case Op::kLoad: Put<V>(out.d[0], V::Load(in.d[0])); return true;
        case Op::kLoadFloat: Put<V>(out.d[0], V::Load(in.f[0])); return true;
        // Writes straight to the output instead of through Put, so that a store of the wrong width
        // shows in the neighbouring elements.
        case Op::kStore: V::Store(out.d[0], Get<V>(in.d[0])); return true;
        case Op::kStoreFloat: V::Store(out.f[0], Get<V>(in.d[0])); return true;
        case Op::kBroadcast: Put<V>(out.d[0], V::Broadcast(in.scalar)); return true;
        case Op::kAdd: Put<V>(out.d[0], V::Add(Get<V>(in.d[0]), Get<V>(in.d[1]))); return true;
        case Op::kSub: Put<V>(out.d[0], V::Sub(Get<V>(in.d[0]), Get<V>(in.d[1]))); return true;
        case Op::kMul: Put<V>(out.d[0], V::Mul(Get<V>(in.d[0]), Get<V>(in.d[1]))); return true;
        case Op::kRoundToFloat: Put<V>(out.d[0], V::RoundToFloat(Get<V>(in.d[0]))); return true;
        case Op::kTranspose:
            // The condition must be constexpr: the branch is then discarded for a type without
            // Transpose, where V::Transpose would not compile. Such a type gets false below.
            if constexpr (kHasTranspose<V>) {
                typename V::Reg x[n];
                for (unsigned r = 0; r < n; ++r) x[r] = Get<V>(in.d[r]);
                // Works in place on n registers, so all of them are loaded before and written back
                // after.
                V::Transpose(x);
                for (unsigned r = 0; r < n; ++r) Put<V>(out.d[r], x[r]);
                return true;
            }
            return false;
        case Op::kLoadF: PutF<V>(out.f[0], V::LoadF(in.f[0])); return true;
        case Op::kStoreF: V::StoreF(out.f[0], GetF<V>(in.f[0])); return true;
        case Op::kWiden: Put<V>(out.d[0], V::Widen(GetF<V>(in.f[0]))); return true;
        case Op::kNarrow: PutF<V>(out.f[0], V::Narrow(Get<V>(in.d[0]))); return true;
        case Op::kAddF: PutF<V>(out.f[0], V::AddF(GetF<V>(in.f[0]), GetF<V>(in.f[1]))); return true;
        case Op::kSubF: PutF<V>(out.f[0], V::SubF(GetF<V>(in.f[0]), GetF<V>(in.f[1]))); return true;
        case Op::kMulF: PutF<V>(out.f[0], V::MulF(GetF<V>(in.f[0]), GetF<V>(in.f[1]))); return true;
        case Op::kBroadcastF: PutF<V>(out.f[0], V::BroadcastF(in.fscalar)); return true;
        case Op::kTransposeF:
            if constexpr (kHasTranspose<V>) {
                typename V::FReg x[n];
                for (unsigned r = 0; r < n; ++r) x[r] = GetF<V>(in.f[r]);
                V::TransposeF(x);
                for (unsigned r = 0; r < n; ++r) PutF<V>(out.f[r], x[r]);
                return true;
            }
            return false;
        case Op::kStoreLow:
        case Op::kStoreHigh:
        case Op::kLoadHalves:
        case Op::kJoin:
            if constexpr (kHasHalves<V>) {
                if (op == Op::kStoreLow) V::StoreLow(out.d[0], Get<V>(in.d[0]));
                if (op == Op::kStoreHigh) V::StoreHigh(out.d[0], Get<V>(in.d[0]));
                // Takes two addresses, not registers, so the halves are read by the operation
                // itself.
                if (op == Op::kLoadHalves) Put<V>(out.d[0], V::LoadHalves(in.d[0], in.d[1]));
                if (op == Op::kJoin) Put<V>(out.d[0], V::Join(Get<V>(in.d[0]), Get<V>(in.d[1])));
                return true;
            }
            return false;
        case Op::kSwapMiddle:
        case Op::kEvenLanes:
        case Op::kOddLanes:
        case Op::kLowHalves:
        case Op::kHighHalves:
        case Op::kBroadcastPair:
            if constexpr (kHasHalves<V>) {
                const auto a = Get<V>(in.d[0]), b = Get<V>(in.d[1]);
                if (op == Op::kSwapMiddle) Put<V>(out.d[0], V::SwapMiddle(a));
                if (op == Op::kEvenLanes) Put<V>(out.d[0], V::EvenLanes(a, b));
                if (op == Op::kOddLanes) Put<V>(out.d[0], V::OddLanes(a, b));
                if (op == Op::kLowHalves) Put<V>(out.d[0], V::LowHalves(a, b));
                if (op == Op::kHighHalves) Put<V>(out.d[0], V::HighHalves(a, b));
                // Reads its pair from memory, so the registers a and b loaded above play no part
                // in it.
                if (op == Op::kBroadcastPair) Put<V>(out.d[0], V::BroadcastPair(in.d[0]));
                return true;
            }
            return false;
        case Op::kSwapMiddleF:
        case Op::kEvenLanesF:
        case Op::kOddLanesF:
        case Op::kLowHalvesF:
        case Op::kHighHalvesF:
            if constexpr (kHasHalves<V>) {
                const auto a = GetF<V>(in.f[0]), b = GetF<V>(in.f[1]);
                if (op == Op::kSwapMiddleF) PutF<V>(out.f[0], V::SwapMiddleF(a));
                if (op == Op::kEvenLanesF) PutF<V>(out.f[0], V::EvenLanesF(a, b));
                if (op == Op::kOddLanesF) PutF<V>(out.f[0], V::OddLanesF(a, b));
                if (op == Op::kLowHalvesF) PutF<V>(out.f[0], V::LowHalvesF(a, b));
                if (op == Op::kHighHalvesF) PutF<V>(out.f[0], V::HighHalvesF(a, b));
                return true;
            }
            return false;
        case Op::kHalvesLoaded:
        case Op::kHalvesLoadedF:
        case Op::kLowerHalf:
        case Op::kUpperHalf:
        case Op::kLowerHalfF:
        case Op::kUpperHalfF:
            if constexpr (kHasWideHalves<V>) {
                if (op == Op::kHalvesLoaded) Put<V>(out.d[0], V::LoadHalves(in.d[0], in.d[1]));
                if (op == Op::kHalvesLoadedF) PutF<V>(out.f[0], V::LoadHalvesF(in.f[0], in.f[1]));
                // A half is four lanes, written to the output's first four.
                if (op == Op::kLowerHalf || op == Op::kUpperHalf) {
                    const auto x = Get<V>(in.d[0]);
                    const auto half = op == Op::kLowerHalf ? V::LowerHalf(x) : V::UpperHalf(x);
                    // The size comes from the type the operation returns, so just that half is
                    // written and the rest of the row keeps its fill.
                    std::memcpy(out.d[0], &half, sizeof half);
                }
                if (op == Op::kLowerHalfF || op == Op::kUpperHalfF) {
                    const auto x = GetF<V>(in.f[0]);
                    const auto half = op == Op::kLowerHalfF ? V::LowerHalfF(x) : V::UpperHalfF(x);
                    std::memcpy(out.f[0], &half, sizeof half);
                }
                return true;
            }
            return false;
    }
    // Every enumerator returns inside the switch, so this is reached only by a value that has no
    // case there.
    return false;
}

#endif  // SIMD_OPS_KERNEL
