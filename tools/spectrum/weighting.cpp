/*
 * Computes the gain of a frequency weighting and adds it to a spectrum's levels in place.
 * ApplyWeighting asks WeightingDb for each bin's gain, which takes the raw formula and subtracts
 * its value at 1 kHz. The names and units come from the same enum.
 */
#include "weighting.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace spectrum {
namespace {

// The offset at 1 kHz is calculated from these on each call, so it follows if one changes.
constexpr double kF1 = 20.598997, kF2 = 107.65265, kF3 = 737.86223, kF4 = 12194.217;

// The formulas before they are normalised at 1 kHz.
double RawC(double f) {
    const double f2 = f * f;
    return 20 * std::log10(kF4 * kF4 * f2 / ((f2 + kF1 * kF1) * (f2 + kF4 * kF4)));
}

double RawA(double f) {
    const double f2 = f * f;
    return 20 * std::log10(kF4 * kF4 * f2 * f2 /
                           ((f2 + kF1 * kF1) * std::sqrt(f2 + kF2 * kF2) * std::sqrt(f2 + kF3 * kF3) *
                            (f2 + kF4 * kF4)));
}

}  // namespace

std::string_view WeightingName(Weighting w) {
    switch (w) {
        case Weighting::A: return "A";
        case Weighting::C: return "C";
        case Weighting::Z: break;
    }
    return "Z";
}

// Compares with WeightingName, so both directions agree. Case matters: "a" gives nullopt. A new
// weighting has to be added to this list too.
std::optional<Weighting> ParseWeighting(std::string_view name) {
    for (const Weighting w : {Weighting::Z, Weighting::A, Weighting::C})
        if (name == WeightingName(w)) return w;
    return std::nullopt;
}

std::string_view WeightingUnit(Weighting w) {
    switch (w) {
        case Weighting::A: return "dB(A) FS";
        case Weighting::C: return "dB(C) FS";
        case Weighting::Z: break;
    }
    return "dB FS";
}

double WeightingDb(Weighting w, double hz) {
    // Comes before the test of `hz`, so that Z stays 0 at 0 Hz as well.
    if (w == Weighting::Z) return 0;
    if (hz <= 0) return -std::numeric_limits<double>::infinity();
    // RawA(1000) is about -2 dB, so A lifts its raw curve by about 2 dB.
    return w == Weighting::A ? RawA(hz) - RawA(1000) : RawC(hz) - RawC(1000);
}

// Each call adds the gain again, so it must run once per spectrum. Under A and C the floor holds
// for every bin; Z leaves even lower levels alone.
void ApplyWeighting(Weighting w, std::vector<double>& levels_db, double sample_rate, double size, double floor_db) {
    if (w == Weighting::Z) return;
    for (std::size_t k = 0; k < levels_db.size(); ++k)
        levels_db[k] = std::max(floor_db, levels_db[k] + WeightingDb(w, static_cast<double>(k) * sample_rate / size));
}

}  // namespace spectrum
