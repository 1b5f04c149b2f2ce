/*
 * Builds the parts that the SVG plots share, as text appended to one growing string.
 * ChooseFrequencies and ChooseLevels have to fill an SvgAxes first, because X and Y divide by the
 * ranges they set. SvgGrid and CurvePoints then turn Hz and dB into page units through X and Y,
 * and PathData writes the resulting points as a path. BeginSvg opens the document and leaves the
 * svg element open, so grid, curve and axis titles go after it and the closing tag is left to the
 * caller.
 */
#include "svg_frame.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <stdexcept>

#include "ticks.h"
#include "utf8.h"

namespace spectrum {

// Formats twice: once to measure, once to write into the string itself. A format that yields
// nothing, or fails, leaves `out` as it was. No argument may point into `out`, since the resize
// can move its buffer.
void Append(std::string& out, const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list again;
    // The measuring call uses up `args`, so the writing call needs its own copy.
    va_copy(again, args);
    const int n = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    if (n > 0) {
        const std::size_t at = out.size();
        // One byte more than the text, for the terminating null that vsnprintf writes; the last
        // resize cuts it off again.
        out.resize(at + static_cast<std::size_t>(n) + 1);
        std::vsnprintf(out.data() + at, static_cast<std::size_t>(n) + 1, format, again);
        out.resize(at + static_cast<std::size_t>(n));
    }
    va_end(again);
}

// Working byte by byte is possible because ValidUtf8 has run first: the bytes of a multi-byte
// character are all 0x80 or above and pass through unchanged. Tabs and line breaks are dropped
// with the other control characters. An apostrophe is kept, so an attribute value has to stand in
// double quotes.
std::string EscapeXml(const std::string& text) {
    std::string out;
    for (const char ch : ValidUtf8(text)) {
        // Where char is signed, bytes from 0x80 up would be negative and fail the test against
        // 0x20.
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            default:
                if (c >= 0x20 && c != 0x7F) out += ch;
        }
    }
    return out;
}

// `f` must be above 0. It is not clamped: a frequency outside the axis lands outside the plot
// area. From 20 to 20000 Hz, 200 Hz lies one decade of three along: 78 + 854 / 3 = 362.67.
double SvgAxes::X(double f) const { return kSvgLeft + (std::log10(f) - log_lo) / (log_hi - log_lo) * kSvgPlotW; }

double SvgAxes::Y(double db) const {
    // SVG's y grows downwards, so t is 0 at db_top and 1 at db_bottom. From 0 to -120 dB, a level
    // of -30 gives t = 0.25 and y = 78 + 0.25 * 418 = 182.5. The clamp also brings -infinity to
    // the foot.
    const double t = (db_top - std::clamp(db, db_bottom, db_top)) / (db_top - db_bottom);
    return kSvgTop + t * kSvgPlotH;
}

// `lowest` must be above 0 for its logarithm to be finite. A range needs both ends: with freq_hi
// left at 0, the upper limit becomes 0 and the call throws.
void ChooseFrequencies(SvgAxes& a, double lowest, double highest, double freq_lo, double freq_hi) {
    a.f_lo = lowest;
    a.f_hi = highest;
    if (freq_lo != 0 || freq_hi != 0) {
        // A logarithmic axis starts at the first bin above 0 Hz at the lowest.
        a.f_lo = std::max(freq_lo, lowest);
        a.f_hi = std::min(freq_hi, highest);
        // Tested after clipping, so 30000 to 40000 Hz on an axis ending at 24000 is refused as
        // well. The negated form also catches NaN, and the message quotes the limits as they were
        // asked for.
        if (!(a.f_hi > a.f_lo)) {
            char what[96];
            std::snprintf(what, sizeof what, "plot: no frequencies between %g and %g Hz", freq_lo, freq_hi);
            throw std::invalid_argument(what);
        }
    }
    a.log_lo = std::log10(a.f_lo);
    a.log_hi = std::log10(a.f_hi);
}

void ChooseLevels(SvgAxes& a, double db_lo, double db_hi, double lo, double hi, double headroom, double silence) {
    if (db_lo != 0 || db_hi != 0) {
        if (!(db_hi > db_lo)) {
            char what[96];
            std::snprintf(what, sizeof what, "plot: empty level range %g to %g dB", db_lo, db_hi);
            throw std::invalid_argument(what);
        }
        // A range that was asked for is used as it is, without rounding to 10 dB.
        a.db_top = db_hi;
        a.db_bottom = db_lo;
        return;
    }
    // Digital silence: the usual range of a signal, with its floor at the foot.
    if (hi <= silence) {
        a.db_top = 0;
        a.db_bottom = -120;
        return;
    }
    // With hi = -18.4 and 5 dB of headroom, -13.4 rounds up to a top of -10.
    a.db_top = std::ceil((hi + headroom) / 10) * 10;
    // With that top and lo = -103, the distance of 93 dB rounds up to 100, so the bottom is -110.
    // A `lo` of -infinity ends at the 140 dB limit; levels below the bottom are drawn at the foot
    // by Y.
    const double span = std::clamp(std::ceil((a.db_top - lo) / 10) * 10, 60.0, 140.0);
    a.db_bottom = a.db_top - span;
}

namespace {

// "k" for thousands where the labels would run long: on axes reaching 10 kHz,
// and at whole thousands on a logarithmic axis.
std::string FrequencyLabel(double f, double step, bool kilo) {
    // The step is divided along with the value, so that TickLabel picks decimals for the shortened
    // number: 1500 at a step of 500 becomes "1.5k".
    return kilo && f >= 1000 ? TickLabel(f / 1000, step / 1000) + "k" : TickLabel(f, step);
}

}  // namespace

void SvgGrid(std::string& svg, const SvgAxes& a) {
    svg += "<g class=\"grid\">\n";
    auto vertical = [&](double f, const char* kind, const std::string& label) {
        const double x = a.X(f);
        Append(svg, "<line x1=\"%.2f\" y1=\"%.2f\" x2=\"%.2f\" y2=\"%.2f\" class=\"%s\"/>\n", x, kSvgTop, x,
               kSvgTop + kSvgPlotH, kind);
        if (!label.empty())
            Append(svg, "<text x=\"%.2f\" y=\"%.2f\" class=\"xtick\">%s</text>\n", x, kSvgTop + kSvgPlotH + 18,
                   label.c_str());
    };
    // 0.7 is a ratio of about 5 between the two ends.
    if (a.log_hi - a.log_lo >= 0.7) {
        // Over a decade or so: a line at every 1..9 times a power of ten,
        // labels at 1, 2 and 5.
        for (int e = static_cast<int>(std::floor(a.log_lo)); std::pow(10.0, e) <= a.f_hi; ++e) {
            const double decade = std::pow(10.0, e);
            for (int m = 1; m <= 9; ++m) {
                const double f = m * decade;
                // The first decade usually starts below the axis, so its early multiples are
                // skipped. The 0.1% of slack keeps a line that falls on an end of the axis despite
                // rounding.
                if (f < a.f_lo * 0.999 || f > a.f_hi * 1.001) continue;
                const bool major = m == 1 || m == 2 || m == 5;
                vertical(f, m == 1 ? "decade" : major ? "major" : "minor",
                         major ? FrequencyLabel(f, decade, true) : std::string());
            }
        }
    } else {
        // A narrow range: evenly stepped lines, each labelled.
        const double step = NiceStep(a.f_hi - a.f_lo, 8);
        for (const double f : Ticks(a.f_lo, a.f_hi, step))
            vertical(f, "major", FrequencyLabel(f, step, a.f_hi >= 10000));
    }
    // A span of 120 dB gives 120 / 7 = 17.1, raised to a step of 20.
    const double step = NiceStep(a.db_top - a.db_bottom, 7);
    for (const double db : Ticks(a.db_bottom, a.db_top, step)) {
        const double y = a.Y(db);
        Append(svg, "<line x1=\"%.2f\" y1=\"%.2f\" x2=\"%.2f\" y2=\"%.2f\" class=\"major\"/>\n", kSvgLeft, y,
               kSvgLeft + kSvgPlotW, y);
        Append(svg, "<text x=\"%.2f\" y=\"%.2f\" class=\"ytick\">%s</text>\n", kSvgLeft - 8, y + 4,
               TickLabel(db, step).c_str());
    }
    svg += "</g>\n";
}

std::vector<std::pair<double, double>> CurvePoints(const SvgAxes& a, const std::vector<double>& levels,
                                                   double bin_hz) {
    std::vector<std::pair<double, double>> points;
    // Bin 0 is left out whatever the range, as 0 Hz has no logarithm.
    const std::size_t first = std::max<std::size_t>(1, static_cast<std::size_t>(std::floor(a.f_lo / bin_hz)));
    // One past the last bin drawn. With bins 10 Hz apart and an axis from 25 to 42 Hz, bins 2 to 5
    // are taken, 20 to 50 Hz.
    const std::size_t last = std::min(levels.size(), static_cast<std::size_t>(std::ceil(a.f_hi / bin_hz)) + 1);
    long column = -1;
    for (std::size_t k = first; k < last; ++k) {
        const double x = a.X(static_cast<double>(k) * bin_hz);
        const double y = a.Y(levels[k]);
        // Columns are half a unit wide. X rises with k, so comparing with the latest column is
        // enough.
        const long c = std::lround(std::floor(x * 2));
        if (c == column && !points.empty()) {
            // The smaller y is the louder level. The point keeps the x of the first bin in its
            // column.
            points.back().second = std::min(points.back().second, y);
        } else {
            points.emplace_back(x, y);
            column = c;
        }
    }
    return points;
}

// No points give an empty string.
std::string PathData(const std::vector<std::pair<double, double>>& points) {
    std::string line;
    for (std::size_t i = 0; i < points.size(); ++i)
        Append(line, "%s%.2f,%.2f", i ? " L" : "M", points[i].first, points[i].second);
    return line;
}

// `style` and `defs` are inserted as they are and must already be valid; the title and subtitle
// are escaped here.
std::string BeginSvg(const std::string& style, const std::string& defs, const std::string& title,
                     const std::string& subtitle) {
    std::string svg;
    // The viewBox sets the drawing's own units; width and height of 100% let
    // it fill the browser window at any size.
    Append(svg,
           "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"100%%\" height=\"100%%\" "
           "viewBox=\"0 0 %g %g\">\n",
           kSvgWidth, kSvgHeight);
    svg +=
        "<style>\n"
        "text { font-family: system-ui, -apple-system, 'Segoe UI', 'DejaVu Sans', sans-serif;"
        " fill: #334155; font-size: 12px; }\n"
        ".title { font-size: 18px; font-weight: 600; fill: #0f172a; }\n"
        ".subtitle { font-size: 13px; fill: #64748b; }\n"
        ".axis { font-size: 13px; fill: #475569; }\n"
        ".xtick { text-anchor: middle; } .ytick { text-anchor: end; }\n"
        ".grid line { stroke-width: 1; }\n"
        ".decade { stroke: #cbd5e1; } .major { stroke: #e2e8f0; } .minor { stroke: #f1f5f9; }\n";
    // Placed after the common rules, so that a rule of equal specificity in `style` overrides
    // them.
    svg += style;
    svg += "</style>\n<defs>\n";
    svg += defs;
    Append(svg, "<clipPath id=\"plot\"><rect x=\"%g\" y=\"%g\" width=\"%g\" height=\"%g\"/></clipPath>\n",
           kSvgLeft, kSvgTop, kSvgPlotW, kSvgPlotH);
    svg += "</defs>\n";
    // Later elements paint over earlier ones: the page has to come before the plot area, and both
    // before grid and curve.
    Append(svg, "<rect width=\"%g\" height=\"%g\" fill=\"#f8fafc\"/>\n", kSvgWidth, kSvgHeight);
    Append(svg, "<rect x=\"%g\" y=\"%g\" width=\"%g\" height=\"%g\" fill=\"#fff\" stroke=\"#94a3b8\"/>\n",
           kSvgLeft, kSvgTop, kSvgPlotW, kSvgPlotH);
    Append(svg, "<text x=\"%g\" y=\"32\" class=\"title\">", kSvgLeft);
    svg += EscapeXml(title) + "</text>\n";
    Append(svg, "<text x=\"%g\" y=\"54\" class=\"subtitle\">", kSvgLeft);
    svg += EscapeXml(subtitle) + "</text>\n";
    return svg;
}

// The translation comes first, so the level title turns about its own anchor, halfway up the plot
// area, and reads upwards.
void AxisTitles(std::string& svg, const std::string& frequency, const std::string& level) {
    Append(svg, "<text x=\"%g\" y=\"%g\" class=\"axis\" text-anchor=\"middle\">%s</text>\n",
           kSvgLeft + kSvgPlotW / 2, kSvgHeight - 18, frequency.c_str());
    Append(svg,
           "<text transform=\"translate(24 %g) rotate(-90)\" class=\"axis\" "
           "text-anchor=\"middle\">%s</text>\n",
           kSvgTop + kSvgPlotH / 2, level.c_str());
}

}  // namespace spectrum
