// Axis ticks shared by the spectrum plot and the spectrogram.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace spectrum {

// A tick step of 1, 2 or 5 times a power of ten that gives about `count`
// steps over `span`.
inline double NiceStep(double span, double count) {
    const double raw = span / count;
    const double p = std::pow(10.0, std::floor(std::log10(raw)));
    for (const double m : {1.0, 2.0, 5.0})
        if (m * p >= raw * 0.999) return m * p;
    return 10 * p;
}

// The multiples of `step` from lo to hi, both included (give or take a
// rounding error), each computed as a whole multiple, so none reads -0.
inline std::vector<double> Ticks(double lo, double hi, double step) {
    std::vector<double> ticks;
    const auto first = static_cast<long long>(std::ceil(lo / step - 1e-9));
    const auto last = static_cast<long long>(std::floor(hi / step + 1e-9));
    for (long long i = first; i <= last; ++i) ticks.push_back(static_cast<double>(i) * step);
    return ticks;
}

// A tick value with as many decimals as the step needs, and never "-0": a
// value that rounds to zero is written without its sign.
inline std::string TickLabel(double value, double step) {
    const int decimals = std::max(0, -static_cast<int>(std::floor(std::log10(step) + 1e-9)));
    char buffer[48];
    std::snprintf(buffer, sizeof buffer, "%.*f", decimals, value);
    const std::string s = buffer;
    return s[0] == '-' && s.find_first_not_of("-0.") == std::string::npos ? s.substr(1) : s;
}

}  // namespace spectrum
