// Inputs and comparisons shared by the transform tests and benchmarks.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

// n values drawn uniformly from [-amplitude, amplitude), the same for a seed
// on every platform's standard library.
template <typename T>
std::vector<T> RandomValues(std::size_t n, std::uint64_t seed, double amplitude = 1.0) {
    std::mt19937_64 rng(seed);
    std::vector<T> v(n);
    // Built from the raw 64-bit draws, since the distributions of the standard
    // library may differ between implementations.
    for (T& x : v) x = T(amplitude * (double(rng() >> 11) * 0x1p-52 - 1.0));
    return v;
}

// Bit for bit for every element that is not NaN; a NaN must meet a NaN. IEEE
// 754 leaves a NaN's sign and payload open, and processors differ there (x86
// makes 0xfff8..., ARM and RISC-V 0x7ff8...), where whether a result is NaN
// is fixed.
template <typename T>
bool SameBits(const std::vector<T>& a, const std::vector<T>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::isnan(a[i]) != std::isnan(b[i])) return false;
        if (!std::isnan(a[i]) && std::memcmp(&a[i], &b[i], sizeof(T)) != 0) return false;
    }
    return true;
}
