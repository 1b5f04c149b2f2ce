#include "spectrogram.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <stdexcept>
#include <vector>

#include "output_file.h"
#include "spectrogram_columns.h"
#include "spectrogram_draw.h"

namespace spectrum {
namespace {

std::string Format(const char* format, double a, double b = 0) {
    char buffer[96];
    std::snprintf(buffer, sizeof buffer, format, a, b);
    return buffer;
}

// The frequencies shown: those asked for within 0 to the Nyquist frequency,
// or all of them. Throws when the settings leave nothing to show.
void CheckSettings(const SpectrogramSettings& s, double& f_lo, double& f_hi) {
    const std::uint32_t n = s.size;
    if (n < 4 || (n & (n - 1)) || !(s.sample_rate > 0) || s.channels == 0)
        throw std::runtime_error("spectrogram: the transform size must be a power of two of at least 4");
    const double nyquist = s.sample_rate / 2;
    f_lo = 0;
    f_hi = nyquist;
    if (s.freq_lo != 0 || s.freq_hi != 0) {
        f_lo = std::max(0.0, s.freq_lo);
        f_hi = std::min(nyquist, s.freq_hi);
    }
    if (s.log_frequency && !(f_lo > 0)) f_lo = s.sample_rate / n;
    if (!(f_hi > f_lo))
        throw std::runtime_error(Format("spectrogram: no frequencies between %g and %g Hz", s.freq_lo, s.freq_hi));
    if ((s.db_lo != 0 || s.db_hi != 0) && !(s.db_hi > s.db_lo))
        throw std::runtime_error(Format("spectrogram: empty level range %g to %g dB", s.db_lo, s.db_hi));
}

// The line under the title: the window, its length and bins, the time each
// column averages and the channels.
std::string Note(const SpectrogramSettings& s, double frames) {
    const std::uint32_t n = s.size;
    const std::size_t width = s.columns ? s.columns : kColumns;
    const double column_s = frames / s.sample_rate / static_cast<double>(width);
    std::string note = std::string(WindowName(s.window)) + " window of " + std::to_string(n) + " points" +
                       Format(" (%.1f ms, %.4g Hz bins), ", 1000.0 * n / s.sample_rate, s.sample_rate / n) +
                       (s.hop == 0 || s.hop == n / 2 ? std::string("half overlapping")
                                                     : "one every " + std::to_string(s.hop) + " samples");
    // Columns of one window or more: say how much time each one averages.
    if (frames >= static_cast<double>(width * (n / 2)))
        note += column_s >= 1 ? Format(", %.3g s per column", column_s)
                              : Format(", %.3g ms per column", column_s * 1000);
    if (s.separate && s.channels > 1)
        note += ", channels apart";
    else if (s.channel >= 0)
        note += ", channel " + std::to_string(s.channel + 1);
    else if (s.channels > 1)
        note += ", channels mixed";
    return note;
}

}  // namespace

std::string ParseImageSize(const std::string& text, std::size_t& columns, std::size_t& rows) {
    unsigned long w = 0, h = 0;
    char x = 0, extra = 0;
    if (std::sscanf(text.c_str(), "%5lu%c%5lu%c", &w, &x, &h, &extra) != 3 || x != 'x' || text[0] < '0' ||
        text[0] > '9' || text.find_first_not_of("0123456789x") != std::string::npos)
        return "must be WxH in pixels, e.g. 1200x560, not '" + text + "'";
    if (w < 200 || w > 8000 || h < 100 || h > 4000)
        return "must be 200 to 8000 pixels wide and 100 to 4000 high, not '" + text + "'";
    columns = w;
    rows = h;
    return "";
}

std::size_t FillingHop(const SpectrogramSettings& s) {
    const std::size_t half = s.size / 2;
    if (s.frames <= 0) return half;
    const auto per_column = static_cast<std::uint64_t>(s.frames) / (s.columns ? s.columns : kColumns);
    std::size_t hop = 1;
    while (hop * 2 <= per_column && hop * 2 <= half) hop *= 2;
    return std::min(hop, half);
}

std::uint32_t DefaultSpectrogramSize(double sample_rate, std::uint32_t largest) {
    const double exponent = std::round(std::log2(std::max(1.0, 0.032 * sample_rate)));
    const double size = std::clamp(std::exp2(exponent), 64.0, 65536.0);
    return std::max<std::uint32_t>(64, std::min(static_cast<std::uint32_t>(size), largest));
}

void WriteSpectrogram(const SpectrogramSettings& settings, const FrameSource& source) {
    SpectrogramSettings s = settings;
    s.hop = FillingHop(settings);
    double f_lo = 0, f_hi = 0;
    CheckSettings(s, f_lo, f_hi);
    // The output is opened first, so that a path that cannot be written fails
    // before the source is read; it appears only once the image is complete.
    OutputFile file(s.output);

    const std::vector<SourceColumns> channels = CollectChannelColumns(s, source, f_lo, f_hi);
    const SourceColumns& columns = channels.front();
    std::vector<std::vector<float>> images;
    std::vector<std::string> labels;
    for (const SourceColumns& c : channels) {
        images.push_back(ImageDb(c, s.size));
        if (channels.size() > 1) labels.push_back("channel " + std::to_string(labels.size() + 1));
    }

    // Levels: the range asked for, or 120 dB below the strongest pixel of
    // all panels rounded up to 10 dB, one scale for all.
    View view{s.start_seconds, s.start_seconds + columns.frames / s.sample_rate, f_lo, f_hi, s.db_lo, s.db_hi,
              s.log_frequency, static_cast<int>(columns.width), static_cast<int>(columns.columns.Height())};
    if (s.db_lo == 0 && s.db_hi == 0) ChooseImageLevels(view, images);
    const std::string error = DrawPng(file.Stream(), images, view, s.title, Note(s, columns.frames), labels);
    if (!error.empty()) file.Fail(error);
    file.Commit();
}

}  // namespace spectrum
