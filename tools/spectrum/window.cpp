#include "window.h"

#include <array>
#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>
#include <utility>

namespace spectrum {
namespace {

// Sums of cosines: w[n] = a0 - a1 cos(x) + a2 cos(2x) - a3 cos(3x) + a4 cos(4x),
// x = 2 pi n / length.
using Terms = std::array<double, 5>;

constexpr std::array<std::pair<WindowKind, std::string_view>, 5> kNames{{
    {WindowKind::Hann, "hann"},
    {WindowKind::Hamming, "hamming"},
    {WindowKind::BlackmanHarris, "blackman-harris"},
    {WindowKind::FlatTop, "flattop"},
    {WindowKind::Rect, "rect"},
}};

constexpr Terms CosineTerms(WindowKind kind) {
    switch (kind) {
        case WindowKind::Hann: return {0.5, 0.5, 0, 0, 0};
        case WindowKind::Hamming: return {0.54, 0.46, 0, 0, 0};
        // The 4-term Blackman-Harris window: sidelobes below -92 dB.
        case WindowKind::BlackmanHarris: return {0.35875, 0.48829, 0.14128, 0.01168, 0};
        // The 5-term flat top: its main lobe is flat to about 0.01 dB across a
        // whole bin, so a tone's level reads right wherever it falls.
        case WindowKind::FlatTop:
            return {0.21557895, 0.41663158, 0.277263158, 0.083578947, 0.006947368};
        case WindowKind::Rect: break;
    }
    return {1, 0, 0, 0, 0};
}

}  // namespace

std::string_view WindowName(WindowKind kind) {
    for (const auto& [k, name] : kNames)
        if (k == kind) return name;
    return "rect";
}

std::optional<WindowKind> ParseWindow(std::string_view name) {
    for (const auto& [k, n] : kNames)
        if (n == name) return k;
    return std::nullopt;
}

std::vector<double> MakeWindow(WindowKind kind, std::size_t length) {
    if (length == 1) return {1.0};
    const Terms a = CosineTerms(kind);
    std::vector<double> w(length);
    for (std::size_t n = 0; n < length; ++n) {
        const double x = 2.0 * std::numbers::pi * static_cast<double>(n) / static_cast<double>(length);
        w[n] = a[0] - a[1] * std::cos(x) + a[2] * std::cos(2 * x) - a[3] * std::cos(3 * x) +
               a[4] * std::cos(4 * x);
    }
    return w;
}

double MainLobeHalfWidth(WindowKind kind) {
    // A sum of K + 1 cosine terms has its first zero K + 1 bins out.
    const Terms a = CosineTerms(kind);
    double width = 1;
    for (std::size_t i = 1; i < a.size(); ++i)
        if (a[i] != 0) width = static_cast<double>(i + 1);
    return width;
}

double WindowResponse(WindowKind kind, std::size_t length, double f) {
    return std::abs(WindowTransform(kind, length, f));
}

std::complex<double> WindowTransform(WindowKind kind, std::size_t length, double f) {
    // Each cosine term is a pair of shifted geometric sums
    // G(g) = sum e^(-2 pi i g n) = e^(-pi i g (M - 1)) sin(pi g M) / sin(pi g).
    if (length == 1) return 1.0;  // the one-sample window of MakeWindow
    const double m = static_cast<double>(length);
    const auto geometric = [m](double g) {
        const double s = std::sin(std::numbers::pi * g);
        const double ratio = std::fabs(s) < 1e-12 ? m * std::cos(std::numbers::pi * g * m) / std::cos(std::numbers::pi * g)
                                                  : std::sin(std::numbers::pi * g * m) / s;
        return std::polar(ratio, -std::numbers::pi * g * (m - 1));
    };
    const Terms a = CosineTerms(kind);
    std::complex<double> sum = a[0] * geometric(f);
    for (std::size_t i = 1; i < a.size(); ++i) {
        if (a[i] == 0) continue;
        const double c = (i % 2 ? -0.5 : 0.5) * a[i];
        sum += c * (geometric(f - static_cast<double>(i) / m) + geometric(f + static_cast<double>(i) / m));
    }
    return sum;
}

std::vector<double> PowerScales(WindowKind kind, std::size_t length, std::uint32_t size) {
    const double centre = WindowResponse(kind, length, 0.0);
    std::vector<double> scales(size / 2 + 1);
    for (std::size_t k = 0; k < scales.size(); ++k) {
        const double images = centre + WindowResponse(kind, length, 2.0 * static_cast<double>(k) / size);
        scales[k] = (2.0 / images) * (2.0 / images);
    }
    return scales;
}

double EquivalentNoiseBandwidth(WindowKind kind, std::size_t length, std::uint32_t size) {
    const std::vector<double> w = MakeWindow(kind, std::max<std::size_t>(1, length));
    double sum = 0, squares = 0;
    for (const double v : w) {
        sum += v;
        squares += v * v;
    }
    return sum != 0 ? static_cast<double>(size) * squares / (sum * sum) : 1.0;
}

}  // namespace spectrum
