// Every instruction-set path of the DLL's own build, bit for bit against the
// plain transcription of the steps: 32-bit x86 has kernels of its own (fewer
// registers), which no native test runs, and the DLL's digest only reaches the
// fastest path with separate output arrays. Sizes 2 to 2^17, both directions
// and precisions, separate arrays with ImagIn given and null, and in place.
// Prints one line per mismatch and a summary; exit status 1 on any mismatch.
#include <cstdint>
#include <cstdio>
#include <vector>

#include "reference_fft.h"
#include "transform/paths.h"
#include "transform_support.h"

namespace {

int compared = 0;

template <typename T>
int CheckPaths(const char* precision) {
    int bad = 0;
    for (unsigned bits = 1; bits <= 17; ++bits) {
        const std::size_t n = std::size_t{1} << bits;
        const std::vector<T> re = RandomValues<T>(n, 2 * bits), im = RandomValues<T>(n, 2 * bits + 1);
        for (const bool inverse : {false, true}) {
            for (const int placement : {0, 1, 2}) {  // separate; separate, ImagIn null; in place
                const T* in_im = placement == 1 ? nullptr : im.data();
                std::vector<T> want_re(n), want_im(n);
                ReferenceFft<T>(static_cast<std::uint32_t>(n), inverse, re.data(), in_im, want_re.data(),
                                want_im.data());
                for (const wavefft::Path path :
                     {wavefft::Path::kScalar, wavefft::Path::kSse2, wavefft::Path::kAvx2, wavefft::Path::kAvx512}) {
                    if (!wavefft::PathAvailable(path)) continue;
                    std::vector<T> out_re(n), out_im(n);
                    if (placement == 2) {
                        out_re = re;
                        out_im = im;
                        wavefft::RunTransform(path, n, bits, inverse, out_re.data(), out_im.data(),
                                              out_re.data(), out_im.data());
                    } else {
                        wavefft::RunTransform(path, n, bits, inverse, re.data(), in_im, out_re.data(),
                                              out_im.data());
                    }
                    ++compared;
                    if (!SameBits(out_re, want_re) || !SameBits(out_im, want_im)) {
                        ++bad;
                        std::printf("MISMATCH %s path %d N 2^%u %s placement %d\n", precision,
                                    static_cast<int>(path), bits, inverse ? "inverse" : "forward",
                                    placement);
                    }
                }
            }
        }
    }
    return bad;
}

}  // namespace

int main() {
    const int bad = CheckPaths<double>("double") + CheckPaths<float>("float");
    std::printf("%s: %d mismatches in %d comparisons; paths available: scalar%s%s%s\n", bad ? "FAIL" : "ok", bad,
                compared, wavefft::PathAvailable(wavefft::Path::kSse2) ? ", sse2" : "",
                wavefft::PathAvailable(wavefft::Path::kAvx2) ? ", avx2" : "",
                wavefft::PathAvailable(wavefft::Path::kAvx512) ? ", avx512" : "");
    return bad != 0;
}
