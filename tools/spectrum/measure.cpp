/*
 * Splits the power of a mean spectrum between DC, a tone, its harmonics and the rest, and derives
 * the tone's distortion and noise figures from the sums. Measure works on linear power, since
 * levels in dB cannot be added, and gives each bin at most one owner before it sums the band by
 * owner. The other two functions format finished measurements as JSON or report lines. Measure
 * leaves the channel at -1, so a caller with several channels has to set it before formatting.
 */
#include "measure.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

#include "json_number.h"

namespace spectrum {
namespace {

// Which lobe a bin lies in: the first that claims it.
enum Owner : unsigned char { kNone, kDc, kFundamental, kHarmonic };

double Db(double ratio) { return 10.0 * std::log10(ratio); }

}  // namespace

// Needs at least one level, as the last bin is taken as bins - 1, and a sample rate and transform
// size above 0, which end up as divisors.
Measurement Measure(const std::vector<double>& levels_db, const Peak& tone, const MeasureSettings& s) {
    const std::size_t length = s.window_length ? s.window_length : s.size;
    const double bin_hz = s.sample_rate / s.size;
    const double nyquist = s.sample_rate / 2;
    const double enbw = EquivalentNoiseBandwidth(s.window, length, s.size);
    // The main lobe's half width, in bins, widens as the window shortens.
    const double half = MainLobeHalfWidth(s.window) * static_cast<double>(s.size) / static_cast<double>(length);
    const std::size_t bins = levels_db.size();

    std::vector<double> power(bins);
    // Levels at or below the floor count as no power at all, so that many such bins do not add up
    // to noise.
    for (std::size_t k = 0; k < bins; ++k)
        power[k] = levels_db[k] <= SpectrumAverage::kFloorDb ? 0.0 : std::pow(10.0, levels_db[k] / 10.0);

    std::vector<Owner> owner(bins, kNone);
    // The bins within `half` of `centre` (in bins) not yet claimed; their
    // power over the equivalent noise bandwidth.
    const auto claim = [&](double centre, Owner who) {
        // Only bins whose centres lie in the lobe count: centre 100.3 and half 2 give bins 99 to
        // 102. The limits keep a lobe at either end of the spectrum inside the arrays.
        const double lo = std::max(0.0, std::ceil(centre - half));
        const double hi = std::min(static_cast<double>(bins - 1), std::floor(centre + half));
        double sum = 0;
        for (double k = lo; k <= hi; ++k) {
            const auto i = static_cast<std::size_t>(k);
            // Where lobes overlap, a bin stays with the earlier claim, so no power is counted
            // twice.
            if (owner[i] != kNone) continue;
            owner[i] = who;
            sum += power[i];
        }
        // A window spreads a tone over several bins, whose sum is too high by this bandwidth.
        return sum / enbw;
    };
    // Claimed first, so that leakage from DC is not taken for the tone; the power returned is not
    // needed.
    claim(0.0, kDc);
    const double fundamental = claim(tone.frequency / bin_hz, kFundamental);
    double harmonics = 0;
    for (int h = 2; h <= 10; ++h) {
        const double f = h * tone.frequency;
        // At 48 kHz a 5 kHz tone has harmonics 2 to 4 here; the fifth, at 25 kHz, lies past the
        // Nyquist frequency, and so do those after it.
        if (f >= nyquist) break;
        harmonics += claim(f / bin_hz, kHarmonic);
    }

    const double band_lo = std::min(s.band_lo, nyquist), band_hi = std::min(s.band_hi, nyquist);
    double all = 0, noise = 0;
    std::size_t noise_bins = 0, band_bins = 0;
    for (std::size_t k = 0; k < bins; ++k) {
        const double f = static_cast<double>(k) * bin_hz;
        if (f < band_lo || f > band_hi) continue;
        ++band_bins;
        // DC and the fundamental go into neither sum, the harmonics only into this one.
        if (owner[k] == kNone || owner[k] == kHarmonic) all += power[k];
        if (owner[k] == kNone) {
            noise += power[k];
            ++noise_bins;
        }
    }
    all /= enbw;
    noise /= enbw;

    Measurement m;
    m.frequency = tone.frequency;
    m.level = tone.level;
    // Harmonics were summed as power, so the amplitude ratio is the root: a power ratio of 0.0001
    // is 1 % or -40 dB.
    m.thd_percent = 100.0 * std::sqrt(harmonics / fundamental);
    m.thd_db = Db(harmonics / fundamental);
    m.thd_n_db = Db(all / fundamental);
    m.sinad_db = -m.thd_n_db;
    // The noise under the lobes taken out is that of the bins around them:
    // the noise of the band is the density of the free bins over all of it.
    m.snr_db = Db(fundamental * static_cast<double>(noise_bins) / (noise * static_cast<double>(band_bins)));
    // SINAD referred to full scale: the fundamental's power (1 for a
    // full-scale sine) taken as 1.
    m.enob = (m.sinad_db - Db(fundamental) - 1.76) / 6.02;
    // Free bins only, both in the power and in the width, so the lobes taken out do not dilute the
    // density.
    m.noise_density_db_per_hz = Db(noise / (static_cast<double>(noise_bins) * bin_hz));
    return m;
}

std::string MeasurementsJson(const std::vector<Measurement>& measurements) {
    std::string out = "  \"measurements\": [";
    for (std::size_t i = 0; i < measurements.size(); ++i) {
        const Measurement& m = measurements[i];
        out += i ? ",\n    {\"channel\": " : "\n    {\"channel\": ";
        // Channels count from 1 in the output; null stands for the mean of all.
        out += m.channel >= 0 ? std::to_string(m.channel + 1) : "null";
        out += ", \"fundamental\": {\"frequency\": ";
        AppendNumber(out, m.frequency);
        out += ", \"level\": ";
        AppendNumber(out, m.level);
        out += "}";
        for (const auto& [name, value] :
             {std::pair{"thd_percent", m.thd_percent}, std::pair{"thd_db", m.thd_db},
              std::pair{"thd_n_db", m.thd_n_db}, std::pair{"sinad_db", m.sinad_db}, std::pair{"snr_db", m.snr_db},
              std::pair{"enob", m.enob}, std::pair{"noise_density_db_per_hz", m.noise_density_db_per_hz}}) {
            out += ", \"";
            out += name;
            out += "\": ";
            AppendNumber(out, value);
        }
        out += '}';
    }
    out += measurements.empty() ? "],\n" : "\n  ],\n";
    return out;
}

void PrintMeasurements(std::FILE* out, const std::vector<Measurement>& measurements) {
    if (measurements.empty()) std::fprintf(out, "measure   (no tone stands out)\n");
    for (const Measurement& m : measurements) {
        // Several: one for each channel, named.
        if (measurements.size() > 1 && m.channel >= 0)
            std::fprintf(out, "measure   channel %d: fundamental %.2f Hz at %.2f dBFS\n", m.channel + 1, m.frequency,
                         m.level);
        else
            std::fprintf(out, "measure   fundamental %.2f Hz at %.2f dBFS\n", m.frequency, m.level);
        std::fprintf(out, "          THD %.4f %% (%.2f dB), THD+N %.2f dB\n", m.thd_percent, m.thd_db, m.thd_n_db);
        std::fprintf(out, "          SINAD %.2f dB, SNR %.2f dB, ENOB %.2f bits\n", m.sinad_db, m.snr_db, m.enob);
        std::fprintf(out, "          noise floor %.2f dBFS/Hz\n", m.noise_density_db_per_hz);
    }
}

}  // namespace spectrum
