// The spectrogram: a PNG image of level over time and frequency.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "window.h"

namespace spectrum {

struct SpectrogramSettings {
    std::string output;           // the PNG file to write ("-": standard output)
    std::string title;            // UTF-8: the file and its format
    double sample_rate = 0;
    unsigned channels = 0;
    int channel = -1;             // 0-based; -1 mixes all channels (their mean)
    bool separate = false;        // a panel per channel, stacked, first on top (channel ignored)
    double start_seconds = 0;     // time of the first frame the source delivers (--from)
    std::int64_t frames = -1;     // frames the source will deliver, -1 if not known
    std::uint32_t size = 0;       // the spectrogram's transform size N, a power of two
    WindowKind window = WindowKind::Hann;
    // Frames from one window to the next: a power of two up to size/2; 0 is
    // size/2. WriteSpectrogram chooses it (FillingHop).
    std::size_t hop = 0;
    double freq_lo = 0, freq_hi = 0;  // Hz shown; both 0: 0 to the Nyquist frequency
    // Rows spaced by log frequency, from freq_lo (when above 0; else from the
    // first bin, sample_rate / size) to freq_hi or the Nyquist frequency.
    bool log_frequency = false;
    double db_lo = 0, db_hi = 0;      // dB of full scale; both 0: chosen from the data
    // The plot area in pixels, one column of time and one row of frequency
    // each; 0: 1200 by 560.
    std::size_t columns = 0, rows = 0;

    // If set, called with the calibrated power of each window transformed
    // (bins 0 .. size/2; a full-scale sine at a bin centre reads 1) and the
    // number of samples it windowed. Of the windows every `hop` frames, these
    // are those of
    // SpectrumAverage::Push and Finish: one at every multiple of size/2 with a
    // whole window of the source from there, or, when there is none, one
    // window of the samples there are. A caller that also wants the mean
    // spectrum can sum these instead of transforming the source again.
    std::function<void(const double* power, std::size_t windowed)> on_window;
};

// Delivers up to `frames` interleaved frames (channels doubles each) into the
// buffer and returns how many it delivered; 0 at the end.
using FrameSource = std::function<std::size_t(double* interleaved, std::size_t frames)>;

// Reads the source to its end and writes the image, which appears whole or
// not at all (OutputFile). Memory stays bounded for any length. Throws
// std::runtime_error with an English message naming the output file when it
// cannot be written.
void WriteSpectrogram(const SpectrogramSettings& settings, const FrameSource& source);

// The spectrogram's transform size when none is asked for: the power of two
// nearest 32 ms at the sample rate (512 at 16 kHz, 1024 at 44.1 kHz, 2048 at
// 48 kHz), at least 64 and at most `largest` (the mean spectrum's size), so
// that an onset or a gap is placed to within about 16 ms, the hop.
std::uint32_t DefaultSpectrogramSize(double sample_rate, std::uint32_t largest);

// The hop that fills the columns: half a window, or, when that is more than a
// column's frames, the largest power of two within a column's frames (at
// least 1), so that every column has a window of its own and an event is
// drawn where it happens. Half a window when the length is not known.
std::size_t FillingHop(const SpectrogramSettings& settings);

// --image-size's WxH: the plot area's columns and rows, 200 to 8000 by 100 to
// 4000. Returns "" and sets both, or says what is wrong.
std::string ParseImageSize(const std::string& text, std::size_t& columns, std::size_t& rows);

}  // namespace spectrum
