// What the SVG plots have in common: the page and its plot area, the
// logarithmic frequency axis and the dB axis with their grid, a curve of bins
// as a path, and text made safe for XML.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace spectrum {

// The page and, inside its margins, the plot area, in the viewBox's units.
constexpr double kSvgWidth = 960, kSvgHeight = 560;
constexpr double kSvgLeft = 78, kSvgRight = 28, kSvgTop = 78, kSvgBottom = 64;
constexpr double kSvgPlotW = kSvgWidth - kSvgLeft - kSvgRight, kSvgPlotH = kSvgHeight - kSvgTop - kSvgBottom;

// printf onto the end of `out`.
void Append(std::string& out, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Text for character data and attribute values: the markup characters escaped,
// control characters dropped and bytes that are not UTF-8 replaced by U+FFFD,
// so that any file name gives well-formed XML.
std::string EscapeXml(const std::string& text);

// The frequencies across the plot area, logarithmically, and the levels up it.
struct SvgAxes {
    double f_lo = 0, f_hi = 0;      // Hz shown
    double log_lo = 0, log_hi = 0;  // their log10
    double db_top = 0, db_bottom = 0;
    double X(double f) const;
    double Y(double db) const;  // clamped to the plot area
};

// The frequency axis from `lowest` to `highest` Hz, or the part of it from
// freq_lo to freq_hi when either is not 0. Throws std::invalid_argument when
// that leaves no frequencies.
void ChooseFrequencies(SvgAxes& a, double lowest, double highest, double freq_lo, double freq_hi);

// The level axis from db_lo to db_hi when either is not 0 (std::invalid_argument
// when that range is empty); otherwise from the levels shown, `lo` to `hi`:
// `headroom` dB above the highest, rounded up to 10 dB, and a span of 60 to
// 140 dB below. Levels no higher than `silence` give 0 to -120 dB.
void ChooseLevels(SvgAxes& a, double db_lo, double db_hi, double lo, double hi, double headroom, double silence);

// The grid lines and the labelled ticks of both axes.
void SvgGrid(std::string& svg, const SvgAxes& a);

// The points of a curve of bins 0 .. levels.size() - 1, `bin_hz` apart,
// within the axis' frequencies: one a half pixel, the loudest bin that falls
// there, so that the dense upper octaves keep their peaks and the file stays
// small. The bins just outside the range carry the line to the plot's edges.
std::vector<std::pair<double, double>> CurvePoints(const SvgAxes& a, const std::vector<double>& levels,
                                                   double bin_hz);

// The points as path data, "Mx,y Lx,y ...".
std::string PathData(const std::vector<std::pair<double, double>>& points);

// The XML declaration, the svg element, the style (the common rules and
// `style`), the defs (a clip path "plot" of the plot area and `defs`), the
// page, the plot area's frame, the title and the subtitle.
std::string BeginSvg(const std::string& style, const std::string& defs, const std::string& title,
                     const std::string& subtitle);

// The titles of the frequency axis below the plot and of the level axis left
// of it, both already escaped.
void AxisTitles(std::string& svg, const std::string& frequency, const std::string& level);

}  // namespace spectrum
