// The analysis windows of the spectrum tool and their calibration.
#pragma once

#include <cstddef>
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
// overlapping copies at the usual hops add up to a constant).
std::vector<double> MakeWindow(WindowKind kind, std::size_t length);

// Half the width of the window's main lobe in bins (from its centre to the
// first zero) for a window as long as the transform.
double MainLobeHalfWidth(WindowKind kind);

// |sum over n of w[n] e^(-2 pi i f n)| for the window of `length` samples:
// the magnitude its transform gives a sine `f` cycles per sample away from
// the frequency of the bin. At f = 0 it is the sum of the window.
double WindowResponse(WindowKind kind, std::size_t length, double f);

// The factor that turns |X[k]|^2 of a windowed sine of peak amplitude A at a
// bin centre into A^2: (2 / sum of the window)^2. Bin 0 and bin N/2 carry the
// same scale, so a constant reads as its value squared times 4 there.
double PowerScale(const std::vector<double>& window);

}  // namespace spectrum
