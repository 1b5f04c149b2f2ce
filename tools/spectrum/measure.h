// The measurements of a tone in the mean spectrum (--measure): its level,
// the distortion and noise around it, and the effective number of bits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "analysis.h"
#include "window.h"

namespace spectrum {

struct Measurement {
    int channel = -1;               // 0-based; -1: the mean of all channels
    double frequency = 0;           // Hz: the fundamental, the strongest peak listed
    double level = 0;               // dBFS: its level as the peak reads it
    double thd_percent = 0;         // amplitude ratio of harmonics 2 to 10 to the fundamental, in %
    double thd_db = 0;              // the same power ratio in dB
    double thd_n_db = 0;            // all but the fundamental and DC in the band, to the fundamental
    double sinad_db = 0;            // -thd_n_db
    double snr_db = 0;              // the fundamental to the noise: also without the harmonics
    double enob = 0;                // (SINAD referred to full scale - 1.76) / 6.02
    double noise_density_db_per_hz = 0;  // dBFS per Hz
};

struct MeasureSettings {
    double sample_rate = 0;
    std::uint32_t size = 0;          // transform size
    WindowKind window = WindowKind::Hann;
    std::size_t window_length = 0;   // samples under the shortest window; 0: size
    double band_lo = 20, band_hi = 20000;  // Hz; capped at the Nyquist frequency
};

// The measurements of the spectrum (levels of bins 0 .. size/2 in dBFS) about
// the fundamental `tone`.
Measurement Measure(const std::vector<double>& levels_db, const Peak& tone, const MeasureSettings& s);

// The JSON member "measurements": [...] (with the comma and line break after it).
std::string MeasurementsJson(const std::vector<Measurement>& measurements);

// The report's measurement lines; none measured: a line saying no tone stands out.
void PrintMeasurements(std::FILE* out, const std::vector<Measurement>& measurements);

}  // namespace spectrum
