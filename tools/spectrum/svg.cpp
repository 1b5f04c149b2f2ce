#include "svg.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <optional>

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
// control characters dropped and bytes that are not UTF-8 replaced by '?', so
// that any file name gives well-formed XML.
std::string Escape(const std::string& text) {
    std::string out;
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    for (std::size_t i = 0; i < n;) {
        const unsigned char c = s[i];
        if (c < 0x80) {
            switch (c) {
                case '&': out += "&amp;"; break;
                case '<': out += "&lt;"; break;
                case '>': out += "&gt;"; break;
                case '"': out += "&quot;"; break;
                default:
                    if (c >= 0x20 && c != 0x7F) out += static_cast<char>(c);
            }
            ++i;
            continue;
        }
        // Length of a well-formed UTF-8 sequence starting here, or 0.
        std::size_t len = c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3
                          : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
        if (len && i + len <= n) {
            for (std::size_t j = 1; j < len; ++j)
                if ((s[i + j] & 0xC0) != 0x80) len = 0;
            // Overlong forms, surrogates and code points past U+10FFFF.
            if (len == 3 && ((c == 0xE0 && s[i + 1] < 0xA0) || (c == 0xED && s[i + 1] >= 0xA0))) len = 0;
            if (len == 4 && ((c == 0xF0 && s[i + 1] < 0x90) || (c == 0xF4 && s[i + 1] >= 0x90))) len = 0;
        } else {
            len = 0;
        }
        if (len) {
            out.append(text, i, len);
            i += len;
        } else {
            out += '?';
            ++i;
        }
    }
    return out;
}

std::string FrequencyLabel(double f) {
    char buffer[32];
    if (f >= 1000)
        std::snprintf(buffer, sizeof buffer, "%gk", f / 1000);
    else
        std::snprintf(buffer, sizeof buffer, "%g", f);
    return buffer;
}

struct Axes {
    double log_lo, log_hi;  // log10 of the frequency range
    double db_top, db_bottom;
    double X(double f) const { return kLeft + (std::log10(f) - log_lo) / (log_hi - log_lo) * kPlotW; }
    double Y(double db) const {
        const double t = (db_top - std::clamp(db, db_bottom, db_top)) / (db_top - db_bottom);
        return kTop + t * kPlotH;
    }
};

Axes ChooseAxes(const Plot& plot) {
    Axes a;
    const double bin_hz = plot.sample_rate / plot.size;
    a.log_lo = std::log10(bin_hz);
    a.log_hi = std::log10(plot.sample_rate / 2);
    double hi = -300, lo = 0;
    for (std::size_t k = 1; k < plot.levels_db.size(); ++k) {
        hi = std::max(hi, plot.levels_db[k]);
        lo = std::min(lo, plot.levels_db[k]);
    }
    // Headroom above the strongest bin for the peak labels; a range of 60 to
    // 140 dB below, reaching down to the floor when that is within it.
    a.db_top = std::ceil((hi + 8) / 10) * 10;
    const double span = std::clamp(std::ceil((a.db_top - lo) / 10) * 10, 60.0, 140.0);
    a.db_bottom = a.db_top - span;
    return a;
}

void Grid(std::string& svg, const Plot& plot, const Axes& a) {
    svg += "<g class=\"grid\">\n";
    // Frequency: a line at every 1..9 times a power of ten, labels at 1, 2, 5.
    const double f_lo = plot.sample_rate / plot.size, f_hi = plot.sample_rate / 2;
    const int first_decade = static_cast<int>(std::floor(a.log_lo));
    for (int e = first_decade; std::pow(10.0, e) <= f_hi; ++e) {
        const double decade = std::pow(10.0, e);
        for (int m = 1; m <= 9; ++m) {
            const double f = m * decade;
            if (f < f_lo * 0.999 || f > f_hi * 1.001) continue;
            const bool major = m == 1 || m == 2 || m == 5;
            const double x = a.X(f);
            Append(svg, "<line x1=\"%.2f\" y1=\"%.2f\" x2=\"%.2f\" y2=\"%.2f\" class=\"%s\"/>\n", x, kTop,
                   x, kTop + kPlotH, m == 1 ? "decade" : major ? "major" : "minor");
            if (major)
                Append(svg, "<text x=\"%.2f\" y=\"%.2f\" class=\"xtick\">%s</text>\n", x,
                       kTop + kPlotH + 18, FrequencyLabel(f).c_str());
        }
    }
    // Ticks at the multiples of 10 dB, or of 20 dB on a tall axis.
    const double step = a.db_top - a.db_bottom > 80 ? 20 : 10;
    const int ticks = static_cast<int>(std::floor((a.db_top - a.db_bottom) / step + 1e-9));
    for (int i = 0; i <= ticks; ++i) {
        const double db = std::floor(a.db_top / step) * step - i * step;
        if (db < a.db_bottom - 1e-9) break;
        const double y = a.Y(db);
        Append(svg, "<line x1=\"%.2f\" y1=\"%.2f\" x2=\"%.2f\" y2=\"%.2f\" class=\"major\"/>\n", kLeft, y,
               kLeft + kPlotW, y);
        Append(svg, "<text x=\"%.2f\" y=\"%.2f\" class=\"ytick\">%g</text>\n", kLeft - 8, y + 4, db);
    }
    svg += "</g>\n";
}

void Curve(std::string& svg, const Plot& plot, const Axes& a) {
    // One point per half pixel: the loudest bin that falls there, so that the
    // dense upper octaves keep their peaks and the file stays small.
    std::vector<std::pair<double, double>> points;
    const double bin_hz = plot.sample_rate / plot.size;
    long column = -1;
    for (std::size_t k = 1; k < plot.levels_db.size(); ++k) {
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

struct Box {
    double left, top, right, bottom;
    bool Overlaps(const Box& o) const {
        return left < o.right && o.left < right && top < o.bottom && o.top < bottom;
    }
};

void Peaks(std::string& svg, const Plot& plot, const Axes& a) {
    svg += "<g class=\"peaks\">\n";
    constexpr double kLabelW = 76, kLabelH = 28;
    // Each label takes the first free place among: right above its mark, then
    // rows further up, then beside them, clear of the other labels and marks and
    // inside the plot. A dashed stem joins a label to its mark.
    std::vector<Box> taken;
    for (const Peak& p : plot.peaks) {
        const double x = a.X(p.frequency), y = a.Y(p.level);
        taken.push_back({x - 5, y - 5, x + 5, y + 5});
    }
    for (const Peak& p : plot.peaks) {
        const double x = a.X(p.frequency), y = a.Y(p.level);
        auto box_at = [&](double cx, double bottom) {
            return Box{cx - kLabelW / 2, bottom - kLabelH, cx + kLabelW / 2, bottom};
        };
        auto fits = [&](const Box& b) {
            if (b.left < kLeft + 2 || b.right > kLeft + kPlotW - 2 || b.top < kTop + 2) return false;
            for (const Box& t : taken)
                if (b.Overlaps(t)) return false;
            return true;
        };
        std::optional<Box> chosen;
        for (int row = 0; row < 12 && !chosen; ++row) {
            for (double dx : {0.0, kLabelW + 4, -(kLabelW + 4), 2 * (kLabelW + 4), -2 * (kLabelW + 4)}) {
                const Box b = box_at(x + dx, y - 10 - row * (kLabelH + 2));
                if (fits(b)) {
                    chosen = b;
                    break;
                }
            }
        }
        const Box b = chosen ? *chosen
                             : box_at(std::clamp(x, kLeft + kLabelW / 2, kLeft + kPlotW - kLabelW / 2),
                                      std::max(y - 10, kTop + kLabelH + 2));
        taken.push_back(b);
        const double cx = (b.left + b.right) / 2;
        char freq[32];
        std::snprintf(freq, sizeof freq, p.frequency >= 1000 ? "%.0f Hz" : "%.1f Hz", p.frequency);
        if (b.bottom < y - 12 || std::fabs(cx - x) > 1)
            Append(svg, "<line class=\"stem\" x1=\"%.2f\" y1=\"%.2f\" x2=\"%.2f\" y2=\"%.2f\"/>\n", x,
                   y - 5, cx, b.bottom);
        Append(svg, "<circle cx=\"%.2f\" cy=\"%.2f\" r=\"4.5\"/>\n", x, y);
        Append(svg,
               "<text x=\"%.2f\" y=\"%.2f\"><tspan class=\"pf\">%s</tspan>"
               "<tspan class=\"pl\" x=\"%.2f\" dy=\"14\">%.1f dB</tspan></text>\n",
               cx, b.bottom - 16, freq, cx, p.level);
    }
    svg += "</g>\n";
}

}  // namespace

std::string RenderSvg(const Plot& plot) {
    const Axes a = ChooseAxes(plot);
    std::string svg;
    Append(svg,
           "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%g\" height=\"%g\" "
           "viewBox=\"0 0 %g %g\">\n",
           kWidth, kHeight, kWidth, kHeight);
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
        ".stem { stroke: #dc2626; stroke-width: 1; stroke-dasharray: 2 2; }\n"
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
    Grid(svg, plot, a);
    svg += "<g clip-path=\"url(#plot)\">\n";
    Curve(svg, plot, a);
    svg += "</g>\n";
    Peaks(svg, plot, a);
    Append(svg, "<text x=\"%g\" y=\"%g\" class=\"axis\" text-anchor=\"middle\">frequency (Hz)</text>\n",
           kLeft + kPlotW / 2, kHeight - 18);
    Append(svg,
           "<text transform=\"translate(24 %g) rotate(-90)\" class=\"axis\" "
           "text-anchor=\"middle\">level (dB full scale)</text>\n",
           kTop + kPlotH / 2);
    svg += "</svg>\n";
    return svg;
}

}  // namespace spectrum
