// Inputs and comparisons shared by the transform tests and benchmarks.
#pragma once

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

template <typename T>
bool SameBits(const std::vector<T>& a, const std::vector<T>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(T)) == 0;
}
