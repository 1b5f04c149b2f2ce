/*
 * Turns a spectrum's bin levels into fractional-octave bands or a smoothed curve, and writes bands
 * as JSON, CSV or text. Both calculations go from dB to power, add or average there, and return to
 * dB with a floor. The bands split a bin's power at their edges, while the smoothing takes whole
 * bins. No state outlives a call, and the writers keep the order of the list they get.
 */
#include "bands.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

#include "analysis.h"
#include "json_number.h"

namespace spectrum {
namespace {

constexpr double kFloorDb = SpectrumAverage::kFloorDb;

// The exponent of G of band x's midband frequency.
double MidbandExponent(long x, int b) {
    // An odd b has a midband at 1000 Hz, an even b a band edge there. For b = 3, x = -10 gives
    // -10/3, which Base10 turns into 100 Hz; for b = 6, x = 0 gives 1/12, about 1059.25 Hz.
    return b % 2 ? static_cast<double>(x) / b : (2.0 * static_cast<double>(x) + 1) / (2.0 * b);
}

double Base10(double exponent) { return 1000.0 * std::pow(10.0, 0.3 * exponent); }

}  // namespace

std::vector<Band> FractionalOctaveBands(const std::vector<double>& levels_db, double sample_rate,
                                        std::uint32_t size, int fraction, double enbw) {
    std::vector<Band> bands;
    // The negated comparison also turns away a NaN rate.
    if (levels_db.empty() || fraction <= 0 || !(sample_rate > 0) || size == 0) return bands;
    const double bin = sample_rate / size;
    const double nyquist = sample_rate / 2;
    // Half a band's width as an exponent of G. At 48000 Hz, size 4800 and fraction 3 the bin is 10
    // Hz and the search below settles on x = -20, since the band before it ends at 8.91 Hz and
    // this one at 11.22 Hz.
    const double half = 1.0 / (2.0 * fraction);
    // The band whose midband lies nearest the first bin, less a few for the
    // rounding of the exponent; then up to the first whose upper edge is above.
    long x = static_cast<long>(std::floor(std::log10(bin / 1000.0) / 0.3 * fraction)) - 3;
    while (Base10(MidbandExponent(x, fraction) + half) <= bin) ++x;
    std::vector<double> power(levels_db.size());
    for (std::size_t k = 0; k < levels_db.size(); ++k) power[k] = std::pow(10.0, levels_db[k] / 10);
    const auto last = static_cast<double>(levels_db.size() - 1);
    for (;; ++x) {
        const double e = MidbandExponent(x, fraction);
        const double lower = Base10(e - half);
        if (lower >= nyquist) break;
        const double upper = Base10(e + half);
        double sum = 0;
        // The range is a bin wider than needed at either end, against rounding; a bin outside the
        // band has no width inside and adds nothing.
        const auto k0 = static_cast<std::size_t>(std::max(0.0, std::floor(lower / bin - 0.5)));
        const auto k1 = static_cast<std::size_t>(std::min(last, std::ceil(upper / bin + 0.5)));
        for (std::size_t k = k0; k <= k1; ++k) {
            // Clipping leaves the first and last bins half as wide, so the share is of hi - lo,
            // not of bin. With 10 Hz bins, a band from 8.91 to 11.22 Hz gets about 0.23 of bin 1.
            const double lo = std::max(0.0, (static_cast<double>(k) - 0.5) * bin);
            const double hi = std::min(nyquist, (static_cast<double>(k) + 0.5) * bin);
            const double inside = std::min(hi, upper) - std::max(lo, lower);
            if (inside > 0 && hi > lo) sum += power[k] * inside / (hi - lo);
        }
        const double level = sum > 0 ? 10 * std::log10(sum / enbw) : kFloorDb;
        bands.push_back({Base10(e), lower, upper, std::max(kFloorDb, level)});
    }
    return bands;
}

std::vector<double> SmoothFractionalOctave(const std::vector<double>& levels_db, int fraction) {
    const std::size_t n = levels_db.size();
    if (fraction <= 0 || n < 3) return levels_db;
    // Sums of power over any run of bins by a tree of partial sums: each a
    // sum of positive numbers, so a quiet bin beside a loud tone is not lost
    // to cancellation as it would be in the difference of running sums.
    std::vector<double> tree(2 * n, 0.0);
    for (std::size_t k = 0; k < n; ++k) tree[n + k] = std::pow(10.0, levels_db[k] / 10);
    // Runs downwards because a node needs both its children summed first.
    for (std::size_t i = n - 1; i > 0; --i) tree[i] = tree[2 * i] + tree[2 * i + 1];
    const auto sum = [&](std::size_t lo, std::size_t hi) {  // bins [lo, hi)
        double total = 0;
        // With n = 5, bins [1, 4) start as nodes 6 and 9: tree[8] is taken, then one level up
        // tree[3], which holds bins 1 and 2.
        for (lo += n, hi += n; lo < hi; lo /= 2, hi /= 2) {
            if (lo & 1) total += tree[lo++];
            if (hi & 1) total += tree[--hi];
        }
        return total;
    };
    const double factor = std::pow(2.0, 1.0 / (2.0 * fraction));
    std::vector<double> out(n);
    out[0] = levels_db[0];
    for (std::size_t k = 1; k < n; ++k) {
        const double kd = static_cast<double>(k);
        // For fraction 3 the factor is about 1.122, so k = 10 averages bins 9 to 11. Near the top
        // hi stops at the last bin and the mean is over fewer bins.
        const auto lo = std::min(k, static_cast<std::size_t>(std::ceil(kd / factor)));
        const auto hi = std::clamp(static_cast<std::size_t>(std::floor(kd * factor)), k, n - 1);
        const double mean = sum(std::max<std::size_t>(1, lo), hi + 1) / static_cast<double>(hi + 1 - std::max<std::size_t>(1, lo));
        out[k] = mean > 0 ? std::max(kFloorDb, 10 * std::log10(mean)) : kFloorDb;
    }
    return out;
}

std::string BandsJson(const std::vector<Band>& bands) {
    std::string out = "  \"bands\": [";
    for (std::size_t i = 0; i < bands.size(); ++i) {
        out += i ? ",\n    {\"centre\": " : "\n    {\"centre\": ";
        AppendNumber(out, bands[i].centre);
        out += ", \"lower\": ";
        AppendNumber(out, bands[i].lower);
        out += ", \"upper\": ";
        AppendNumber(out, bands[i].upper);
        out += ", \"level\": ";
        AppendNumber(out, bands[i].level);
        out += '}';
    }
    out += bands.empty() ? "],\n" : "\n  ],\n";
    return out;
}

std::string BandsCsv(const std::vector<Band>& bands) {
    std::string out = "centre_hz,lower_hz,upper_hz,level_db\n";
    for (const Band& b : bands) {
        for (const double v : {b.centre, b.lower, b.upper}) {
            AppendNumber(out, v);
            out += ',';
        }
        AppendNumber(out, b.level);
        out += '\n';
    }
    return out;
}

void PrintBands(std::FILE* out, const std::vector<Band>& bands, std::string_view unit) {
    // A two-letter unit fills the heading's 10 columns; the copy also gives fprintf a terminated
    // string.
    const std::string u = unit == "dB FS" ? "dB" : std::string(unit);
    std::fprintf(out, "bands     %12s %10s\n", "centre", "level");
    for (const Band& b : bands) std::fprintf(out, "          %9.2f Hz %7.1f %s\n", b.centre, b.level, u.c_str());
}

}  // namespace spectrum
