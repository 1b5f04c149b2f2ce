#include "svg.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <stdexcept>

#include "ticks.h"
#include "utf8.h"

namespace spectrum {
namespace {

constexpr double kWidth = 960, kHeight = 560;
constexpr double kLeft = 78, kRight = 28, kTop = 78, kBottom = 64;
constexpr double kPlotW = kWidth - kLeft - kRight, kPlotH = kHeight - kTop - kBottom;

void Append(std::string& out, const char* format, ...) __attribute__((format(printf, 2, 3)));
void Append(std::string& out, const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    const int n = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    if (n > 0) {
        const std::size_t at = out.size();
        out.resize(at + static_cast<std::size_t>(n) + 1);
        std::vsnprintf(out.data() + at, static_cast<std::size_t>(n) + 1, format, again);
        out.resize(at + static_cast<std::size_t>(n));
    }
    va_end(again);
}

// Text for character data and attribute values: the markup characters escaped,
// control characters dropped and bytes that are not UTF-8 replaced by U+FFFD,
// so that any file name gives well-formed XML.
std::string Escape(const std::string& text) {
    std::string out;
    for (const char ch : ValidUtf8(text)) {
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

// "k" for thousands where the labels would run long: on axes reaching 10 kHz,
// and at whole thousands on a logarithmic axis.
std::string FrequencyLabel(double f, double step, bool kilo) {
    return kilo && f >= 1000 ? TickLabel(f / 1000, step / 1000) + "k" : TickLabel(f, step);
}

struct Axes {
    double f_lo, f_hi;      // Hz shown
    double log_lo, log_hi;  // their log10
    double db_top, db_bottom;
    double X(double f) const { return kLeft + (std::log10(f) - log_lo) / (log_hi - log_lo) * kPlotW; }
    double Y(double db) const {
        const double t = (db_top - std::clamp(db, db_bottom, db_top)) / (db_top - db_bottom);
        return kTop + t * kPlotH;
    }
    bool Shows(const Peak& p) const {
        return p.frequency >= f_lo && p.frequency <= f_hi && p.level >= db_bottom;
    }
};

Axes ChooseAxes(const Plot& plot) {
    Axes a;
    const double bin_hz = plot.sample_rate / plot.size, nyquist = plot.sample_rate / 2;
    a.f_lo = bin_hz;
    a.f_hi = nyquist;
    if (plot.freq_lo != 0 || plot.freq_hi != 0) {
        // A logarithmic axis starts at the first bin above 0 Hz at the lowest.
        a.f_lo = std::max(plot.freq_lo, bin_hz);
        a.f_hi = std::min(plot.freq_hi, nyquist);
        if (!(a.f_hi > a.f_lo)) {
            char what[96];
            std::snprintf(what, sizeof what, "plot: no frequencies between %g and %g Hz", plot.freq_lo,
                          plot.freq_hi);
            throw std::runtime_error(what);
        }
    }
    a.log_lo = std::log10(a.f_lo);
    a.log_hi = std::log10(a.f_hi);
    if (plot.db_lo != 0 || plot.db_hi != 0) {
        if (!(plot.db_hi > plot.db_lo)) {
            char what[96];
            std::snprintf(what, sizeof what, "plot: empty level range %g to %g dB", plot.db_lo, plot.db_hi);
            throw std::runtime_error(what);
        }
        a.db_top = plot.db_hi;
        a.db_bottom = plot.db_lo;
        return a;
    }
    double hi = -300, lo = 0;
    for (std::size_t k = 1; k < plot.levels_db.size(); ++k) {
        const double f = static_cast<double>(k) * bin_hz;
        if (f < a.f_lo * 0.999 || f > a.f_hi * 1.001) continue;
        hi = std::max(hi, plot.levels_db[k]);
        lo = std::min(lo, plot.levels_db[k]);
    }
    // The bands hold the power of many bins: their bars stay inside too.
    for (const Band& b : plot.bands)
        if (b.upper > a.f_lo && b.lower < a.f_hi) hi = std::max(hi, b.level);
    // Digital silence: the usual range of a signal, with its floor at the foot.
    if (hi <= SpectrumAverage::kFloorDb) {
        a.db_top = 0;
        a.db_bottom = -120;
        return a;
    }
    // Headroom above the strongest bin for the peak labels; a range of 60 to
    // 140 dB below, reaching down to the floor when that is within it.
    a.db_top = std::ceil((hi + 14) / 10) * 10;
    const double span = std::clamp(std::ceil((a.db_top - lo) / 10) * 10, 60.0, 140.0);
    a.db_bottom = a.db_top - span;
    return a;
}

void Grid(std::string& svg, const Axes& a) {
    svg += "<g class=\"grid\">\n";
    auto vertical = [&](double f, const char* kind, const std::string& label) {
        const double x = a.X(f);
        Append(svg, "<line x1=\"%.2f\" y1=\"%.2f\" x2=\"%.2f\" y2=\"%.2f\" class=\"%s\"/>\n", x, kTop, x,
               kTop + kPlotH, kind);
        if (!label.empty())
            Append(svg, "<text x=\"%.2f\" y=\"%.2f\" class=\"xtick\">%s</text>\n", x, kTop + kPlotH + 18,
                   label.c_str());
    };
    if (a.log_hi - a.log_lo >= 0.7) {
        // Over a decade or so: a line at every 1..9 times a power of ten,
        // labels at 1, 2 and 5.
        for (int e = static_cast<int>(std::floor(a.log_lo)); std::pow(10.0, e) <= a.f_hi; ++e) {
            const double decade = std::pow(10.0, e);
            for (int m = 1; m <= 9; ++m) {
                const double f = m * decade;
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
    const double step = NiceStep(a.db_top - a.db_bottom, 7);
    for (const double db : Ticks(a.db_bottom, a.db_top, step)) {
        const double y = a.Y(db);
        Append(svg, "<line x1=\"%.2f\" y1=\"%.2f\" x2=\"%.2f\" y2=\"%.2f\" class=\"major\"/>\n", kLeft, y,
               kLeft + kPlotW, y);
        Append(svg, "<text x=\"%.2f\" y=\"%.2f\" class=\"ytick\">%s</text>\n", kLeft - 8, y + 4,
               TickLabel(db, step).c_str());
    }
    svg += "</g>\n";
}

// The bands as bars from the bottom of the plot up to their levels.
void BandBars(std::string& svg, const Plot& plot, const Axes& a) {
    const double base = kTop + kPlotH;
    for (const Band& b : plot.bands) {
        const double lo = std::max(b.lower, a.f_lo), hi = std::min(b.upper, a.f_hi);
        if (hi <= lo) continue;
        const double x0 = a.X(lo), x1 = a.X(hi), y = a.Y(b.level);
        Append(svg, "<rect class=\"band\" x=\"%.2f\" y=\"%.2f\" width=\"%.2f\" height=\"%.2f\" "
               "fill=\"#9ab\" fill-opacity=\"0.45\" stroke=\"#678\" stroke-width=\"0.5\"/>\n",
               x0, y, x1 - x0, base - y);
    }
}

void Curve(std::string& svg, const Plot& plot, const Axes& a) {
    // One point per half pixel: the loudest bin that falls there, so that the
    // dense upper octaves keep their peaks and the file stays small. The bins
    // just outside the range carry the line to the plot's edges.
    std::vector<std::pair<double, double>> points;
    const double bin_hz = plot.sample_rate / plot.size;
    const std::size_t first = std::max<std::size_t>(1, static_cast<std::size_t>(std::floor(a.f_lo / bin_hz)));
    const std::size_t last = std::min(plot.levels_db.size(), static_cast<std::size_t>(std::ceil(a.f_hi / bin_hz)) + 1);
    long column = -1;
    for (std::size_t k = first; k < last; ++k) {
        const double x = a.X(static_cast<double>(k) * bin_hz);
        const double y = a.Y(plot.levels_db[k]);
        const long c = std::lround(std::floor(x * 2));
        if (c == column && !points.empty()) {
            points.back().second = std::min(points.back().second, y);
        } else {
            points.emplace_back(x, y);
            column = c;
        }
    }
    if (points.empty()) return;
    std::string line;
    for (std::size_t i = 0; i < points.size(); ++i)
        Append(line, "%s%.2f,%.2f", i ? " L" : "M", points[i].first, points[i].second);
    const double base = kTop + kPlotH;
    Append(svg, "<path class=\"area\" d=\"%s L%.2f,%.2f L%.2f,%.2fZ\"/>\n", line.c_str(),
           points.back().first, base, points.front().first, base);
    Append(svg, "<path class=\"line\" d=\"%s\"/>\n", line.c_str());
}

void Peaks(std::string& svg, const Plot& plot, const Axes& a) {
    constexpr double kLabelW = 76, kLabelH = 28, kGap = 9;
    // Peaks, strongest first, gather into clusters: one within a label's width
    // of a stronger peak's mark joins that peak's cluster. Each cluster gets one
    // label, right above its strongest mark (beside it, where the top edge
    // leaves no room above), so labels never need leaders; the others in it get
    // a smaller mark. A label that would meet an earlier one (near an edge,
    // where labels are kept inside the plot) takes the nearest free row above,
    // or else below.
    struct Label {
        double x, y;  // the strongest mark
        const Peak* peak;
        double left, top;
    };
    std::vector<Label> labels;
    std::string marks;
    for (const Peak& p : plot.peaks) {
        if (!a.Shows(p)) continue;
        const double x = a.X(p.frequency), y = a.Y(p.level);
        const bool joined = std::any_of(labels.begin(), labels.end(),
                                        [&](const Label& l) { return std::fabs(l.x - x) < kLabelW; });
        Append(marks, "<circle cx=\"%.2f\" cy=\"%.2f\" r=\"%s\"/>\n", x, y, joined ? "2.5" : "4.5");
        if (!joined) labels.push_back({x, y, &p, 0, 0});
    }
    const double top_row = kTop + 2, bottom_row = kTop + kPlotH - 2 - kLabelH;
    svg += "<g class=\"peaks\">\n";
    for (std::size_t i = 0; i < labels.size(); ++i) {
        Label& l = labels[i];
        l.left = std::clamp(l.x - kLabelW / 2, kLeft + 2, kLeft + kPlotW - 2 - kLabelW);
        double top = l.y - kGap - kLabelH;
        if (top < top_row) {
            top = std::max(top_row, l.y - kLabelH / 2);
            l.left = l.x + kGap + kLabelW <= kLeft + kPlotW - 2 ? l.x + kGap : l.x - kGap - kLabelW;
        }
        auto free = [&](double t) {
            for (std::size_t j = 0; j < i; ++j)
                if (std::fabs(labels[j].left - l.left) < kLabelW && std::fabs(labels[j].top - t) < kLabelH)
                    return false;
            return true;
        };
        // Rows alternately further up and further down, inside the plot.
        l.top = top;
        for (std::size_t k = 1; !free(l.top) && k <= 2 * i + 2; ++k) {
            const std::size_t rows = (k + 1) / 2;
            const double step = static_cast<double>(rows) * (kLabelH + 2);
            const double t = k % 2 ? top - step : top + step;
            if (t >= top_row && t <= bottom_row) l.top = t;
        }
        char freq[32];
        std::snprintf(freq, sizeof freq, l.peak->frequency >= 999.95 ? "%.0f Hz" : "%.1f Hz", l.peak->frequency);
        const double cx = l.left + kLabelW / 2;
        Append(svg,
               "<text x=\"%.2f\" y=\"%.2f\"><tspan class=\"pf\">%s</tspan>"
               "<tspan class=\"pl\" x=\"%.2f\" dy=\"14\">%.1f dB</tspan></text>\n",
               cx, l.top + 12, freq, cx, l.peak->level);
    }
    svg += marks;
    svg += "</g>\n";
}

}  // namespace

std::string RenderSvg(const Plot& plot) {
    const Axes a = ChooseAxes(plot);
    std::string svg;
    // The viewBox sets the drawing's own units; width and height of 100% let
    // it fill the browser window at any size.
    Append(svg,
           "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"100%%\" height=\"100%%\" "
           "viewBox=\"0 0 %g %g\">\n",
           kWidth, kHeight);
    svg +=
        "<style>\n"
        "text { font-family: system-ui, -apple-system, 'Segoe UI', 'DejaVu Sans', sans-serif;"
        " fill: #334155; font-size: 12px; }\n"
        ".title { font-size: 18px; font-weight: 600; fill: #0f172a; }\n"
        ".subtitle { font-size: 13px; fill: #64748b; }\n"
        ".axis { font-size: 13px; fill: #475569; }\n"
        ".xtick { text-anchor: middle; } .ytick { text-anchor: end; }\n"
        ".grid line { stroke-width: 1; }\n"
        ".decade { stroke: #cbd5e1; } .major { stroke: #e2e8f0; } .minor { stroke: #f1f5f9; }\n"
        ".area { fill: url(#fill); stroke: none; }\n"
        ".line { fill: none; stroke: #2563eb; stroke-width: 1.4; stroke-linejoin: round; }\n"
        ".peaks circle { fill: #dc2626; stroke: #fff; stroke-width: 1.5; }\n"
        ".peaks text { text-anchor: middle; paint-order: stroke; stroke: #fff;"
        " stroke-width: 3px; stroke-linejoin: round; }\n"
        ".pf { font-weight: 600; fill: #991b1b; } .pl { fill: #b91c1c; font-size: 11px; }\n"
        "</style>\n"
        "<defs>\n"
        "<linearGradient id=\"fill\" x1=\"0\" y1=\"0\" x2=\"0\" y2=\"1\">"
        "<stop offset=\"0\" stop-color=\"#3b82f6\" stop-opacity=\"0.35\"/>"
        "<stop offset=\"1\" stop-color=\"#3b82f6\" stop-opacity=\"0.03\"/></linearGradient>\n";
    Append(svg, "<clipPath id=\"plot\"><rect x=\"%g\" y=\"%g\" width=\"%g\" height=\"%g\"/></clipPath>\n",
           kLeft, kTop, kPlotW, kPlotH);
    svg += "</defs>\n";
    Append(svg, "<rect width=\"%g\" height=\"%g\" fill=\"#f8fafc\"/>\n", kWidth, kHeight);
    Append(svg, "<rect x=\"%g\" y=\"%g\" width=\"%g\" height=\"%g\" fill=\"#fff\" stroke=\"#94a3b8\"/>\n",
           kLeft, kTop, kPlotW, kPlotH);
    Append(svg, "<text x=\"%g\" y=\"32\" class=\"title\">", kLeft);
    svg += Escape(plot.title) + "</text>\n";
    Append(svg, "<text x=\"%g\" y=\"54\" class=\"subtitle\">", kLeft);
    svg += Escape(plot.subtitle) + "</text>\n";
    Grid(svg, a);
    svg += "<g clip-path=\"url(#plot)\">\n";
    BandBars(svg, plot, a);
    Curve(svg, plot, a);
    svg += "</g>\n";
    Peaks(svg, plot, a);
    std::string axis = "frequency (Hz), ";
    if (!plot.window.empty()) axis += Escape(plot.window) + " window, ";
    Append(axis, "bins of %.4g Hz", plot.sample_rate / plot.size);
    Append(svg, "<text x=\"%g\" y=\"%g\" class=\"axis\" text-anchor=\"middle\">%s</text>\n",
           kLeft + kPlotW / 2, kHeight - 18, axis.c_str());
    const std::string unit = plot.unit.empty() || plot.unit == "dB FS" ? "dB full scale" : Escape(plot.unit);
    Append(svg,
           "<text transform=\"translate(24 %g) rotate(-90)\" class=\"axis\" "
           "text-anchor=\"middle\">level (%s)</text>\n",
           kTop + kPlotH / 2, unit.c_str());
    svg += "</svg>\n";
    return svg;
}

}  // namespace spectrum
