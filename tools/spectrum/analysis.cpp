#include "analysis.h"

#include <algorithm>
#include <cmath>

#include "wavefft.h"

namespace spectrum {

SpectrumAverage::SpectrumAverage(std::uint32_t size, WindowKind window)
    : size_(size), kind_(window), window_(MakeWindow(window, size)), scale_(PowerScale(window_)),
      re_(size), im_(size), power_(size / 2 + 1, 0.0) {}

void SpectrumAverage::AddWindow(const double* samples, std::size_t count) {
    count = std::min<std::size_t>(count, size_);
    if (count == 0) return;
    // A short stretch gets a window of its own length: windowing the padding
    // zeros too would weigh the samples by the window's rising edge only.
    const std::vector<double> short_window = count < size_ ? MakeWindow(kind_, count) : std::vector<double>();
    const std::vector<double>& w = count < size_ ? short_window : window_;
    const double scale = count < size_ ? PowerScale(short_window) : scale_;
    for (std::size_t t = 0; t < count; ++t) re_[t] = samples[t] * w[t];
    std::fill(re_.begin() + static_cast<std::ptrdiff_t>(count), re_.end(), 0.0);
    // Magnitudes do not depend on the sign of the exponent, so the library's
    // forward direction (positive exponent) serves as it is.
    FftDouble(size_, 0, re_.data(), nullptr, re_.data(), im_.data());
    for (std::uint32_t k = 0; k <= size_ / 2; ++k) re_[k] = (re_[k] * re_[k] + im_[k] * im_[k]) * scale;
    AddPower(re_.data(), count);
}

void SpectrumAverage::AddPower(const double* power, std::size_t windowed) {
    for (std::uint32_t k = 0; k <= size_ / 2; ++k) power_[k] += power[k];
    shortest_ = windows_ == 0 ? windowed : std::min(shortest_, windowed);
    ++windows_;
}

void SpectrumAverage::Push(std::span<const double> samples) {
    pending_.insert(pending_.end(), samples.begin(), samples.end());
    std::size_t start = 0;
    for (; start + size_ <= pending_.size(); start += Hop()) AddWindow(pending_.data() + start, size_);
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(start));
}

void SpectrumAverage::Finish() {
    if (windows_ == 0 && !pending_.empty()) AddWindow(pending_.data(), pending_.size());
    pending_.clear();
}

std::vector<double> SpectrumAverage::LevelsDb() const {
    std::vector<double> levels(power_.size(), kFloorDb);
    if (windows_ == 0) return levels;
    for (std::size_t k = 0; k < power_.size(); ++k) {
        const double p = power_[k] / static_cast<double>(windows_);
        if (p > 0.0) levels[k] = std::max(kFloorDb, 10.0 * std::log10(p));
    }
    return levels;
}

namespace {

// The floor of levels[first, last) (not empty): the median of its local
// minima, or its lowest level where it has none (a slope).
double Floor(const std::vector<double>& levels, std::size_t first, std::size_t last, std::vector<double>& scratch) {
    scratch.clear();
    for (std::size_t j = std::max<std::size_t>(first, 1); j < last && j + 1 < levels.size(); ++j)
        if (levels[j] < levels[j - 1] && levels[j] <= levels[j + 1]) scratch.push_back(levels[j]);
    if (scratch.empty())
        return *std::min_element(levels.begin() + static_cast<std::ptrdiff_t>(first),
                                 levels.begin() + static_cast<std::ptrdiff_t>(last));
    const auto middle = scratch.begin() + static_cast<std::ptrdiff_t>(scratch.size() / 2);
    std::nth_element(scratch.begin(), middle, scratch.end());
    return *middle;
}

// The offset in bins (-0.5 .. 0.5) and the level of a sine that gives the
// maximum at bin k and its stronger neighbour their levels: the neighbour's
// ratio to the maximum grows with the offset as the window's response does, so
// a bisection finds the offset, and the response there says how much of the
// sine's level the bin shows.
std::pair<double, double> Refine(const std::vector<double>& levels, std::size_t k, WindowKind window,
                                 std::size_t length, std::uint32_t size) {
    const int side = levels[k + 1] > levels[k - 1] ? 1 : -1;
    const double ratio = std::pow(10.0, (levels[k + side] - levels[k]) / 20.0);
    const auto response = [&](double bins) { return WindowResponse(window, length, bins / size); };
    double lo = 0.0, hi = 0.5;
    for (int i = 0; i < 50; ++i) {
        const double mid = 0.5 * (lo + hi);
        (response(1.0 - mid) < ratio * response(mid) ? lo : hi) = mid;
    }
    const double offset = 0.5 * (lo + hi);
    const double loss = 20.0 * std::log10(response(offset) / response(0.0));
    return {side * offset, levels[k] - loss};
}

}  // namespace

std::vector<Peak> FindPeaks(const std::vector<double>& levels_db, double sample_rate, std::uint32_t size,
                            const PeakRules& rules) {
    std::vector<Peak> peaks;
    if (levels_db.size() < 3 || rules.max_count == 0) return peaks;
    const std::size_t last = levels_db.size() - 1;  // the Nyquist bin
    // The neighbourhood of a maximum: on each side, the bins from just outside
    // its main lobe to `span` bins further, and its floor there the median of
    // the dips. A tone's floor is the noise, or the gaps between neighbouring
    // tones (harmonics a few bins apart keep theirs); a ripple on a broad band
    // (a sweep, a band of noise) has the band itself on at least one side. The
    // span holds enough dips of noise for their median to scatter little, also
    // where a smoother window or zero padding widens the lobe.
    const double n = size;
    const double m = rules.window_length ? static_cast<double>(rules.window_length) : n;
    const auto lobe = static_cast<std::size_t>(std::ceil(MainLobeHalfWidth(rules.window) * n / m));
    const std::size_t span = std::max<std::size_t>(48, 16 * lobe);

    std::vector<double> scratch;
    std::vector<Peak> candidates;
    for (std::size_t k = 1; k < last; ++k) {
        const double l = levels_db[k];
        if (!(l > levels_db[k - 1] && l >= levels_db[k + 1])) continue;
        double floor = -std::numeric_limits<double>::infinity();
        if (k > lobe) floor = Floor(levels_db, k > lobe + span ? k - lobe - span : 0, k - lobe, scratch);
        if (k + lobe < last)
            floor = std::max(floor, Floor(levels_db, k + lobe + 1, std::min(last, k + lobe + span) + 1, scratch));
        if (!(l - floor >= rules.min_prominence)) continue;

        const auto [offset, level] = Refine(levels_db, k, rules.window, static_cast<std::size_t>(m), size);
        if (level >= rules.threshold) candidates.push_back({(static_cast<double>(k) + offset) * sample_rate / n, level, k});
    }
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const Peak& x, const Peak& y) { return x.level > y.level; });
    // A maximum inside a stronger peak's main lobe, or less than 6 dB over the
    // level that peak leaks to it through the window's side lobes (their
    // envelope: the highest response within a bin either side), is part of
    // that peak. Side lobes show as maxima of their own where zero padding
    // samples them finely.
    const auto window_length = static_cast<std::size_t>(m);
    const double centre = WindowResponse(rules.window, window_length, 0.0);
    const auto leaks = [&](const Peak& weaker, const Peak& stronger) {
        const double d = static_cast<double>(weaker.bin) - stronger.frequency * n / sample_rate;
        if (std::fabs(d) <= static_cast<double>(lobe)) return true;
        double envelope = 0.0;
        for (int i = -4; i <= 4; ++i)
            envelope = std::max(envelope, WindowResponse(rules.window, window_length, (d + i / 4.0) / n));
        return weaker.level < stronger.level + 20.0 * std::log10(envelope / centre) + 6.0;
    };
    for (const Peak& p : candidates) {
        if (peaks.size() == rules.max_count) break;
        if (std::none_of(peaks.begin(), peaks.end(), [&](const Peak& q) { return leaks(p, q); })) peaks.push_back(p);
    }
    return peaks;
}

}  // namespace spectrum
