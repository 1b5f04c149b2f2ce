#include "svg.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "svg_frame.h"

namespace spectrum {
namespace {

constexpr double kLeft = kSvgLeft, kTop = kSvgTop, kPlotW = kSvgPlotW, kPlotH = kSvgPlotH;

bool Shows(const SvgAxes& a, const Peak& p) {
    return p.frequency >= a.f_lo && p.frequency <= a.f_hi && p.level >= a.db_bottom;
}

SvgAxes ChooseAxes(const Plot& plot) {
    SvgAxes a;
    const double bin_hz = plot.sample_rate / plot.size;
    ChooseFrequencies(a, bin_hz, plot.sample_rate / 2, plot.freq_lo, plot.freq_hi);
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
    // Headroom above the strongest bin for the peak labels.
    ChooseLevels(a, plot.db_lo, plot.db_hi, lo, hi, 14, SpectrumAverage::kFloorDb);
    return a;
}

// The bands as bars from the bottom of the plot up to their levels.
void BandBars(std::string& svg, const Plot& plot, const SvgAxes& a) {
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

void Curve(std::string& svg, const Plot& plot, const SvgAxes& a) {
    const auto points = CurvePoints(a, plot.levels_db, plot.sample_rate / plot.size);
    if (points.empty()) return;
    const std::string line = PathData(points);
    const double base = kTop + kPlotH;
    Append(svg, "<path class=\"area\" d=\"%s L%.2f,%.2f L%.2f,%.2fZ\"/>\n", line.c_str(),
           points.back().first, base, points.front().first, base);
    Append(svg, "<path class=\"line\" d=\"%s\"/>\n", line.c_str());
}

void Peaks(std::string& svg, const Plot& plot, const SvgAxes& a) {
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
        if (!Shows(a, p)) continue;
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
    const SvgAxes a = ChooseAxes(plot);
    std::string svg = BeginSvg(
        ".area { fill: url(#fill); stroke: none; }\n"
        ".line { fill: none; stroke: #2563eb; stroke-width: 1.4; stroke-linejoin: round; }\n"
        ".peaks circle { fill: #dc2626; stroke: #fff; stroke-width: 1.5; }\n"
        ".peaks text { text-anchor: middle; paint-order: stroke; stroke: #fff;"
        " stroke-width: 3px; stroke-linejoin: round; }\n"
        ".pf { font-weight: 600; fill: #991b1b; } .pl { fill: #b91c1c; font-size: 11px; }\n",
        "<linearGradient id=\"fill\" x1=\"0\" y1=\"0\" x2=\"0\" y2=\"1\">"
        "<stop offset=\"0\" stop-color=\"#3b82f6\" stop-opacity=\"0.35\"/>"
        "<stop offset=\"1\" stop-color=\"#3b82f6\" stop-opacity=\"0.03\"/></linearGradient>\n",
        plot.title, plot.subtitle);
    SvgGrid(svg, a);
    svg += "<g clip-path=\"url(#plot)\">\n";
    BandBars(svg, plot, a);
    Curve(svg, plot, a);
    svg += "</g>\n";
    Peaks(svg, plot, a);
    std::string axis = "frequency (Hz), ";
    if (!plot.window.empty()) axis += EscapeXml(plot.window) + " window, ";
    Append(axis, "bins of %.4g Hz", plot.sample_rate / plot.size);
    const std::string unit = plot.unit.empty() || plot.unit == "dB FS" ? "dB full scale" : EscapeXml(plot.unit);
    AxisTitles(svg, axis, "level (" + unit + ")");
    svg += "</svg>\n";
    return svg;
}

}  // namespace spectrum
