// The numbers of the spectrum tool: PCM bytes to samples, Hann-windowed power
// spectra averaged over half-overlapping windows, and the strongest peaks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace spectrum {

// The sample layout the tool converts: 8-bit unsigned or 16-, 24- or 32-bit
// signed little-endian PCM, channels interleaved frame by frame.
struct PcmLayout {
    unsigned channels = 0;
    unsigned bits = 0;
    unsigned BytesPerSample() const { return bits / 8; }
    unsigned BytesPerFrame() const { return channels * BytesPerSample(); }
};

// Mixes all channels (their mean) when channel is negative, or takes the one
// 0-based channel; one value in [-1, 1) per whole frame of bytes is appended.
void AppendFrames(std::span<const std::uint8_t> bytes, const PcmLayout& layout, int channel,
                  std::vector<double>& out);

// Power spectrum of N-point Hann windows (N a power of two), summed over any
// number of windows. Levels are in dB of full scale: a sine of peak amplitude 1
// at a bin's centre reads 0 dB.
class SpectrumAverage {
public:
    explicit SpectrumAverage(std::uint32_t size);

    std::uint32_t Size() const { return size_; }
    std::uint32_t Hop() const { return size_ / 2; }
    std::uint64_t Windows() const { return windows_; }

    // Adds the spectrum of one window of exactly Size() samples.
    void AddWindow(const double* samples);

    // Streams samples: every window of Size() samples starting at a multiple of
    // Hop() is added once it is complete.
    void Push(std::span<const double> samples);

    // Ends a stream: when no window was complete, the samples there are, padded
    // with zeros, make the one window.
    void Finish();

    // Level of bins 0 .. Size()/2 in dB, averaged over the windows.
    std::vector<double> LevelsDb() const;

private:
    std::uint32_t size_;
    std::vector<double> window_;
    std::vector<double> re_, im_;
    std::vector<double> power_;
    std::vector<double> pending_;
    std::uint64_t windows_ = 0;
};

struct Peak {
    double frequency;  // Hz, interpolated between bins
    double level;      // dB of full scale, interpolated
    std::size_t bin;   // the bin of the local maximum
};

// The strongest local maxima of a level spectrum (bins 0 .. N/2) that stand
// clear of the noise floor and of the window's leakage around stronger peaks,
// strongest first, at most max_count. Frequencies and levels are refined by a
// parabola through the three dB values around each maximum.
std::vector<Peak> FindPeaks(const std::vector<double>& levels_db, double sample_rate,
                            std::uint32_t size, std::size_t max_count);

}  // namespace spectrum
