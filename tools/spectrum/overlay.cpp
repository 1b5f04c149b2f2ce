/*
 * Draws the mean spectra of several inputs as one SVG document, either as levels or as differences
 * from a reference curve. RenderOverlaySvg first has Check throw on anything that cannot be drawn,
 * so the later steps index and divide without testing again. Drawn then makes the values to plot,
 * ChooseAxes fits the axes to them, and grid, curves, legend and axis titles are appended to one
 * string in painting order. A curve is known throughout by its index in the list, which ties its
 * values, stroke and legend entry together.
 */
#include "overlay.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <stdexcept>

#include "analysis.h"
#include "svg_frame.h"
#include "utf8.h"

namespace spectrum {
namespace {

// The Okabe-Ito qualitative palette without its yellow, which hardly shows on
// white: colours that stay apart for the common kinds of colour blindness.
// Beyond them the colours come round again with a dash pattern each time.
constexpr std::array<const char*, 7> kColours{"#0072B2", "#D55E00", "#009E73", "#CC79A7",
                                              "#E69F00", "#56B4E9", "#000000"};
constexpr std::array<const char*, 4> kDashes{"", "7 3", "2 2", "9 3 2 3"};

// The stroke attributes of curve i.
std::string Stroke(std::size_t i) {
    std::string s = std::string("stroke=\"") + kColours[i % kColours.size()] + "\"";
    // The dash moves on once per full round of the 7 colours: curve 9 gets colour 2 with dash 1,
    // "7 3". The 28 pairs repeat from curve 28 on.
    const char* dash = kDashes[i / kColours.size() % kDashes.size()];
    if (*dash) s += std::string(" stroke-dasharray=\"") + dash + "\"";
    return s;
}

[[noreturn]] void Refuse(const std::string& what) { throw std::invalid_argument("overlay: " + ValidUtf8(what)); }

void Check(const Overlay& o) {
    if (o.curves.empty()) Refuse("no spectra to draw");
    if (o.size < 2) Refuse("a transform size of " + std::to_string(o.size) + " has no bins to draw");
    // Bins run from 0 Hz to half the sample rate, both included: a size of 8 has 5.
    const std::size_t bins = o.size / 2 + 1;
    for (const OverlayCurve& c : o.curves) {
        // Written as a negated comparison so that NaN is refused along with zero and negative
        // rates.
        if (!(c.sample_rate > 0) || !std::isfinite(c.sample_rate)) Refuse(c.name + ": no sample rate");
        if (c.levels_db.size() != bins)
            Refuse(c.name + ": " + std::to_string(c.levels_db.size()) + " levels, not the " + std::to_string(bins) +
                   " bins of a transform of " + std::to_string(o.size));
    }
    if (o.reference < -1 || o.reference >= static_cast<int>(o.curves.size()))
        Refuse("no spectrum " + std::to_string(o.reference) + " to draw the others against");
    if (o.reference < 0) return;
    const OverlayCurve& ref = o.curves[static_cast<std::size_t>(o.reference)];
    // Bin k lies at k * rate / size, and the size is shared, so equal rates are what make bin k
    // the same frequency in both curves. The comparison is exact.
    for (const OverlayCurve& c : o.curves)
        if (c.sample_rate != ref.sample_rate) {
            char rates[96];
            std::snprintf(rates, sizeof rates, " (%g Hz) against the reference, ", c.sample_rate);
            char ref_rate[48];
            std::snprintf(ref_rate, sizeof ref_rate, " (%g Hz)", ref.sample_rate);
            Refuse("cannot draw " + c.name + rates + ref.name + ref_rate +
                   ": a difference needs the same frequencies in both");
        }
}

// What is drawn of each curve: its levels, or their differences from the
// reference's, bin by bin. Two bins at the floor differ by 0 dB.
std::vector<std::vector<double>> Drawn(const Overlay& o) {
    // The reference is read from the overlay, not from these copies, so its own turn through the
    // loop cannot spoil it for later curves; it comes out as 0 dB in every bin.
    std::vector<std::vector<double>> drawn;
    for (const OverlayCurve& c : o.curves) {
        drawn.push_back(c.levels_db);
        if (o.reference < 0) continue;
        const std::vector<double>& ref = o.curves[static_cast<std::size_t>(o.reference)].levels_db;
        for (std::size_t k = 0; k < ref.size(); ++k) drawn.back()[k] -= ref[k];
    }
    return drawn;
}

SvgAxes ChooseAxes(const Overlay& o, const std::vector<std::vector<double>>& drawn) {
    SvgAxes a;
    double lowest = INFINITY, highest = 0;
    for (const OverlayCurve& c : o.curves) {
        // With a size of 4096 and rates of 44100 and 48000 Hz, the lowest first bin is 10.77 Hz
        // and the highest Nyquist frequency 24000 Hz.
        lowest = std::min(lowest, c.sample_rate / o.size);
        highest = std::max(highest, c.sample_rate / 2);
    }
    // Must come before the level search below, which looks only at bins inside the chosen
    // frequency range.
    ChooseFrequencies(a, lowest, highest, o.freq_lo, o.freq_hi);
    double hi = -INFINITY, lo = INFINITY;
    for (std::size_t i = 0; i < drawn.size(); ++i) {
        const double bin_hz = o.curves[i].sample_rate / o.size;
        for (std::size_t k = 1; k < drawn[i].size(); ++k) {
            const double f = static_cast<double>(k) * bin_hz;
            // The 0.1 % margin keeps a bin lying right on an end of the range from being lost to
            // rounding.
            if (f < a.f_lo * 0.999 || f > a.f_hi * 1.001) continue;
            hi = std::max(hi, drawn[i][k]);
            lo = std::min(lo, drawn[i][k]);
        }
    }
    if (!(hi >= lo)) hi = lo = 0;  // no bin in the range
    // A dB range that was asked for takes this path for differences too, and so bypasses the 100
    // dB limit below.
    if (o.reference < 0 || o.db_lo != 0 || o.db_hi != 0) {
        // Headroom above the strongest bin for the legend.
        ChooseLevels(a, o.db_lo, o.db_hi, std::min(lo, 0.0), hi, 10, SpectrumAverage::kFloorDb);
        return a;
    }
    // Differences: at least +-10 dB about 0, in steps of 5 dB with 5 to
    // spare; one side at the floor (+-300 dB) would flatten the rest, so
    // they are shown to 100 dB at the most.
    hi = std::clamp(hi, 0.0, 100.0);
    lo = std::clamp(lo, -100.0, 0.0);
    // Differences from -3 to 12 dB give an axis from -10 to 20. As both ends were clamped to
    // include 0, the zero line is on the axis even when all differences have one sign.
    a.db_top = std::max(10.0, std::ceil(hi / 5) * 5 + 5);
    a.db_bottom = std::min(-10.0, std::floor(lo / 5) * 5 - 5);
    return a;
}

// Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx), so a two-byte letter counts
// once. The text must be valid UTF-8.
std::size_t CodePoints(const std::string& s) {
    return static_cast<std::size_t>(std::count_if(s.begin(), s.end(), [](char c) { return (c & 0xC0) != 0x80; }));
}

// The legend in the top right corner of the plot area, in columns from the
// right as rows run out, a sample of each curve's line beside its name.
void Legend(std::string& svg, const Overlay& o) {
    constexpr double kRow = 18, kLine = 24, kPad = 8, kCharW = 7;
    std::vector<std::string> names;
    std::size_t longest = 0;
    for (std::size_t i = 0; i < o.curves.size(); ++i) {
        std::string name = ValidUtf8(o.curves[i].name);
        if (static_cast<int>(i) == o.reference) name += " (reference)";
        longest = std::max(longest, CodePoints(name));
        // Escaped only after measuring, since "&" becomes five characters in the markup but shows
        // as one.
        names.push_back(EscapeXml(name));
    }
    const auto fit = static_cast<std::size_t>((kSvgPlotH - 2 * kPad) / kRow);
    const std::size_t rows = std::min(names.size(), fit);
    // Division rounded up: 10 names in 4 rows need 3 columns. Check has refused an empty list,
    // which would make rows 0.
    const std::size_t columns = (names.size() + rows - 1) / rows;
    // The width is estimated at 7 units a character, 108 for a longest name of 10, and capped so
    // that the columns together are no wider than the plot.
    const double column_w =
        std::min(kLine + 6 + kCharW * static_cast<double>(longest) + kPad, kSvgPlotW / static_cast<double>(columns));
    const double w = column_w * static_cast<double>(columns) + kPad, h = kRow * static_cast<double>(rows) + kPad;
    const double left = kSvgLeft + kSvgPlotW - 6 - w, top = kSvgTop + 6;
    svg += "<g class=\"legend\">\n";
    Append(svg, "<rect x=\"%.2f\" y=\"%.2f\" width=\"%.2f\" height=\"%.2f\"/>\n", left, top, w, h);
    for (std::size_t i = 0; i < names.size(); ++i) {
        // Entries run down a column before starting the next to its right: with 4 rows, entry 6 is
        // in column 1, row 2.
        const double x = left + kPad + column_w * static_cast<double>(i / rows);
        const double y = top + kPad / 2 + kRow * (static_cast<double>(i % rows) + 0.5);
        Append(svg, "<g class=\"entry\"><line x1=\"%.2f\" y1=\"%.2f\" x2=\"%.2f\" y2=\"%.2f\" %s/>", x, y, x + kLine,
               y, Stroke(i).c_str());
        Append(svg, "<text x=\"%.2f\" y=\"%.2f\">%s</text></g>\n", x + kLine + 6, y + 4, names[i].c_str());
    }
    svg += "</g>\n";
}

std::string FrequencyTitle(const Overlay& o) {
    std::string axis = "frequency (Hz), ";
    if (!o.window.empty()) axis += EscapeXml(o.window) + " window, ";
    const auto [least, most] = std::minmax_element(
        o.curves.begin(), o.curves.end(),
        [](const OverlayCurve& x, const OverlayCurve& y) { return x.sample_rate < y.sample_rate; });
    // Bin spacing follows the sample rate, so mixed rates are given as a range, such as "bins of
    // 10.77 to 11.72 Hz".
    if (least->sample_rate == most->sample_rate)
        Append(axis, "bins of %.4g Hz", least->sample_rate / o.size);
    else
        Append(axis, "bins of %.4g to %.4g Hz", least->sample_rate / o.size, most->sample_rate / o.size);
    return axis;
}

std::string LevelTitle(const Overlay& o) {
    if (o.reference >= 0)
        return "level difference (dB re " + EscapeXml(o.curves[static_cast<std::size_t>(o.reference)].name) + ")";
    return "level (" + (o.unit.empty() || o.unit == "dB FS" ? std::string("dB full scale") : EscapeXml(o.unit)) +
           ")";
}

}  // namespace

std::string RenderOverlaySvg(const Overlay& o) {
    Check(o);
    const std::vector<std::vector<double>> drawn = Drawn(o);
    const SvgAxes a = ChooseAxes(o, drawn);
    std::string svg = BeginSvg(
        ".curve { fill: none; stroke-width: 1.4; stroke-linejoin: round; }\n"
        ".zero { stroke: #64748b; stroke-width: 1; }\n"
        ".legend rect { fill: #fff; fill-opacity: 0.85; stroke: #cbd5e1; }\n"
        ".legend line { stroke-width: 2; }\n",
        "", o.title, o.subtitle);
    SvgGrid(svg, a);
    // The reference's own curve lies on this line; drawn before the curves, it stays beneath them.
    if (o.reference >= 0)
        Append(svg, "<line class=\"zero\" x1=\"%.2f\" y1=\"%.2f\" x2=\"%.2f\" y2=\"%.2f\"/>\n", kSvgLeft, a.Y(0),
               kSvgLeft + kSvgPlotW, a.Y(0));
    svg += "<g class=\"curves\" clip-path=\"url(#plot)\">\n";
    for (std::size_t i = 0; i < drawn.size(); ++i) {
        const auto points = CurvePoints(a, drawn[i], o.curves[i].sample_rate / o.size);
        // A curve without points is left out of the plot but keeps its legend entry, and the
        // others keep their colours, as Stroke goes by index.
        if (points.empty()) continue;
        Append(svg, "<path class=\"curve\" %s d=\"%s\"/>\n", Stroke(i).c_str(), PathData(points).c_str());
    }
    svg += "</g>\n";
    // Added after the curves because SVG paints in document order, which puts the legend on top.
    Legend(svg, o);
    AxisTitles(svg, FrequencyTitle(o), LevelTitle(o));
    svg += "</svg>\n";
    return svg;
}

}  // namespace spectrum
