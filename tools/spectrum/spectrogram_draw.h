// The picture of the spectrogram: its levels in colour, the title, the axes
// and the colour bar, drawn with cairo and encoded as PNG.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace spectrum {

// What the plot area spans.
struct View {
    double t0, t1;      // seconds across the plot
    double f_lo, f_hi;  // Hz up the plot
    double db_lo, db_hi;
    bool log_frequency = false;  // frequency up the plot by its logarithm (f_lo > 0)
    int width = 1200, height = 560;  // the plot area's pixels: image columns, rows
    int panel = 0, panels = 1;       // which of the panels stacked, and how many
    // Not empty: the plot's columns are these, each an equal share of its
    // width, and the axis below names them (as many as fit) instead of
    // giving t0 to t1 in seconds.
    std::vector<std::string> column_labels{};
    std::string time_title{};  // the title of the axis below; empty: "time (s)"
};

// Levels from 120 dB below the strongest pixel of all images, rounded up to
// 10 dB, to it; 0 to -120 dB for images all at the floor of -300 dB (digital
// silence), drawn in the floor's colour.
void ChooseImageLevels(View& view, const std::vector<std::vector<float>>& images);

// Draws the images (levels in dB as ImageDb gives them), one panel each,
// stacked, the first on top, each with its label (if any) above its right
// end, with `title` (any byte that is not UTF-8 shown as U+FFFD) and `note`
// above them, and the time axis below the last; writes the
// picture to `file` as PNG. Returns "" when done, else what went wrong:
// cairo's status, or the error of the encoder or of the write.
std::string DrawPng(std::FILE* file, const std::vector<std::vector<float>>& panels, const View& view,
                    const std::string& title, const std::string& note, const std::vector<std::string>& labels);

}  // namespace spectrum
