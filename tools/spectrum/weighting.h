// Frequency weightings of the spectrum levels: A and C of IEC 61672-1 by their
// analytic formulas, and Z, none at all.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

namespace spectrum {

enum class Weighting { Z, A, C };

// "A", "C", "Z": the names of the command line and of the JSON output.
std::string_view WeightingName(Weighting w);
std::optional<Weighting> ParseWeighting(std::string_view name);

// "dB FS" unweighted, "dB(A) FS", "dB(C) FS".
std::string_view WeightingUnit(Weighting w);

// The weighting's gain in dB at `hz` (from 0 Hz on), 0 dB at 1 kHz:
//   C(f) = 20 log10(f4^2 f^2 / ((f^2 + f1^2)(f^2 + f4^2))) - C(1000)
//   A(f) = 20 log10(f4^2 f^4 / ((f^2 + f1^2) sqrt(f^2 + f2^2) sqrt(f^2 + f3^2) (f^2 + f4^2))) - A(1000)
// with f1 = 20.598997 Hz, f2 = 107.65265 Hz, f3 = 737.86223 Hz and
// f4 = 12194.217 Hz. At 0 Hz, A and C are -infinity; Z is 0 everywhere.
double WeightingDb(Weighting w, double hz);

// Adds the weighting to levels of bins 0 .. size/2 (bin k at k * rate / size),
// a level that falls below `floor_db` (bin 0 of A and C) reading floor_db.
void ApplyWeighting(Weighting w, std::vector<double>& levels_db, double sample_rate, double size, double floor_db);

}  // namespace spectrum
