/*
 * Draws a series of spectra side by side as one PNG, frequency upwards and one labelled column for
 * each spectrum. LtsaView checks the data and settles the axes, LtsaImage turns the levels into
 * pixels for that view, and DrawLtsaPng runs the two in that order before drawing. LtsaImage makes
 * no checks of its own and relies on those of LtsaView.
 */
#include "ltsa.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <stdexcept>

#include "spectrogram_columns.h"
#include "utf8.h"

namespace spectrum {
namespace {

[[noreturn]] void Refuse(const std::string& what) { throw std::invalid_argument("ltsa: " + ValidUtf8(what)); }

std::string Hz(double f) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%g", f);
    return buffer;
}

}  // namespace

View LtsaView(const Ltsa& l) {
    if (l.columns.empty()) Refuse("no spectra to draw");
    // Written as a negated comparison so that NaN is refused too; the second test stops infinity.
    if (!(l.sample_rate > 0) || !std::isfinite(l.sample_rate)) Refuse("no sample rate");
    if (l.size < 4) Refuse("a transform size of " + std::to_string(l.size) + " has too few bins to draw");
    const std::size_t bins = l.size / 2 + 1;
    for (const LtsaColumn& c : l.columns)
        if (c.levels_db.size() != bins)
            Refuse(c.label + ": " + std::to_string(c.levels_db.size()) + " levels, not the " + std::to_string(bins) +
                   " bins of a transform of " + std::to_string(l.size));
    View v{};
    v.t0 = 0;
    // The horizontal axis counts columns, each one unit wide, rather than seconds.
    v.t1 = static_cast<double>(l.columns.size());
    const double nyquist = l.sample_rate / 2;
    v.f_lo = 0;
    v.f_hi = nyquist;
    if (l.freq_lo != 0 || l.freq_hi != 0) {
        v.f_lo = std::max(0.0, l.freq_lo);
        v.f_hi = std::min(nyquist, l.freq_hi);
    }
    // A logarithmic axis cannot start at 0 Hz, so it starts at the first bin: 48000 / 4096 gives
    // about 11.72 Hz. The emptiness test has to follow, since this can raise the lower end past
    // the upper.
    if (l.log_frequency && !(v.f_lo > 0)) v.f_lo = l.sample_rate / l.size;
    if (!(v.f_hi > v.f_lo)) Refuse("no frequencies between " + Hz(l.freq_lo) + " and " + Hz(l.freq_hi) + " Hz");
    // Two zeros pass as no range given; DrawLtsaPng then picks the levels from the image.
    if ((l.db_lo != 0 || l.db_hi != 0) && !(l.db_hi > l.db_lo))
        Refuse("empty level range " + Hz(l.db_lo) + " to " + Hz(l.db_hi) + " dB");
    v.db_lo = l.db_lo;
    v.db_hi = l.db_hi;
    v.log_frequency = l.log_frequency;
    v.width = l.width > 0 ? l.width : static_cast<int>(kColumns);
    v.height = l.height > 0 ? l.height : static_cast<int>(kRows);
    for (const LtsaColumn& c : l.columns) v.column_labels.push_back(c.label);
    v.time_title = l.axis;
    return v;
}

std::vector<float> LtsaImage(const Ltsa& l, const View& v) {
    const auto width = static_cast<std::size_t>(v.width), height = static_cast<std::size_t>(v.height);
    const std::size_t bins = l.size / 2 + 1, n = l.columns.size();
    // Each column's power reduced to the rows once; the pixel columns then
    // take the mean of the columns they cover.
    const RowMap rows(l.sample_rate / l.size, bins, v.f_lo, v.f_hi, v.log_frequency, height);
    std::vector<float> reduced(n * height);
    std::vector<double> power(bins);
    for (std::size_t c = 0; c < n; ++c) {
        const std::vector<double>& db = l.columns[c].levels_db;
        // Means are taken over power, not decibels: 0 dB and -20 dB average to 0.505, about -3 dB,
        // not -10 dB.
        for (std::size_t k = 0; k < bins; ++k) power[k] = std::pow(10.0, db[k] / 10);
        rows.Reduce(power.data(), 1.0, &reduced[c * height]);
    }
    std::vector<float> image(width * height);
    for (std::size_t x = 0; x < width; ++x) {
        // With 10 columns on 4 pixels, the pixels cover columns 0-1, 2-4, 5-6 and 7-9. With fewer
        // columns than pixels the range could be empty, so at least one column is taken and
        // columns repeat.
        const std::size_t first = x * n / width, last = std::max(first + 1, (x + 1) * n / width);
        for (std::size_t r = 0; r < height; ++r) {
            double sum = 0;
            for (std::size_t c = first; c < last; ++c) sum += reduced[c * height + r];
            const double mean = sum / static_cast<double>(last - first);
            // The lower limit keeps zero power at -300 dB instead of minus infinity. Pixels are
            // stored column by column.
            image[x * height + r] = static_cast<float>(10 * std::log10(std::max(mean, 1e-30)));
        }
    }
    return image;
}

std::string DrawLtsaPng(std::FILE* file, const Ltsa& l) {
    View v = LtsaView(l);
    std::vector<std::vector<float>> images{LtsaImage(l, v)};
    if (v.db_lo == 0 && v.db_hi == 0) ChooseImageLevels(v, images);
    return DrawPng(file, images, v, l.title, l.note, {});
}

}  // namespace spectrum
