// A plain transcription of the transform's steps, one statement per step, used
// as the bit-for-bit reference for every fast or in-place path of the library.
// It shares only the four seeds of each stage with the library (whose accuracy
// has its own test).
#pragma once

#include <cstdint>

#include "transform/twiddle_seeds.h"

template <typename T>
void ReferenceFft(std::uint32_t n, bool inverse, const T* real_in, const T* imag_in, T* real_out,
                  T* imag_out) {
    unsigned bits = 0;
    while ((n >> bits) != 1) ++bits;
    for (std::uint32_t i = 0; i < n; ++i) {
        std::uint32_t j = 0;
        for (unsigned b = 0; b < bits; ++b) j |= ((i >> b) & 1u) << (bits - 1 - b);
        real_out[j] = real_in[i];
        imag_out[j] = imag_in ? imag_in[i] : T(0);
    }
    unsigned stage = 1;
    for (std::uint64_t half = 1, size = 2; size <= n; half = size, size *= 2, ++stage) {
        const wavefft::StageSeeds s = wavefft::SeedsForStage(stage, inverse);
        const double w = 2 * s.cm1;
        for (std::uint64_t b = 0; b < n; b += size) {
            double ar2 = s.cm2, ar1 = s.cm1, ai2 = s.sm2, ai1 = s.sm1;
            for (std::uint64_t m = 0; m < half; ++m) {
                const std::uint64_t j = b + m, k = j + half;
                double ar0 = w * ar1 - ar2;
                ar2 = ar1;
                ar1 = ar0;
                double ai0 = w * ai1 - ai2;
                ai2 = ai1;
                ai1 = ai0;
                T tr = T(ar0 * double(real_out[k]) - ai0 * double(imag_out[k]));  // float: rounded
                double ti = ar0 * double(imag_out[k]) + ai0 * double(real_out[k]);  // never rounded
                real_out[k] = T(double(real_out[j]) - double(tr));
                imag_out[k] = T(double(imag_out[j]) - ti);
                real_out[j] = T(double(real_out[j]) + double(tr));
                imag_out[j] = T(double(imag_out[j]) + ti);
            }
        }
    }
    if (inverse) {
        for (std::uint32_t i = 0; i < n; ++i) {
            real_out[i] = T(double(real_out[i]) / double(n));
            imag_out[i] = T(double(imag_out[i]) / double(n));
        }
    }
}
