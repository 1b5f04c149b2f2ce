// The part of one input the options ask for, read once and averaged: the
// whole file, --from/--to, or the one --at window; on the worker threads, or
// in the pass that draws the spectrogram.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "analysis.h"
#include "audio_input.h"
#include "file_analysis.h"
#include "options.h"
#include "progress.h"
#include "window.h"

namespace spectrum {

// The spectrum of the part of the input the options ask for.
struct Analysis {
    SpectrumAverage average;
    std::int64_t first = 0;  // the first frame read
    std::int64_t read = 0;   // frames read from there
};


// The error of a part with no samples to analyse.
InputError NoSamples(const std::string& file, const AudioFormat& format);

// The mean spectra of consecutive slices of a signal, each of `frames`
// samples (the last may be shorter), for the long-term spectral average.
class Slices {
public:
    Slices(std::uint32_t size, WindowKind kind, std::int64_t frames) : size_(size), kind_(kind), frames_(frames) {}

    void Push(const double* samples, std::size_t count);

    // The slices' levels, the last one closed.
    std::vector<std::vector<double>> Take();

private:
    void Close();

    std::uint32_t size_;
    WindowKind kind_;
    std::int64_t frames_;
    std::optional<SpectrumAverage> current_;
    std::int64_t in_slice_ = 0;
    std::vector<std::vector<double>> levels_;
};


// Reads [--from, --to) in one pass, or only the --at window, and adds its
// windows to the mean spectrum: on the worker threads, or with --spectrogram
// in the pass that draws the image, whose windows, the same ones, make the
// mean spectrum.
class Analyser {
public:
    Analyser(const Options& o, const Input& in, AudioInput& input, WindowKind kind, const std::string& spectrogram,
             const std::string& title, Progress& progress, std::uint64_t& counted)
        : o_(o), file_(in.path), input_(input), format_(input.Format()), kind_(kind), spectrogram_(spectrogram),
          title_(title), progress_(progress), counted_(counted),
          bytes_per_frame_(format_.frames > 0 ? static_cast<double>(in.bytes) / static_cast<double>(format_.frames) : 0),
          result_{SpectrumAverage(o.size, kind), 0, 0} {}

    Analysis Run();

    // With --ltsa-slice: the slices' mean spectra, unweighted.
    std::vector<std::vector<double>> TakeSlices() { return slices_ ? slices_->Take() : std::vector<std::vector<double>>(); }

private:
    UsageError PastEnd(const char* option, double seconds) const;
    std::size_t ReadPart(double* interleaved, std::size_t frames);
    void Tell(std::size_t frames);
    void ReadSideBySide();

    const Options& o_;
    const std::string& file_;
    AudioInput& input_;
    const AudioFormat& format_;
    const WindowKind kind_;
    const std::string spectrogram_;
    const std::string title_;
    Progress& progress_;
    std::uint64_t& counted_;  // bytes of the file told to progress_
    const double bytes_per_frame_;
    Analysis result_;
    std::int64_t end_ = 0;  // the frame after the part read
    std::optional<Slices> slices_;
};


}  // namespace spectrum
