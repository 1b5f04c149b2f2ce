#include "analysis.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "wavefft.h"

namespace spectrum {
namespace {

double SampleValue(const std::uint8_t* p, unsigned bits) {
    switch (bits) {
        case 8:
            return (static_cast<int>(p[0]) - 128) / 128.0;
        case 16:
            return static_cast<std::int16_t>(static_cast<std::uint16_t>(p[0] | p[1] << 8)) /
                   32768.0;
        case 24: {
            // The three bytes into the top of a 32-bit word, then an arithmetic
            // shift back down extends the sign.
            const auto word = static_cast<std::uint32_t>(p[0]) << 8 |
                              static_cast<std::uint32_t>(p[1]) << 16 |
                              static_cast<std::uint32_t>(p[2]) << 24;
            return (static_cast<std::int32_t>(word) >> 8) / 8388608.0;
        }
        default: {
            const auto word = static_cast<std::uint32_t>(p[0]) |
                              static_cast<std::uint32_t>(p[1]) << 8 |
                              static_cast<std::uint32_t>(p[2]) << 16 |
                              static_cast<std::uint32_t>(p[3]) << 24;
            return static_cast<std::int32_t>(word) / 2147483648.0;
        }
    }
}

// Below this a bin counts as silent; keeps log10 finite.
constexpr double kFloorDb = -300.0;

}  // namespace

void AppendFrames(std::span<const std::uint8_t> bytes, const PcmLayout& layout, int channel,
                  std::vector<double>& out) {
    const unsigned step = layout.BytesPerSample();
    const unsigned frame = layout.BytesPerFrame();
    for (std::size_t at = 0; at + frame <= bytes.size(); at += frame) {
        const std::uint8_t* p = bytes.data() + at;
        if (channel >= 0) {
            out.push_back(SampleValue(p + static_cast<std::size_t>(channel) * step, layout.bits));
            continue;
        }
        double sum = 0.0;
        for (unsigned c = 0; c < layout.channels; ++c) sum += SampleValue(p + std::size_t{c} * step, layout.bits);
        out.push_back(sum / layout.channels);
    }
}

SpectrumAverage::SpectrumAverage(std::uint32_t size)
    : size_(size), window_(size), re_(size), im_(size), power_(size / 2 + 1, 0.0) {
    // The periodic Hann window: its half-overlapping copies add up to a constant.
    for (std::uint32_t t = 0; t < size; ++t)
        window_[t] = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * t / size);
}

void SpectrumAverage::AddWindow(const double* samples) {
    for (std::uint32_t t = 0; t < size_; ++t) re_[t] = samples[t] * window_[t];
    // Magnitudes do not depend on the sign of the exponent, so the library's
    // forward direction (positive exponent) serves as it is.
    FftDouble(size_, 0, re_.data(), nullptr, re_.data(), im_.data());
    for (std::uint32_t k = 0; k <= size_ / 2; ++k) power_[k] += re_[k] * re_[k] + im_[k] * im_[k];
    ++windows_;
}

void SpectrumAverage::Push(std::span<const double> samples) {
    pending_.insert(pending_.end(), samples.begin(), samples.end());
    std::size_t start = 0;
    for (; start + size_ <= pending_.size(); start += Hop()) AddWindow(pending_.data() + start);
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(start));
}

void SpectrumAverage::Finish() {
    if (windows_ == 0 && !pending_.empty()) {
        pending_.resize(size_, 0.0);
        AddWindow(pending_.data());
    }
    pending_.clear();
}

std::vector<double> SpectrumAverage::LevelsDb() const {
    // A sine of amplitude A gives |X| = A * sum(window) / 2 at its bin, and the
    // periodic Hann window sums to N / 2: scale by (4 / N)^2 for 0 dB at A = 1.
    const double scale = 16.0 / (static_cast<double>(size_) * size_);
    std::vector<double> levels(power_.size());
    for (std::size_t k = 0; k < power_.size(); ++k) {
        const double p = windows_ ? power_[k] / static_cast<double>(windows_) * scale : 0.0;
        levels[k] = p > 0.0 ? std::max(kFloorDb, 10.0 * std::log10(p)) : kFloorDb;
    }
    return levels;
}

std::vector<Peak> FindPeaks(const std::vector<double>& levels_db, double sample_rate,
                            std::uint32_t size, std::size_t max_count) {
    const std::size_t last = levels_db.size() - 1;  // the Nyquist bin
    std::vector<double> sorted(levels_db.begin() + 1, levels_db.end());
    const auto middle = sorted.begin() + static_cast<std::ptrdiff_t>(sorted.size() / 2);
    std::nth_element(sorted.begin(), middle, sorted.end());
    const double median = *middle;
    const double strongest = *std::max_element(levels_db.begin() + 1, levels_db.end());
    // A peak stands 20 dB over the median, the noise floor of a spectrum of a
    // few tones: the bins of noise in one window scatter up to some 13 dB over
    // it. And it is within 120 dB of the strongest, which drops the rounding
    // noise of pure tones in files without noise.
    const double threshold = std::max(median + 20.0, strongest - 120.0);

    std::vector<std::size_t> maxima;
    for (std::size_t k = 2; k + 1 < last; ++k) {
        const double l = levels_db[k];
        if (l > levels_db[k - 1] && l >= levels_db[k + 1] && l >= threshold) maxima.push_back(k);
    }
    std::stable_sort(maxima.begin(), maxima.end(),
                     [&](std::size_t a, std::size_t b) { return levels_db[a] > levels_db[b]; });

    std::vector<Peak> peaks;
    const double bin_hz = sample_rate / size;
    for (std::size_t k : maxima) {
        if (peaks.size() == max_count) break;
        // A maximum in the main lobe of a stronger peak (two bins either side)
        // or not clearly above its side lobes is that peak's leakage. The Hann
        // window's side lobes start 31.5 dB down at 2.5 bins and fall by 18 dB
        // an octave; 6 dB over that envelope counts as a tone of its own.
        const bool leakage = std::any_of(peaks.begin(), peaks.end(), [&](const Peak& p) {
            const double d = std::fabs(static_cast<double>(k) - static_cast<double>(p.bin));
            return d < 3 || levels_db[k] < p.level - 31.5 - 60.0 * std::log10(d / 2.5) + 6.0;
        });
        if (leakage) continue;
        const double a = levels_db[k - 1], b = levels_db[k], c = levels_db[k + 1];
        const double denom = a - 2.0 * b + c;
        double offset = denom < 0.0 ? 0.5 * (a - c) / denom : 0.0;
        offset = std::clamp(offset, -0.5, 0.5);
        peaks.push_back({(static_cast<double>(k) + offset) * bin_hz,
                         b - 0.25 * (a - c) * offset, k});
    }
    return peaks;
}

}  // namespace spectrum
