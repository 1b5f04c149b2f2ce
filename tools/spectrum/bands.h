// Fractional-octave bands of a spectrum: the base-10 bands of IEC 61260-1 and
// the power of the bins in each.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "window.h"

namespace spectrum {

struct Band {
    double centre;  // the exact midband frequency, Hz
    double lower;   // band edges, Hz
    double upper;
    double level;   // dB of full scale, SpectrumAverage::kFloorDb for no power
};

// The 1/`fraction`-octave bands (fraction 1, 3, 6, 12 or 24), G = 10^(3/10):
// midbands f_m = 1000 G^(x / b) for odd b and 1000 G^((2x + 1) / (2b)) for even
// b, edges f_m G^(-1 / (2b)) and f_m G^(1 / (2b)); from the lowest band whose
// upper edge lies above the first bin (rate / size) to the highest whose lower
// edge lies below the Nyquist frequency. Bin k (levels of bins 0 .. size/2)
// covers (k - 1/2, k + 1/2) bin widths, bin 0 from 0 Hz and bin size/2 up to
// the Nyquist frequency; its power, 10^(level / 10), goes to each band in
// proportion to the part of its width inside it. A band's level is its power
// over `enbw` (EquivalentNoiseBandwidth), so that a tone reads its level.
std::vector<Band> FractionalOctaveBands(const std::vector<double>& levels_db, double sample_rate,
                                        std::uint32_t size, int fraction, double enbw);

// The levels (bins 0 .. N/2) smoothed over 1/`fraction` of an octave: bin k
// (k > 0) reads the mean power of the bins within a factor 2^(1 / (2
// fraction)) of its frequency, itself always among them; bin 0 stays as it
// is. Power is averaged, not dB, so a tone's smoothed level is its power
// spread over the bins around it and noise keeps its density.
std::vector<double> SmoothFractionalOctave(const std::vector<double>& levels_db, int fraction);

// The JSON member "bands" (a list of {"centre", "lower", "upper", "level"}),
// indented as the document's members, with its trailing comma and newline.
std::string BandsJson(const std::vector<Band>& bands);

// "centre_hz,lower_hz,upper_hz,level_db" and one row per band.
std::string BandsCsv(const std::vector<Band>& bands);

// The report's bands block; `unit` as WeightingUnit() gives it.
void PrintBands(std::FILE* out, const std::vector<Band>& bands, std::string_view unit);

}  // namespace spectrum
