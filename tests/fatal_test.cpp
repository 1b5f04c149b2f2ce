// Fatal reports of the transforms: the box on standard error, exit status 1,
// and output arrays that were never written.
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstring>

#include "wavefft.h"

namespace {

// Output arrays in memory shared with the death test's child, so the parent can
// see whether the child wrote to them before it ended.
template <typename T>
struct SharedArrays {
    static constexpr uint32_t kCapacity = 16;
    T* re;
    T* im;
    SharedArrays() {
        void* p = mmap(nullptr, 2 * kCapacity * sizeof(T), PROT_READ | PROT_WRITE,
                       MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        EXPECT_NE(p, MAP_FAILED);
        re = static_cast<T*>(p);
        im = re + kCapacity;
        for (uint32_t i = 0; i < 2 * kCapacity; ++i) re[i] = T(-7.5);
    }
    ~SharedArrays() { munmap(re, 2 * kCapacity * sizeof(T)); }
    bool Untouched() const {
        for (uint32_t i = 0; i < 2 * kCapacity; ++i)
            if (re[i] != T(-7.5)) return false;
        return true;
    }
};

class FatalTest : public ::testing::Test {
protected:
    // "fast" death tests fork without re-executing, so the child shares the
    // parent's MAP_SHARED arrays.
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "fast"); }
};

TEST_F(FatalTest, InvalidCountsShowTheirNumberAndEndTheProcess) {
    const float in_f[16] = {1};
    const double in_d[16] = {1};
    for (uint32_t n : {0u, 1u, 3u, 6u, 4294967295u}) {
        SCOPED_TRACE(n);
        const std::string message =
            "^FFT - Fehler!: NumSamples=" + std::to_string(n) + " ist keine gültige Anzahl\n$";
        SharedArrays<float> f;
        EXPECT_EXIT(FftFloat(n, 0, in_f, nullptr, f.re, f.im), testing::ExitedWithCode(1), message);
        EXPECT_TRUE(f.Untouched());
        SharedArrays<double> d;
        EXPECT_EXIT(FftDouble(n, 1, in_d, in_d, d.re, d.im), testing::ExitedWithCode(1), message);
        EXPECT_TRUE(d.Untouched());
    }
}

TEST_F(FatalTest, NullArraysAreReportedAfterTheCountCheck) {
    const std::string bad_arrays = "^FFT - Fehler!: Fehlerhafte Werte übergeben.\n$";
    const double in[16] = {1, 2};
    SharedArrays<double> d;
    EXPECT_EXIT(FftDouble(16, 0, nullptr, in, d.re, d.im), testing::ExitedWithCode(1), bad_arrays);
    EXPECT_EXIT(FftDouble(16, 0, in, in, nullptr, d.im), testing::ExitedWithCode(1), bad_arrays);
    EXPECT_EXIT(FftDouble(16, 0, in, in, d.re, nullptr), testing::ExitedWithCode(1), bad_arrays);
    EXPECT_TRUE(d.Untouched());

    const float in_f[16] = {1, 2};
    SharedArrays<float> f;
    EXPECT_EXIT(FftFloat(16, 1, in_f, nullptr, nullptr, f.im), testing::ExitedWithCode(1), bad_arrays);
    EXPECT_TRUE(f.Untouched());

    // Both faults at once: the count is checked first.
    EXPECT_EXIT(FftDouble(6, 0, nullptr, nullptr, nullptr, nullptr), testing::ExitedWithCode(1),
                "^FFT - Fehler!: NumSamples=6 ist keine gültige Anzahl\n$");
}

}  // namespace
