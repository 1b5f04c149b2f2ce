// Fuzz target for FftFloat and FftDouble: any power-of-two size up to 2^12,
// either direction, any bit patterns in the inputs (NaN, infinities,
// subnormals, signed zeros).
//
// Input: byte 0 selects the call, the rest are the element bits.
//   bits 0-3  log2 N - 1, taken modulo 12 (N = 2 ... 4096)
//   bit 4     inverse
//   bit 5     double instead of float
//   bit 6     ImagIn is null
//   bit 7     the inverse flag is INT32_MIN rather than 1 (any nonzero value
//             selects the inverse)
// The element bytes fill RealIn, then ImagIn, repeated cyclically when the
// input is shorter than the arrays (all zeros when there are none).
//
// Checks, for the exported function and for each instruction-set path the
// processor can run (called directly through the internal interface):
//   - out of place: the inputs are not changed, and the result equals the plain
//     transcription of the steps (tests/reference_fft.h);
//   - in place (RealOut == RealIn, ImagOut == ImagIn, also with a null ImagIn,
//     and only the real or only the imaginary part in place): the same result
//     as out of place.
// Every array is a heap block of exactly N elements, so AddressSanitizer sees
// any access outside it.
//
// "The same result" is what IEEE 754 fixes: the exact bits of every number,
// signs of zeros and infinities included, and NaN where a NaN arises. A NaN's
// payload and sign are not fixed: when both operands of an operation are NaN
// the standard leaves open which payload survives, and compilers and vector
// units may swap the operands of a commutative operation. Only NaN-ness is
// compared for those elements.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "reference_fft.h"
#include "transform/paths.h"
#include "transform/radix2.h"
#include "wavefft.h"

namespace {

using wavefft::Path;

// kExported: the exported function, which picks its own path.
enum class Entry { kExported, kScalar, kSse2, kAvx2, kAvx512 };
constexpr Entry kEntries[] = {Entry::kExported, Entry::kScalar, Entry::kSse2, Entry::kAvx2, Entry::kAvx512};

bool Available(Entry entry) {
    return entry == Entry::kExported ||
           wavefft::PathAvailable(static_cast<Path>(static_cast<int>(entry) - 1));
}

template <typename T>
void Call(Entry entry, std::uint32_t n, std::int32_t inverse, const T* ri, const T* ii, T* ro, T* io) {
    if (entry != Entry::kExported) {
        wavefft::Radix2Transform(static_cast<Path>(static_cast<int>(entry) - 1), n, inverse, ri, ii, ro, io);
    } else if constexpr (sizeof(T) == sizeof(float)) {
        FftFloat(n, inverse, ri, ii, ro, io);
    } else {
        FftDouble(n, inverse, ri, ii, ro, io);
    }
}

template <typename T>
bool SameResult(const std::vector<T>& a, const std::vector<T>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::isnan(a[i]) || std::isnan(b[i])) {
            if (std::isnan(a[i]) != std::isnan(b[i])) return false;
        } else if (std::memcmp(&a[i], &b[i], sizeof(T)) != 0) {
            return false;
        }
    }
    return true;
}

template <typename T>
bool SameBits(const std::vector<T>& a, const std::vector<T>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(T)) == 0;
}

void Require(bool condition) {
    if (!condition) std::abort();
}

template <typename T>
void Check(std::uint32_t n, std::int32_t inverse, bool null_imag, const std::uint8_t* bytes,
           std::size_t size) {
    std::vector<T> re(n), im(n);
    std::vector<std::uint8_t> image(2 * n * sizeof(T), 0);
    if (size > 0)
        for (std::size_t i = 0; i < image.size(); ++i) image[i] = bytes[i % size];
    std::memcpy(re.data(), image.data(), n * sizeof(T));
    std::memcpy(im.data(), image.data() + n * sizeof(T), n * sizeof(T));
    const T* imag_in = null_imag ? nullptr : im.data();

    std::vector<T> want_re(n), want_im(n);
    ReferenceFft<T>(n, inverse != 0, re.data(), imag_in, want_re.data(), want_im.data());

    const std::vector<T> re_before = re, im_before = im;
    for (Entry entry : kEntries) {
        if (!Available(entry)) continue;
        // Out of place; the inputs are only read.
        std::vector<T> got_re(n), got_im(n);
        Call(entry, n, inverse, re.data(), imag_in, got_re.data(), got_im.data());
        Require(SameBits(re, re_before) && SameBits(im, im_before));
        Require(SameResult(got_re, want_re));
        Require(SameResult(got_im, want_im));

        // Both parts in place (with a null ImagIn the imaginary output array
        // is still written in full).
        std::vector<T> io_re = re, io_im = null_imag ? std::vector<T>(n, T(-1)) : im;
        Call(entry, n, inverse, io_re.data(), null_imag ? nullptr : io_im.data(), io_re.data(),
             io_im.data());
        Require(SameResult(io_re, got_re));
        Require(SameResult(io_im, got_im));

        // Only the real part in place.
        std::vector<T> half_re = re, half_im(n, T(-1));
        Call(entry, n, inverse, half_re.data(), imag_in, half_re.data(), half_im.data());
        Require(SameResult(half_re, got_re));
        Require(SameResult(half_im, got_im));

        // Only the imaginary part in place.
        if (!null_imag) {
            std::vector<T> other_re(n, T(-1)), same_im = im;
            Call(entry, n, inverse, re.data(), same_im.data(), other_re.data(), same_im.data());
            Require(SameResult(other_re, got_re));
            Require(SameResult(same_im, got_im));
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::uint8_t mode = data[0];
    const std::uint32_t n = std::uint32_t{1} << (1 + (mode & 0x0F) % 12);
    const bool inverse = (mode & 0x10) != 0;
    const std::int32_t flag = !inverse ? 0 : (mode & 0x80) != 0 ? INT32_MIN : 1;
    const bool null_imag = (mode & 0x40) != 0;
    if ((mode & 0x20) != 0)
        Check<double>(n, flag, null_imag, data + 1, size - 1);
    else
        Check<float>(n, flag, null_imag, data + 1, size - 1);
    return 0;
}
