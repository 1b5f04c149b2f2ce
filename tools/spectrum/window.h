// The analysis windows of the spectrum tool and their calibration.
#pragma once

#include <cstddef>
#include <complex>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace spectrum {

enum class WindowKind { Hann, Hamming, BlackmanHarris, FlatTop, Rect };

// "hann", "hamming", "blackman-harris", "flattop", "rect": the names of the
// command line and of the JSON output.
std::string_view WindowName(WindowKind kind);
std::optional<WindowKind> ParseWindow(std::string_view name);

// The periodic window of `length` samples (period `length`, so that
// overlapping copies at the usual hops add up to a constant). A window of one
// sample is 1: every periodic window but the rectangle is 0 or below there.
std::vector<double> MakeWindow(WindowKind kind, std::size_t length);

// Half the width of the window's main lobe in bins (from its centre to the
// first zero) for a window as long as the transform.
double MainLobeHalfWidth(WindowKind kind);

// |sum over n of w[n] e^(-2 pi i f n)| for the window of `length` samples:
// the magnitude its transform gives a sine `f` cycles per sample away from
// the frequency of the bin. At f = 0 it is the sum of the window.
double WindowResponse(WindowKind kind, std::size_t length, double f);

// The sum itself, of which WindowResponse is the magnitude.
std::complex<double> WindowTransform(WindowKind kind, std::size_t length, double f);

// For bins 0 .. size/2 of a window of `length` samples zero-padded to `size`:
// the factor that turns |X[k]|^2 of a windowed sine of peak amplitude A at
// bin k's frequency, at its strongest phase, into A^2. A real sine is two
// images, at +f and -f, which add up in bin k through the window's response
// 2k bins away: the factor is 4 / (W(0) + |W(2k / size)|)^2. Away from both
// ends of the spectrum that is a far side lobe and the factor (2 / sum of the
// window)^2; at 0 and size/2, where the images meet, a constant or an
// alternation of +-A reads A^2; and a window of one or two samples, which
// cannot tell frequencies apart, reads a sample's own square in every bin.
std::vector<double> PowerScales(WindowKind kind, std::size_t length, std::uint32_t size);

// The window's equivalent noise bandwidth in bins of a `size`-point transform,
// size * sum w^2 / (sum w)^2 for the window of `length` samples (at least
// one): the calibrated powers of a sine's bins, each A^2 at its centre, sum to
// A^2 times this, and a noise's bins sum to its power times this.
double EquivalentNoiseBandwidth(WindowKind kind, std::size_t length, std::uint32_t size);

}  // namespace spectrum
