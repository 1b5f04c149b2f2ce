// The spectrum plot: a standalone SVG document with a logarithmic frequency
// axis, a dB axis, labelled ticks and the peaks marked.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "analysis.h"
#include "bands.h"

namespace spectrum {

struct Plot {
    std::string title;     // UTF-8; escaped when written
    std::string subtitle;  // UTF-8; escaped when written
    double sample_rate = 0;
    std::uint32_t size = 0;             // transform size N
    std::vector<double> levels_db;      // bins 0 .. N/2
    std::vector<Peak> peaks;
    double freq_lo = 0, freq_hi = 0;    // Hz shown; both 0: the first bin to the Nyquist frequency
    double db_lo = 0, db_hi = 0;        // dB shown; both 0: chosen from the levels
    std::string window;                 // the window's name, noted on the frequency axis
    std::string unit;                   // of the level axis, e.g. "dB(A) FS"; empty: dB full scale
    std::vector<Band> bands;            // --bands: drawn as bars under the curve
};

// The whole SVG document.
std::string RenderSvg(const Plot& plot);

}  // namespace spectrum
