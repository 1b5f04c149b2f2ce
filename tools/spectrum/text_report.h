// The spectrum tool's text report on standard output, and the words it, the
// plot and the spectrogram use for the file and for what the spectrum is.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "analysis.h"
#include "audio_input.h"
#include "window.h"

namespace spectrum {

// printf's `format` of one number, cut at 63 characters.
std::string Format(const char* format, double value);

// "1 channel", "2 channels".
std::string Plural(std::uint64_t n, const char* one, const char* many);

// How the spectrum was made.
struct Averaging {
    WindowKind window = WindowKind::Hann;
    std::uint32_t size = 0;       // the transform size
    std::uint64_t windows = 0;    // windows averaged
    std::size_t shortest = 0;     // samples under the shortest of them
    std::optional<double> at;     // --at: the one window's start in seconds
    bool part = false;            // --from or --to: part of the file only
    double from = 0, to = 0;      // the part read, in seconds
    int channel = -1;             // 0-based; -1 mixes all channels
    unsigned channels = 0;
    double sample_rate = 0;
};

// What the spectrum is, in words.
struct SpectrumWords {
    std::string what;    // e.g. "mean of 42 Hann windows of 4096 samples, half overlapping"
    std::string source;  // "channel 2", "the one channel" or "all channels mixed"
    std::string bin;     // the width of a bin, e.g. "10.77 Hz"
};

SpectrumWords Describe(const Averaging& a);

// The titles of the spectrogram and of the plot: the file's name, its
// encoding, channels and rate, and for the plot its length.
std::string SpectrogramTitle(const std::string& name, const AudioFormat& format);
std::string PlotTitle(const std::string& name, const AudioFormat& format);

// A length of time: "2.000 s" below an hour, "1:02:03.456" from an hour on.
std::string Duration(double seconds);

// The report's file, format, spectrum and peaks lines; `shown` names the file.
// `silence`: every sample of the part analysed is zero, which the peaks line
// says rather than that none stand out.
void PrintReport(std::FILE* out, const std::string& shown, const AudioFormat& format, const SpectrumWords& words,
                 const std::vector<Peak>& peaks, bool silence, std::string_view unit = "dB FS");

// The report's lines for the plot and the spectrogram written, if any.
void PrintWritten(std::FILE* out, const std::string& svg, const std::string& spectrogram);

}  // namespace spectrum
