// The numbers of the spectrum tool: windowed power spectra averaged over
// half-overlapping windows, and the peaks that stand out of them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <vector>

#include "window.h"

namespace spectrum {

// The largest sample magnitude (in units of full scale) the analysis takes:
// 300 dB over full scale, so that every power, summed over any number of
// windows, stays a finite number in double and, in the spectrogram, in float.
// Callers refuse larger samples before they reach the analysis.
constexpr double kLargestSample = 1e15;

// The calibrated power spectrum of full windows of N samples (N a power of
// two): a full-scale sine at a bin centre reads 1 in its bin. Each worker
// that transforms windows has its own.
class WindowPower {
public:
    WindowPower(std::uint32_t size, WindowKind window);

    // Adds the power of the window of Size() samples from `samples` to bins
    // 0 .. Size()/2 of `sum`.
    void AddTo(const double* samples, double* sum);

    // The power of `count` samples (1 <= count <= Size()) under a window of
    // their own length, zero-padded to Size(): bins 0 .. Size()/2, valid
    // until the next call.
    const double* Of(const double* samples, std::size_t count);

    std::uint32_t Size() const { return size_; }
    WindowKind Kind() const { return kind_; }

private:
    std::uint32_t size_;
    WindowKind kind_;
    std::vector<double> window_;  // of Size() samples
    std::vector<double> scales_;  // PowerScales of window_
    std::vector<double> re_, im_;
};

// Power spectrum of N-point windows (N a power of two), averaged over any
// number of windows. Levels are in dB of full scale: a sine of peak amplitude 1
// at a bin's centre reads 0 dB, whichever window is used (at its strongest
// phase where its two images meet: see PowerScales).
class SpectrumAverage {
public:
    SpectrumAverage(std::uint32_t size, WindowKind window);

    std::uint32_t Size() const { return size_; }
    std::uint32_t Hop() const { return size_ / 2; }
    WindowKind Kind() const { return transform_.Kind(); }
    std::uint64_t Windows() const { return windows_; }
    // Samples under the shortest window added so far (Size() for full ones):
    // a shorter window has a proportionally wider main lobe.
    std::size_t ShortestWindow() const { return shortest_; }

    // Adds the spectrum of `count` samples (1 <= count <= Size()): a window of
    // `count` samples covers them, zeros pad them to Size(), and the level is
    // calibrated by that window, so that a short tone still reads its level.
    void AddWindow(const double* samples, std::size_t count);

    // Streams samples: every window of Size() samples starting at a multiple of
    // Hop() is added once it is complete.
    void Push(std::span<const double> samples);

    // Adds a window transformed elsewhere: its calibrated power (bins 0 ..
    // Size()/2, a full-scale sine at a bin centre reads 1) and the samples it
    // windowed.
    void AddPower(const double* power, std::size_t windowed);

    // Ends a stream: when no window was complete, the samples there are make
    // the one (short) window.
    void Finish();

    // Windows are summed in chunks of this many (2^18 / Size(), at least one)
    // before a chunk's sum joins the total, so the order of every addition
    // is fixed by the stream alone: chunks summed by workers (each from zero,
    // its windows in order) and added in order with AddChunk give the very
    // bits of one thread adding each window.
    std::uint64_t ChunkWindows() const { return chunk_windows_; }

    // Adds the sum of a chunk of `windows` full windows summed elsewhere
    // (bins 0 .. Size()/2): a whole chunk, or the stream's last, shorter one.
    // Only between chunks, that is before AddPower or after a whole chunk.
    void AddChunk(const double* sum, std::uint64_t windows);

    // Level of bins 0 .. Size()/2 in dB, averaged over the windows; a bin of
    // no power at all reads kFloorDb.
    std::vector<double> LevelsDb() const;

    static constexpr double kFloorDb = -300.0;

private:
    std::uint32_t size_;
    WindowPower transform_;
    std::vector<double> power_;   // sum over the chunks of the calibrated power
    std::vector<double> chunk_;   // the sum over the windows of the chunk under way
    std::uint64_t chunk_windows_;
    std::uint64_t in_chunk_ = 0;  // windows in chunk_
    std::vector<double> pending_;
    std::uint64_t windows_ = 0;
    std::size_t shortest_ = 0;
};

struct Peak {
    double frequency;  // Hz, interpolated between bins
    double level;      // dB of full scale, interpolated
    std::size_t bin;   // the bin of the local maximum
};

struct PeakRules {
    std::size_t max_count = 6;
    // dB a maximum stands over the higher of the lowest levels on either side
    // before a higher bin, the spectrum mirrored at both ends (its topographic
    // prominence); the strongest maximum needs none. Averaged over 10 windows
    // or more, the ripple of noise or of a sweep stands less than 15 dB; a
    // tone 15 dB over its surroundings stands more.
    double min_prominence = 15.0;
    // Weaker peaks are not listed (dB of full scale).
    double threshold = -std::numeric_limits<double>::infinity();
    // The window and the samples under it (the shortest window averaged):
    // they set the main lobe's width and the shape a tone takes between bins.
    WindowKind window = WindowKind::Hann;
    std::size_t window_length = 0;  // 0: the transform size
    // The windows averaged. Near 0 Hz and the Nyquist frequency a tone's two
    // images overlap; the more windows see their phases turn against each
    // other, the more the images add up in power rather than in amplitude.
    std::uint64_t windows = 1;
};

// The local maxima of a level spectrum (bins 0 .. N/2) that pass the rules,
// strongest first by their interpolated level, at most rules.max_count, none
// inside the main lobe or the side-lobe leakage of a stronger one: those of
// scipy.signal.find_peaks(levels, prominence=rules.min_prominence) on the
// spectrum mirrored at 0 Hz and the Nyquist frequency (so that bins 0 and N/2
// can be maxima), and the strongest maximum whatever it stands over. A
// plateau's maximum is its first bin; a flat spectrum's is bin 0. Frequency and
// level are those of the one sine whose window response gives the maximum and
// its stronger neighbour their ratio, so a tone reads its level wherever it
// falls between bins, also where it lies within a main lobe of 0 Hz or the
// Nyquist frequency and its image at minus its frequency (or mirrored at the
// Nyquist frequency) adds to the bins.
std::vector<Peak> FindPeaks(const std::vector<double>& levels_db, double sample_rate, std::uint32_t size,
                            const PeakRules& rules);

}  // namespace spectrum
