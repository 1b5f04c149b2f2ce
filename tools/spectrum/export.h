// The spectrum tool's numbers for scripts: one JSON object, or CSV rows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "analysis.h"
#include "audio_input.h"
#include "bands.h"
#include "measure.h"

namespace spectrum {

struct Report {
    std::string file;               // as given on the command line ("-": standard input)
    AudioFormat format;
    std::uint32_t size = 0;         // transform size
    std::string window;             // WindowName()
    std::string averaging;          // "mean" (of half-overlapping windows) or "none" (one window)
    int channel = -1;               // 0-based; -1: the mean of all channels
    unsigned stream = 1;            // the file's audio stream, 1 the first
    std::optional<double> at;       // the one window's start in seconds (averaging "none")
    double from = 0, to = 0;        // the part read, in seconds
    std::uint64_t windows = 0;      // windows averaged
    std::size_t max_peaks = 0;      // the peak rules: at most this many,
    double min_prominence = 0;      // standing this many dB out,
    double threshold = 0;           // from this level up (dB)
    std::vector<Peak> peaks;        // strongest first
    std::vector<double> levels_db;  // bins 0 .. size/2
    bool measure = false;           // --measure: the "measurements" member
    std::vector<Measurement> measurements;
    std::string weighting = "Z";    // WeightingName() of the levels
    int fraction = 0;               // --bands: 1/fraction-octave bands; 0: none
    std::vector<Band> bands;
};

// The version of the JSON document's layout: 2 added the settings that
// reproduce a result (part, overlap, windows, peak rules, bands).
constexpr int kSchemaVersion = 2;

// The JSON document (UTF-8; bytes of the file name that are not UTF-8 become
// U+FFFD). Levels of silent bins are SpectrumAverage::kFloorDb, so every
// number is finite.
std::string ToJson(const Report& report);

// "frequency_hz,level_db" and one row per bin.
std::string ToCsv(const Report& report);

// The same JSON document on one line, for JSON Lines: the line breaks and
// indentation between members taken out.
std::string OneLine(const std::string& json);

// A string as a JSON string, quoted and escaped (bytes that are not UTF-8
// become U+FFFD).
std::string JsonString(const std::string& text);

}  // namespace spectrum
