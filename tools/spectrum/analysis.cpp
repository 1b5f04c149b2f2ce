#include "analysis.h"

#include <algorithm>
#include <cmath>
#include <array>
#include <complex>
#include <numbers>

#include "wavefft.h"

namespace spectrum {

WindowPower::WindowPower(std::uint32_t size, WindowKind window)
    : size_(size), kind_(window), window_(MakeWindow(window, size)), scales_(PowerScales(window, size, size)),
      re_(size), im_(size) {}

const double* WindowPower::Of(const double* samples, std::size_t count) {
    count = std::min<std::size_t>(count, size_);
    // A short stretch gets a window of its own length: windowing the padding
    // zeros too would weigh the samples by the window's rising edge only.
    const bool short_one = count < size_;
    const std::vector<double> short_window = short_one ? MakeWindow(kind_, count) : std::vector<double>();
    const std::vector<double> short_scales = short_one ? PowerScales(kind_, count, size_) : std::vector<double>();
    const std::vector<double>& w = short_one ? short_window : window_;
    const std::vector<double>& scales = short_one ? short_scales : scales_;
    for (std::size_t t = 0; t < count; ++t) re_[t] = samples[t] * w[t];
    std::fill(re_.begin() + static_cast<std::ptrdiff_t>(count), re_.end(), 0.0);
    // Magnitudes do not depend on the sign of the exponent, so the library's
    // forward direction (positive exponent) serves as it is.
    FftDouble(size_, 0, re_.data(), nullptr, re_.data(), im_.data());
    for (std::uint32_t k = 0; k <= size_ / 2; ++k) re_[k] = (re_[k] * re_[k] + im_[k] * im_[k]) * scales[k];
    return re_.data();
}

void WindowPower::AddTo(const double* samples, double* sum) {
    const double* power = Of(samples, size_);
    for (std::uint32_t k = 0; k <= size_ / 2; ++k) sum[k] += power[k];
}

SpectrumAverage::SpectrumAverage(std::uint32_t size, WindowKind window)
    : size_(size), transform_(size, window), power_(size / 2 + 1, 0.0), chunk_(size / 2 + 1, 0.0),
      chunk_windows_(std::max<std::uint64_t>(1, (std::uint64_t{1} << 18) / size)) {}

void SpectrumAverage::AddWindow(const double* samples, std::size_t count) {
    count = std::min<std::size_t>(count, size_);
    if (count == 0) return;
    AddPower(transform_.Of(samples, count), count);
}

void SpectrumAverage::AddPower(const double* power, std::size_t windowed) {
    for (std::uint32_t k = 0; k <= size_ / 2; ++k) chunk_[k] += power[k];
    shortest_ = windows_ == 0 ? windowed : std::min(shortest_, windowed);
    ++windows_;
    if (++in_chunk_ == chunk_windows_) {
        for (std::uint32_t k = 0; k <= size_ / 2; ++k) power_[k] += chunk_[k];
        std::fill(chunk_.begin(), chunk_.end(), 0.0);
        in_chunk_ = 0;
    }
}

void SpectrumAverage::AddChunk(const double* sum, std::uint64_t windows) {
    if (windows == 0) return;
    for (std::uint32_t k = 0; k <= size_ / 2; ++k) power_[k] += sum[k];
    shortest_ = windows_ == 0 ? size_ : std::min<std::size_t>(shortest_, size_);
    windows_ += windows;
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
        // The chunk under way joins the total as AddChunk would add it.
        const double total = in_chunk_ ? power_[k] + chunk_[k] : power_[k];
        const double p = total / static_cast<double>(windows_);
        if (p > 0.0) levels[k] = std::max(kFloorDb, 10.0 * std::log10(p));
    }
    return levels;
}

namespace {

// The topographic prominence of each bin of a level spectrum (bins 0 .. N/2):
// how far it stands over the higher of the lowest levels on either side
// before a higher bin. The spectrum of a real signal goes on beyond 0 Hz and
// the Nyquist frequency as its mirror image, so a side that reaches an end
// without a higher bin runs on through the image into the other side until
// that side's higher bin: it sets no floor of its own, and the floor is the
// lowest level on the side that meets a higher bin, or, for the strongest bin,
// the lowest of the whole spectrum. This is scipy.signal.peak_prominences on
// the spectrum mirrored at both ends. A stack of the bins that no later bin
// has yet risen to, each with the lowest level since the one below it, gives
// every bin its nearest higher bin and the lowest level on the way in one pass
// each way.
std::vector<double> Prominences(const std::vector<double>& levels) {
    const std::size_t count = levels.size();
    struct Entry {
        std::size_t bin;
        double lowest;  // the lowest level after the entry below, up to the bin
    };
    std::vector<Entry> stack;
    // The lowest level on the way to the nearest higher bin to the left (or
    // from bin 0), and whether there is one.
    std::vector<double> left(count);
    std::vector<bool> left_higher(count);
    for (std::size_t k = 0; k < count; ++k) {
        double lowest = levels[k];
        while (!stack.empty() && levels[stack.back().bin] <= levels[k]) {
            lowest = std::min(lowest, stack.back().lowest);
            stack.pop_back();
        }
        left[k] = lowest;
        left_higher[k] = !stack.empty();
        stack.push_back({k, lowest});
    }
    stack.clear();
    std::vector<double> prominences(count);
    for (std::size_t k = count; k-- > 0;) {
        double lowest = levels[k];
        while (!stack.empty() && levels[stack.back().bin] <= levels[k]) {
            lowest = std::min(lowest, stack.back().lowest);
            stack.pop_back();
        }
        const bool right_higher = !stack.empty();
        stack.push_back({k, lowest});
        double floor = std::min(left[k], lowest);
        if (left_higher[k] && right_higher)
            floor = std::max(left[k], lowest);
        else if (left_higher[k])
            floor = left[k];
        else if (right_higher)
            floor = lowest;
        prominences[k] = levels[k] - floor;
    }
    return prominences;
}

// The offset in bins (-0.5 .. 0.5) and the level of a sine that gives the
// maximum at bin k and its stronger neighbour their levels: the neighbour's
// ratio to the maximum grows with the offset as the window's response does, so
// a bisection finds the offset, and the response there says how much of the
// sine's level the bin shows.
std::pair<double, double> Refine(const std::vector<double>& levels, const std::vector<double>& scales, std::size_t k,
                                 WindowKind window, std::size_t length, std::uint32_t size) {
    const int side = levels[k + 1] > levels[k - 1] ? 1 : -1;
    const std::size_t j = side > 0 ? k + 1 : k - 1;
    // The amplitude ratio, the bins' calibration undone.
    const double ratio = std::pow(10.0, (levels[j] - levels[k]) / 20.0) * std::sqrt(scales[k] / scales[j]);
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

// A sine within a main lobe of 0 Hz or of the Nyquist frequency, `e` bins
// from that end: its images at +e and -e (mirrored at the Nyquist frequency)
// overlap, and how they add up depends on its phase. In window w (half a
// window after window w - 1) the sine's phase has turned by pi e w, so with
// A its amplitude and p its phase in the first window, the mean over W
// windows of |X|^2 in the bin d bins from the end is
//   a |W(d - e)|^2 + |W(d + e)|^2) + Re(z D W(d - e) conj W(d + e)),
// a = A^2 / 4, z = 2 a e^(2ip), D = (1 / W) sum of e^(2 pi i e w): linear in
// a, Re z and Im z. For each e on a fine grid, weighted least squares over the
// bins of the lobe give them; the e that fits best, refined, is the sine's.
// The same holds at the Nyquist end with z conjugated. Returns the offset
// from bin k and the level, as Refine does.
std::pair<double, double> RefineAtEdge(const std::vector<double>& levels, const std::vector<double>& scales,
                                       std::size_t k, const PeakRules& rules, std::size_t length,
                                       std::uint32_t size, std::size_t lobe) {
    const std::size_t last = levels.size() - 1;
    const bool low = k <= last - k;
    const auto distance = static_cast<double>(low ? k : last - k);
    // |X|^2 of the bins from the end, the calibration undone.
    std::vector<double> power;
    for (std::size_t d = 0; d <= std::min(last, static_cast<std::size_t>(distance) + lobe + 2); ++d) {
        const std::size_t bin = low ? d : last - d;
        power.push_back(std::pow(10.0, levels[bin] / 10.0) / scales[bin]);
    }
    // Relative misfits, but none larger than that of a bin 120 dB below the
    // strongest: bins of no power at all would outweigh the rest.
    const double strongest = *std::max_element(power.begin(), power.end());
    std::vector<double> weights;
    for (const double p : power) weights.push_back(1.0 / ((p + 1e-12 * strongest) * (p + 1e-12 * strongest)));
    const double windows = static_cast<double>(rules.windows);
    const auto transform = [&](double bins) { return WindowTransform(rules.window, length, bins / size); };
    // The squared relative misfit at e, and the level it gives.
    const auto fit = [&](double e) -> std::pair<double, double> {
        // D, summed as a geometric series.
        const double half_turn = std::numbers::pi * e, s = std::sin(half_turn);
        const double sum = std::fabs(s) < 1e-12 ? windows * std::cos(half_turn * windows) / std::cos(half_turn)
                                                : std::sin(half_turn * windows) / s;
        const std::complex<double> mean_turn = std::polar(sum / windows, half_turn * (windows - 1.0));
        double m[3][3] = {}, v[3] = {};
        std::vector<std::array<double, 3>> rows;
        for (std::size_t d = 0; d < power.size(); ++d) {
            const auto below = transform(static_cast<double>(d) - e), above = transform(static_cast<double>(d) + e);
            const std::complex<double> cross = mean_turn * below * std::conj(above);
            const std::array<double, 3> row{std::norm(below) + std::norm(above), cross.real(), -cross.imag()};
            rows.push_back(row);
            const double weight = weights[d];
            for (int r = 0; r < 3; ++r) {
                v[r] += weight * row[r] * power[d];
                for (int c = 0; c < 3; ++c) m[r][c] += weight * row[r] * row[c];
            }
        }
        // Cramer's rule; a singular system (no cross term to speak of) is
        // solved for a alone.
        const auto det = [](const double (&a)[3][3]) {
            return a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1]) -
                   a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0]) + a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]);
        };
        const double whole = det(m);
        std::array<double, 3> x{};
        if (!(std::fabs(whole) > 1e-9 * std::fabs(m[0][0] * m[1][1] * m[2][2]))) {
            // The images coincide (a constant, or an alternation at the
            // Nyquist frequency): only their sum is seen, read as a sine at
            // the phase that needs the least amplitude, z = 2a.
            double mm = 0, mv = 0;
            for (std::size_t d = 0; d < power.size(); ++d) {
                const double weight = weights[d], row = rows[d][0] + 2.0 * rows[d][1];
                mm += weight * row * row;
                mv += weight * row * power[d];
            }
            x = {mv / mm, 2.0 * mv / mm, 0.0};
        } else {
            for (int c = 0; c < 3; ++c) {
                double replaced[3][3];
                for (int r = 0; r < 3; ++r)
                    for (int q = 0; q < 3; ++q) replaced[r][q] = q == c ? v[r] : m[r][q];
                x[static_cast<std::size_t>(c)] = det(replaced) / whole;
            }
        }
        double misfit = 0;
        for (std::size_t d = 0; d < power.size(); ++d) {
            const double model = x[0] * rows[d][0] + x[1] * rows[d][1] + x[2] * rows[d][2];
            misfit += (model - power[d]) * (model - power[d]) * weights[d];
        }
        return {misfit, 10.0 * std::log10(4.0 * std::max(x[0], 1e-300))};
    };
    // The sine lies within a bin beyond the maximum, and anywhere between
    // it and the end: where the images overlap, the wider the window's main
    // lobe, the further in they put the maximum.
    const double from = 0.0, to = distance + 1.0;
    const int kSteps = 100 * (static_cast<int>(distance) + 1);
    double best = from, best_misfit = fit(from).first;
    for (int i = 1; i <= kSteps; ++i) {
        const double e = from + (to - from) * i / kSteps;
        const double misfit = fit(e).first;
        if (misfit < best_misfit) best = e, best_misfit = misfit;
    }
    // Golden-section search around the best grid point.
    const double step = (to - from) / kSteps;
    double a = std::max(0.0, best - step), b = best + step;
    const double g = (std::sqrt(5.0) - 1.0) / 2.0;
    for (int i = 0; i < 60; ++i) {
        const double c = b - g * (b - a), d = a + g * (b - a);
        if (fit(c).first < fit(d).first)
            b = d;
        else
            a = c;
    }
    const double e = 0.5 * (a + b);
    const double offset = low ? e - distance : distance - e;
    return {offset, fit(e).second};
}

}  // namespace

// The widest main lobe (half width, bins) near an end that RefineAtEdge fits.
constexpr std::size_t kEdgeLobe = 24;

std::vector<Peak> FindPeaks(const std::vector<double>& levels_db, double sample_rate, std::uint32_t size,
                            const PeakRules& rules) {
    std::vector<Peak> peaks;
    if (levels_db.size() < 3 || rules.max_count == 0) return peaks;
    const std::size_t last = levels_db.size() - 1;  // the Nyquist bin
    const double n = size;
    const double m = rules.window_length ? static_cast<double>(rules.window_length) : n;
    const auto lobe = static_cast<std::size_t>(std::ceil(MainLobeHalfWidth(rules.window) * n / m));
    const auto length = static_cast<std::size_t>(m);
    const std::vector<double> scales = PowerScales(rules.window, length, size);

    // The local maxima: bins above the bins on either side, the spectrum
    // mirrored at 0 Hz and at the Nyquist frequency. A plateau's maximum is
    // its first bin; a flat spectrum's is bin 0.
    std::vector<std::size_t> maxima;
    for (std::size_t k = 0, end = 0; k <= last; k = end + 1) {
        const double l = levels_db[k];
        for (end = k; end < last && levels_db[end + 1] == l;) ++end;
        if (k == 0 && end == last) {
            maxima.push_back(k);
            break;
        }
        // Beyond an end lies the plateau's own image, then the bin beside its
        // other end.
        const double before = levels_db[k ? k - 1 : end + 1];
        const double after = levels_db[end < last ? end + 1 : k - 1];
        if (before < l && after < l) maxima.push_back(k);
    }
    if (maxima.empty()) return peaks;
    // The strongest maximum is a peak whatever it stands over: a spectrum
    // with any maximum above the threshold lists one.
    const std::size_t strongest = *std::max_element(maxima.begin(), maxima.end(), [&](std::size_t a, std::size_t b) {
        return levels_db[a] < levels_db[b];
    });
    const std::vector<double> prominences = Prominences(levels_db);

    std::vector<Peak> candidates;
    for (const std::size_t k : maxima) {
        const double l = levels_db[k];
        if (k != strongest && !(prominences[k] >= rules.min_prominence)) continue;

        // Near either end the images overlap. A lobe wider than a few dozen
        // bins is that of a stretch of a few samples, whose spectrum has no
        // shape to fit: its maximum at an end is taken as it is.
        const std::size_t from_end = std::min(k, last - k);
        std::pair<double, double> refined{0.0, l};
        if (from_end <= lobe && lobe <= kEdgeLobe)
            refined = RefineAtEdge(levels_db, scales, k, rules, length, size, lobe);
        else if (from_end > 0)
            refined = Refine(levels_db, scales, k, rules.window, length, size);
        const auto [offset, level] = refined;
        if (level >= rules.threshold) candidates.push_back({(static_cast<double>(k) + offset) * sample_rate / n, level, k});
    }
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const Peak& x, const Peak& y) { return x.level > y.level; });
    // A maximum inside a stronger peak's main lobe, or less than 6 dB over the
    // level that peak leaks to it through the window's side lobes (their
    // envelope: the highest response within a bin either side), is part of
    // that peak. Side lobes show as maxima of their own where zero padding
    // samples them finely.
    const double centre = WindowResponse(rules.window, length, 0.0);
    const auto leaks = [&](const Peak& weaker, const Peak& stronger) {
        const double d = static_cast<double>(weaker.bin) - stronger.frequency * n / sample_rate;
        if (std::fabs(d) <= static_cast<double>(lobe)) return true;
        double envelope = 0.0;
        for (int i = -4; i <= 4; ++i)
            envelope = std::max(envelope, WindowResponse(rules.window, length, (d + i / 4.0) / n));
        return weaker.level < stronger.level + 20.0 * std::log10(envelope / centre) + 6.0;
    };
    for (const Peak& p : candidates) {
        if (peaks.size() == rules.max_count) break;
        if (std::none_of(peaks.begin(), peaks.end(), [&](const Peak& q) { return leaks(p, q); })) peaks.push_back(p);
    }
    return peaks;
}

}  // namespace spectrum
