// The spectrum tool's numbers for scripts: one JSON object, or CSV rows.
#pragma once

#include <cstdint>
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
    std::vector<Peak> peaks;        // strongest first
    std::vector<double> levels_db;  // bins 0 .. size/2
    bool measure = false;           // --measure: the "measurements" member
    std::vector<Measurement> measurements;
    std::string weighting = "Z";    // WeightingName() of the levels
    int fraction = 0;               // --bands: 1/fraction-octave bands; 0: none
    std::vector<Band> bands;
};

// The JSON document (UTF-8; bytes of the file name that are not UTF-8 become
// U+FFFD). Levels of silent bins are SpectrumAverage::kFloorDb, so every
// number is finite.
std::string ToJson(const Report& report);

// "frequency_hz,level_db" and one row per bin.
std::string ToCsv(const Report& report);

}  // namespace spectrum
