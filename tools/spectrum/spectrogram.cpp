#include "spectrogram.h"

#include <stdexcept>

namespace spectrum {

void WriteSpectrogram(const SpectrogramSettings&, const FrameSource&) {
    throw std::runtime_error("spectrogram: not available");
}

}  // namespace spectrum
