// The spectrum tool's command line: its options, their checks, and the
// inputs it names.
#pragma once

#include <CLI/CLI.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace spectrum {

struct Options {
    std::vector<std::string> files;  // FILE arguments: files, directories, '-'
    bool recursive = false;          // --recursive: directories' subdirectories too
    bool skip_non_audio = false;     // --skip-non-audio: files named that no decoder opens are skipped, as in folders
    unsigned jobs = 0;               // --jobs; 0: the processors this process may use
    bool quiet = false;              // --quiet: no progress line
    std::string json_lines;          // --json-lines FILE|-
    int smooth = 0;                  // --smooth 1/N: the plotted curve over 1/N octave; 0: none
    std::string overlay;             // --overlay FILE.svg: every input's spectrum in one plot
    std::string reference;           // --reference FILE: the input the overlay's curves are drawn against
    std::string ltsa;                // --ltsa FILE.png: the long-term spectral average
    double ltsa_slice = 0;           // --ltsa-slice SECONDS: a column per slice; 0: per input
    std::uint32_t size = 4096;
    std::string window = "hann";
    std::optional<double> at, from, to;
    int channel = -1;  // 0-based; -1 mixes all channels
    unsigned stream = 1;  // --stream: the file's audio stream, 1 the first
    std::size_t peaks = 6;
    double min_prominence = 15;
    std::optional<double> threshold;
    std::string svg, json, csv, spectrogram;
    std::uint32_t spectrogram_size = 0;  // 0: DefaultSpectrogramSize
    bool log_frequency = false;
    std::size_t image_columns = 0, image_rows = 0;  // --image-size; 0: 1200x560
    std::string spectrogram_channels = "mix";      // --channels: mix or separate
    double freq_lo = 0, freq_hi = 0, db_lo = 0, db_hi = 0;
    bool measure = false;
    double band_lo = 20, band_hi = 20000;  // --band of --measure
    std::string weighting = "Z";
    int bands = 0;  // --bands: 1/B-octave bands; 0: none
};

// A usage error: the message, the usage line, exit status 2.
struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// "LO:HI" with LO < HI, both finite.
bool ParseRange(const std::string& text, double& lo, double& hi);

// Defines the options on `app`, parses the command line and checks what the
// options say together. Throws CLI::ParseError or UsageError.
Options ParseOptions(CLI::App& app, int argc, char** argv);

// The processors this process may run on (its affinity mask), at least one.
unsigned AvailableProcessors();

}  // namespace spectrum
