// The long-term spectral average: one mean spectrum a column (of a file each,
// or of a slice of the inputs), levels as colour, frequency up, the columns
// named along the axis below; drawn as PNG with the spectrogram's drawing.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "spectrogram_draw.h"

namespace spectrum {

struct LtsaColumn {
    std::string label;              // UTF-8: a file's name, or the time the column starts
    std::vector<double> levels_db;  // bins 0 .. N/2 of the transform size N
};

struct Ltsa {
    std::string title;                 // UTF-8
    std::string note;                  // the line under the title
    std::string axis = "file";         // the title of the axis the labels are on, e.g. "start time"
    double sample_rate = 0;            // of every column
    std::uint32_t size = 0;            // transform size N
    std::vector<LtsaColumn> columns;   // in order, left to right
    double freq_lo = 0, freq_hi = 0;   // Hz shown; both 0: 0 Hz (the first bin, log) to the Nyquist frequency
    double db_lo = 0, db_hi = 0;       // dB shown; both 0: 120 dB below the strongest level, rounded up to 10 dB
    bool log_frequency = false;
    int width = 0, height = 0;         // the plot area's pixels; 0: 1200 by 560
};

// The view the image is drawn in: the ranges asked for within 0 Hz (the first
// bin, log) to the Nyquist frequency, or all of them; the size of the plot
// area; the columns' labels. The levels are left to LtsaImage's result.
// Throws std::invalid_argument, saying why, when the Ltsa cannot be drawn: no
// columns, levels that are not N/2 + 1 bins, no sample rate, or ranges that
// leave nothing to show.
View LtsaView(const Ltsa& ltsa);

// The image in dB (as DrawPng takes it): view.width pixel columns of
// view.height rows each, bottom row first. Each column of the Ltsa spans an
// equal share of the width; a pixel column that several share shows their
// mean power. Within a column, a row holds the strongest bin of its band.
std::vector<float> LtsaImage(const Ltsa& ltsa, const View& view);

// Draws the Ltsa and writes it to `file` as PNG; "" when done, else what went
// wrong in drawing or writing. Throws as LtsaView does.
std::string DrawLtsaPng(std::FILE* file, const Ltsa& ltsa);

}  // namespace spectrum
