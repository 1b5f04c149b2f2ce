// The one signal the spectrum tool analyses from interleaved frames.
#pragma once

#include <algorithm>
#include <cstddef>

namespace spectrum {

// Writes the mono signal of `frames` interleaved frames of `channels` samples
// each to `out`: channel `channel` (0-based) alone, or for -1 the mean of all.
inline void MixDown(const double* in, std::size_t frames, unsigned channels, int channel, double* out) {
    if (channel >= 0) {
        in += channel;
        for (std::size_t i = 0; i < frames; ++i) out[i] = in[i * channels];
    } else if (channels == 1) {
        std::copy_n(in, frames, out);
    } else if (channels == 2) {
        for (std::size_t i = 0; i < frames; ++i) out[i] = (in[2 * i] + in[2 * i + 1]) * 0.5;
    } else {
        for (std::size_t i = 0; i < frames; ++i, in += channels) {
            double sum = in[0];
            for (unsigned c = 1; c < channels; ++c) sum += in[c];
            out[i] = sum / channels;
        }
    }
}

}  // namespace spectrum
