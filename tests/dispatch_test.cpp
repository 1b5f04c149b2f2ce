// The instruction-set path that the exported transforms choose. Every other
// test runs the paths of the processor it runs on, so a dispatch that chose
// AVX2 on a processor without it would go unnoticed on a machine that has it.
// scripts/test-cross runs all tests under emulated processors and names the
// path that must be chosen there in WAVEFFT_EXPECT_PATH (sse2 under
// qemu-x86_64 -cpu Nehalem, scalar on ARM, RISC-V and POWER).
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "reference_fft.h"
#include "transform/paths.h"
#include "transform_support.h"
#include "wavefft.h"

namespace {

using wavefft::Path;

const char* Name(Path path) {
    switch (path) {
        case Path::kScalar: return "scalar";
        case Path::kSse2: return "sse2";
        case Path::kAvx2: return "avx2";
        case Path::kAvx512: return "avx512";
    }
    return "?";
}

TEST(Dispatch, ChoosesTheExpectedPathAndTheExportedTransformsRunOnIt) {
    const char* expected = std::getenv("WAVEFFT_EXPECT_PATH");
    if (expected == nullptr) GTEST_SKIP() << "WAVEFFT_EXPECT_PATH is not set";
    ASSERT_STREQ(Name(wavefft::FastestPath()), expected);
    ASSERT_TRUE(wavefft::PathAvailable(wavefft::FastestPath()));
    // Both exported transforms, at a size with every kind of pass; a path the
    // processor lacks ends the process with SIGILL here.
    const std::uint32_t n = 1u << 12;
    const std::vector<double> re = RandomValues<double>(n, 1), im = RandomValues<double>(n, 2);
    std::vector<double> out_re(n), out_im(n), want_re(n), want_im(n);
    FftDouble(n, 0, re.data(), im.data(), out_re.data(), out_im.data());
    ReferenceFft<double>(n, false, re.data(), im.data(), want_re.data(), want_im.data());
    EXPECT_TRUE(SameBits(out_re, want_re) && SameBits(out_im, want_im));
    const std::vector<float> ref = RandomValues<float>(n, 3), imf = RandomValues<float>(n, 4);
    std::vector<float> outf_re(n), outf_im(n), wantf_re(n), wantf_im(n);
    FftFloat(n, 1, ref.data(), imf.data(), outf_re.data(), outf_im.data());
    ReferenceFft<float>(n, true, ref.data(), imf.data(), wantf_re.data(), wantf_im.data());
    EXPECT_TRUE(SameBits(outf_re, wantf_re) && SameBits(outf_im, wantf_im));
}

}  // namespace
