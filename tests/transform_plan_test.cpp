// The plan of a transform (transform/paths.h): for sizes of every form and
// arrays placed as callers place them, on each path, whether the plan keeps
// the rules the passes rely on: its stages add up to log2 N in blocks of at
// most 2^9 and pairs after them; each form where its size range says; the
// fused first pass and rotated outputs only for separate arrays; rotated
// arrays' working starts on the 32-byte boundaries, by two places below 2^12
// points, and an imaginary array that would share the real one's cache sets
// taken well apart from it.
//
// Which kernels run for a size, placement and path: WAVEFFT_PRINT_PLANS=1
// prints the plan of every case below, and WAVEFFT_PRINT_PLANS=N1,N2,... adds
// those sizes to them, e.g.
//   WAVEFFT_PRINT_PLANS=4096,65536 build/tests/wavefft_tests --gtest_filter='TransformPlan*'
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "transform/paths.h"
#include "transform/twiddle_seeds.h"

namespace {

using wavefft::OutputLayout;
using wavefft::Path;
using wavefft::Plan;
using Form = Plan::Form;

struct NamedPath {
    Path path;
    const char* name;
    unsigned lanes;
};
constexpr NamedPath kPaths[] = {{Path::kScalar, "scalar", 1}, {Path::kSse2, "sse2", 2}, {Path::kAvx2, "avx2", 4},
                                   {Path::kAvx512, "avx512", 4}};

// Where the arrays lie: the outputs `offset` bytes past a 32-byte boundary,
// the imaginary one `apart` bytes from the real one's place in a 4 KiB page;
// the inputs a cache line further, or the outputs themselves.
struct Placement {
    const char* name;
    bool re_in_place, im_in_place;
    std::size_t offset, apart;
    bool Separate() const { return !re_in_place && !im_in_place; }
};
constexpr Placement kPlacements[] = {
    {"separate, aligned", false, false, 0, 2048},
    {"separate, 16 bytes past the boundaries", false, false, 16, 2048},
    {"separate, 16 past, in the same cache sets", false, false, 16, 0},
    {"in place", true, true, 0, 2048},
    {"real in place", true, false, 16, 0},
};

// The arrays of a placement, in storage of their own that the planner never
// reads.
template <typename T>
struct Arrays {
    static constexpr std::size_t kPage = 4096;
    std::unique_ptr<unsigned char[]> storage;
    T *in_re, *in_im, *re, *im;
    Arrays(std::size_t n, const Placement& p) {
        const std::size_t region = n * sizeof(T) + 3 * kPage;
        storage.reset(new unsigned char[4 * region + kPage]);
        const std::uintptr_t base = (reinterpret_cast<std::uintptr_t>(storage.get()) + kPage - 1) & ~(kPage - 1);
        const auto at = [&](unsigned a, std::size_t bytes) {
            return reinterpret_cast<T*>(base + a * region + kPage + bytes);
        };
        re = at(0, p.offset);
        im = at(1, p.offset + p.apart);
        in_re = p.re_in_place ? re : at(2, p.offset + 64);
        in_im = p.im_in_place ? im : at(3, p.offset + p.apart + 64);
    }
};

const char* FormName(Form form) {
    switch (form) {
        case Form::kSmall: return "small";
        case Form::kFixed: return "fixed";
        case Form::kBlocked: return "blocked";
    }
    return "?";
}

// Which kernels run: the plan in the words of the passes.
std::string Describe(const NamedPath& p, const Plan& plan) {
    std::string s = std::string(FormName(plan.form)) + ":";
    const auto stages = [](unsigned from, unsigned to) {
        return from == to ? "stage " + std::to_string(from)
                          : "stages " + std::to_string(from) + "-" + std::to_string(to);
    };
    if (plan.form == Form::kSmall) return s + " Small<" + std::to_string(plan.bits) + ">, every stage in registers";
    const unsigned group_bits = p.lanes == 4 ? 4 : p.lanes == 2 ? 2 : 0;
    unsigned done = 0;
    if (plan.fused) {
        s += " ReversedQuads" + std::string(plan.outputs.region > 4 ? "<far>" : "") +
             " (the bit-reversed copy and stages 1-2);";
        done = 2;
    } else {
        s += " BitReversedCopy";
        if (group_bits != 0) s += ", Group (" + stages(1, group_bits) + ")";
        s += ";";
        done = group_bits;
    }
    if (plan.form == Form::kFixed) {
        s += " SweepStages, " + stages(done + 1, plan.bits) + ", compiled for N;";
    } else {
        if (plan.block_bits > done) {
            s += " blocks of 2^" + std::to_string(plan.block_bits) + ": TableSweeps, " +
                 stages(done + 1, plan.block_bits) + ";";
        }
        if (plan.table_bits > plan.block_bits) {
            s += " blocks of 2^" + std::to_string(plan.table_bits) + ": TableSweeps, " +
                 stages(plan.block_bits + 1, plan.table_bits) + ";";
        }
        if (plan.wide_from <= plan.bits) {
            s += " WidePass, " + stages(plan.wide_from, plan.bits) + " in pairs (Radix4Sweep, its factors by "
                 "the recurrences);";
        }
    }
    const OutputLayout& o = plan.outputs;
    if (o.Rotated()) {
        s += " outputs rotated, real by " + std::to_string(o.shift_re) + ", imaginary by " +
             std::to_string(o.shift_im) + " (the end's " + std::to_string(o.region) + " elements wrap), " +
             (o.unrotates ? "put in place by the last sweep;" : "put in place by the scaling;");
    } else {
        s += " outputs in their own order;";
    }
    if (plan.inverse) s += " Scale by 1/N";
    return s;
}

template <typename T>
class TransformPlanTest : public ::testing::Test {};
using ElementTypes = ::testing::Types<float, double>;
TYPED_TEST_SUITE(TransformPlanTest, ElementTypes);

TYPED_TEST(TransformPlanTest, KeepsTheRulesThePassesRelyOn) {
    using T = TypeParam;
    constexpr bool kDouble = sizeof(T) == 8;
    // The form each size takes with separate outputs on a path with lanes,
    // and otherwise: up to 8 points one piece; 16 to 1024 the fixed-size
    // transforms; blocks from there, with a wide pass from 2^13 on.
    struct Size {
        unsigned bits;
        Form separate_lanes, otherwise;
        bool checked = true;  // false: a size asked to be printed
    };
    std::vector<Size> sizes = {
        {1, Form::kSmall, Form::kSmall},     {3, Form::kSmall, Form::kSmall},
        {4, Form::kFixed, Form::kBlocked},   {6, Form::kFixed, Form::kBlocked},
        {7, Form::kFixed, Form::kBlocked},   {8, Form::kFixed, Form::kBlocked},
        {9, Form::kFixed, Form::kBlocked},   {10, Form::kFixed, Form::kBlocked},
        {11, Form::kBlocked, Form::kBlocked},
        {12, Form::kBlocked, Form::kBlocked}, {13, Form::kBlocked, Form::kBlocked},
        {14, Form::kBlocked, Form::kBlocked}, {17, Form::kBlocked, Form::kBlocked},
        {20, Form::kBlocked, Form::kBlocked},
    };
    const char* print = std::getenv("WAVEFFT_PRINT_PLANS");
    if (print != nullptr) {
        for (const char* p = print; *p != '\0';) {
            char* end;
            const unsigned long n = std::strtoul(p, &end, 10);
            if (end == p) break;
            if (n >= 16 && n <= (1ul << 24) && (n & (n - 1)) == 0) {
                unsigned bits = 0;
                while ((1ul << bits) < n) ++bits;
                sizes.push_back({bits, Form::kSmall, Form::kSmall, false});
            }
            p = *end == ',' ? end + 1 : end;
        }
    }
    for (const Size& size : sizes) {
        const unsigned bits = size.bits;
        const std::uint32_t n = std::uint32_t{1} << bits;
        for (const Placement& place : kPlacements) {
            Arrays<T> a(n, place);
            for (const NamedPath& p : kPaths) {
                if (!wavefft::PathAvailable(p.path)) continue;
                for (const bool inverse : {false, true}) {
                    const Plan plan = wavefft::PlanTransform(p.path, n, bits, inverse, a.in_re, a.in_im, a.re, a.im);
                    const std::string what = std::string(p.name) + (kDouble ? " double" : " float") + " N=2^" +
                                             std::to_string(bits) + (inverse ? " inverse" : " forward") + ", " +
                                             place.name;
                    SCOPED_TRACE(what + ": " + Describe(p, plan));
                    if (print != nullptr) std::printf("%s\n    %s\n", what.c_str(), Describe(p, plan).c_str());
                    EXPECT_EQ(plan.n, n);
                    EXPECT_EQ(plan.bits, bits);
                    EXPECT_EQ(plan.inverse, inverse);
                    // Blocks, then blocks of the table's stages, then the wide
                    // pass: every stage once, in that order.
                    EXPECT_TRUE(plan.block_bits >= 1 && plan.block_bits <= plan.table_bits &&
                                plan.table_bits < plan.wide_from && plan.wide_from <= bits + 1);
                    EXPECT_EQ(plan.block_bits + (plan.table_bits - plan.block_bits) + (bits + 1 - plan.wide_from),
                              bits);
                    if (size.checked) {
                        const Form want = p.lanes > 1 && place.Separate() ? size.separate_lanes : size.otherwise;
                        EXPECT_EQ(FormName(plan.form), std::string(FormName(want)));
                    }
                    if (plan.form == Form::kBlocked) {
                        // Real and imaginary parts of a block in 16 KiB,
                        // half the smallest first-level data cache these
                        // lanes run on; the table's stages from the table;
                        // after the blocks, every stage has a partner for a
                        // pass of two.
                        EXPECT_LE(std::size_t{16} << plan.block_bits, 16384u);
                        EXPECT_LE(plan.table_bits, wavefft::kFactorTableBits);
                        EXPECT_EQ((plan.table_bits - plan.block_bits) % 2, 0u);
                        EXPECT_EQ((bits + 1 - plan.wide_from) % 2, 0u);
                    } else {
                        EXPECT_EQ(plan.wide_from, bits + 1) << "no wide pass in one piece";
                    }
                    // The fused first pass wherever it can run, and only there.
                    EXPECT_EQ(plan.fused, plan.form != Form::kSmall && place.Separate() && p.lanes > 1);

                    const OutputLayout& o = plan.outputs;
                    if (!o.Rotated()) {
                        EXPECT_EQ(o.region, 0u);
                        continue;
                    }
                    EXPECT_TRUE(place.Separate() && kDouble && p.lanes == 4 && plan.form != Form::kSmall);
                    EXPECT_EQ(o.unrotates, !inverse);
                    // Each rotated array's working start on a 32-byte boundary,
                    // in whole vectors past it but for the first two places.
                    for (const auto& [at, shift] : {std::pair{a.re, o.shift_re}, std::pair{a.im, o.shift_im}}) {
                        if (shift == 0) continue;
                        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(at + shift) % 32, 0u);
                        EXPECT_EQ(shift % 4, 2u);
                        EXPECT_LE(shift, o.region);
                        EXPECT_LT(o.region, n);
                    }
                    if (bits < 13) {
                        // The fixed-size kernels and the last sweeps below 2^13
                        // handle shifts of two places only.
                        EXPECT_LE(o.shift_re, 2u);
                        EXPECT_LE(o.shift_im, 2u);
                        EXPECT_EQ(o.region, 4u);
                    } else {
                        // The working starts far enough apart within a page
                        // that the rows of both do not share the cache's sets.
                        const std::size_t apart = (reinterpret_cast<std::uintptr_t>(a.im + o.shift_im) -
                                                   reinterpret_cast<std::uintptr_t>(a.re + o.shift_re)) % 4096;
                        EXPECT_TRUE(apart >= 512 && apart <= 4096 - 512) << apart << " bytes apart";
                    }
                }
            }
        }
    }
}

// The placements that make the planner rotate, where it can: outputs of
// doubles 16 bytes past the 32-byte boundaries on the AVX2 lanes of x86-64,
// from 2^9 points on, and further for arrays in the same cache sets from
// 2^13 on. (32-bit x86 keeps its arrays in their own order.)
TEST(TransformPlan, RotatesSkewedOutputsOfDoublesOnAvx2) {
#if !defined(__x86_64__)
    GTEST_SKIP() << "x86-64 only";
#endif
    if (!wavefft::PathAvailable(Path::kAvx2)) GTEST_SKIP() << "no AVX2";
    struct Case {
        unsigned bits;
        std::size_t place;  // in kPlacements
        std::size_t shift_re, shift_im;
    };
    const Case cases[] = {
        {8, 1, 0, 0},  {9, 1, 2, 2},  {10, 1, 2, 2}, {9, 2, 2, 2},   {11, 2, 2, 2},
        {12, 1, 2, 2}, {12, 2, 2, 2}, {12, 0, 0, 0}, {14, 1, 2, 2}, {20, 1, 2, 2}, {6, 2, 0, 0},
    };
    for (const Case& c : cases) {
        const std::uint32_t n = std::uint32_t{1} << c.bits;
        Arrays<double> a(n, kPlacements[c.place]);
        const Plan plan = wavefft::PlanTransform(Path::kAvx2, n, c.bits, false, a.in_re, a.in_im, a.re, a.im);
        EXPECT_EQ(plan.outputs.shift_re, c.shift_re) << "N=2^" << c.bits << ", " << kPlacements[c.place].name;
        EXPECT_EQ(plan.outputs.shift_im, c.shift_im) << "N=2^" << c.bits << ", " << kPlacements[c.place].name;
    }
    // In the same sets from 2^13 on: the imaginary array rotated further.
    for (const unsigned bits : {13u, 14u, 20u}) {
        const std::uint32_t n = std::uint32_t{1} << bits;
        Arrays<double> a(n, kPlacements[2]);
        const Plan plan = wavefft::PlanTransform(Path::kAvx2, n, bits, false, a.in_re, a.in_im, a.re, a.im);
        EXPECT_EQ(plan.outputs.shift_re, 2u) << "N=2^" << bits;
        EXPECT_GT(plan.outputs.shift_im, 2u) << "N=2^" << bits;
        EXPECT_GT(plan.outputs.region, 4u) << "N=2^" << bits;
    }
}

}  // namespace
