// The overlay plot: the mean spectra of several inputs in one SVG document,
// one colour each with a legend, or each as its difference in dB against one
// of them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace spectrum {

struct OverlayCurve {
    std::string name;             // UTF-8, as in the legend; escaped when written
    double sample_rate = 0;
    std::vector<double> levels_db;  // bins 0 .. N/2 of the transform size N
};

struct Overlay {
    std::string title, subtitle;  // UTF-8; escaped when written
    std::uint32_t size = 0;       // transform size N, the same for every curve
    std::vector<OverlayCurve> curves;
    int reference = -1;                // the curve the others are drawn against; -1: none
    double freq_lo = 0, freq_hi = 0;   // Hz shown; both 0: the lowest first bin to the highest Nyquist frequency
    double db_lo = 0, db_hi = 0;       // dB shown; both 0: chosen from the levels (or differences)
    std::string window;                // the window's name, noted on the frequency axis
    std::string unit;                  // of the level axis, e.g. "dB(A) FS"; empty: dB full scale
};

// The whole SVG document. Curves of different sample rates share the
// frequency axis, each at its own bins; against a reference every curve must
// have the reference's sample rate, since a difference is taken bin by bin.
// Throws std::invalid_argument, saying why, for what cannot be drawn: no
// curves, levels that are not N/2 + 1 bins, a sample rate that is not
// positive, a reference out of range or of another rate, or ranges that leave
// nothing to show.
std::string RenderOverlaySvg(const Overlay& overlay);

}  // namespace spectrum
