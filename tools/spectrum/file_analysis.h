// One input analysed with the run's options: its report block, its own
// outputs written, and what the batch's shared outputs take from it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "options.h"
#include "progress.h"

namespace spectrum {

struct Input {
    std::string path;          // as given, or as found in a folder; "-": standard input
    bool from_folder = false;  // found in a folder: one no decoder opens is skipped, not a failure
    std::uint64_t bytes = 0;   // its size, for the progress line (0: unknown)
};

// The input's own outputs ("" for none), their names made from the patterns.
struct FileOutputs {
    std::string json, csv, svg, spectrogram;
};

// What the batch needs of each input besides its own outputs.
struct Wanted {
    bool report = true;   // the text report block
    bool json = false;    // the JSON object, for --json-lines
    bool csv = false;     // the CSV rows, for one CSV of every input
    bool levels = false;  // the spectrum's levels, for plots of every input
    bool slices = false;  // the mean spectrum of each --ltsa-slice, and the file's start time
};

struct FileOutcome {
    std::string path;
    std::string report;   // the text report block
    std::string error;    // what went wrong, one line naming the file; "" when read
    bool usage = false;   // the error is the options' (a channel the file lacks, a range past its band)
    bool skipped = false; // found in a folder, and not audio: error says why
    std::string json;     // the JSON document, as --json writes it
    std::string csv;      // the CSV document, as --csv writes it
    std::uint64_t counted = 0;   // bytes of the input the progress line was told of
    double sample_rate = 0;
    std::vector<double> levels;  // bins 0 .. size/2, weighted as the options say
    std::vector<std::vector<double>> slices;  // the same of each --ltsa-slice in turn
    std::string start_time;  // the file's own start time (ISO 8601), if it has one
};

// Analyses `input` and writes its outputs; never throws for what is wrong
// with the input or its outputs, which the outcome's error then says.
FileOutcome AnalyseFile(const Options& o, const Input& input, const FileOutputs& outputs, const Wanted& wanted,
                        Progress& progress);

// The file named in messages: quoted, or "standard input" for "-".
std::string Named(const std::string& file);

}  // namespace spectrum
