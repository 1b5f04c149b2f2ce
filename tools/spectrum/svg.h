// The spectrum plot: a standalone SVG document with a logarithmic frequency
// axis, a dB axis, labelled ticks and the peaks marked.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "analysis.h"

namespace spectrum {

struct Plot {
    std::string title;     // UTF-8; escaped when written
    std::string subtitle;  // UTF-8; escaped when written
    double sample_rate = 0;
    std::uint32_t size = 0;             // transform size N
    std::vector<double> levels_db;      // bins 0 .. N/2
    std::vector<Peak> peaks;
};

// The whole SVG document.
std::string RenderSvg(const Plot& plot);

}  // namespace spectrum
