#include "file_analysis.h"

#include <sys/stat.h>

#include <tbb/enumerable_thread_specific.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>

#include "analysis.h"
#include "audio_input.h"
#include "bands.h"
#include "export.h"
#include "measure.h"
#include "mix.h"
#include "origination.h"
#include "output_file.h"
#include "parallel_average.h"
#include "spectrogram.h"
#include "svg.h"
#include "text_report.h"
#include "weighting.h"
#include "window.h"

namespace spectrum {
namespace {

// The spectrum of the part of the input the options ask for.
struct Analysis {
    SpectrumAverage average;
    std::int64_t first = 0;  // the first frame read
    std::int64_t read = 0;   // frames read from there
};

// The spectrogram the options ask for, but for the part of the file it shows.
SpectrogramSettings Spectrogram(const Options& o, const std::string& output, const AudioFormat& format,
                                WindowKind kind, const std::string& title) {
    SpectrogramSettings s;
    s.output = output;
    s.title = title;
    s.sample_rate = format.sample_rate;
    s.channels = format.channels;
    s.channel = o.channel;
    s.size = o.spectrogram_size ? o.spectrogram_size : DefaultSpectrogramSize(format.sample_rate, o.size);
    s.window = kind;
    s.freq_lo = o.freq_lo;
    s.freq_hi = o.freq_hi;
    s.log_frequency = o.log_frequency;
    s.columns = o.image_columns;
    s.separate = o.spectrogram_channels == "separate";
    s.rows = o.image_rows;
    s.db_lo = o.db_lo;
    s.db_hi = o.db_hi;
    return s;
}

// A regular file, which opens again as it is; a pipe named by path (such as
// /dev/stdin) does not.
bool RegularFile(const std::string& path) {
    struct stat st {};
    return path != "-" && stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The error of a part with no samples to analyse.
InputError NoSamples(const std::string& file, const AudioFormat& format) {
    return InputError(Named(file) + (format.frames == 0 ? ": the file holds no samples"
                                                        : ": no samples in the part asked for"));
}

// The mean spectra of consecutive slices of a signal, each of `frames`
// samples (the last may be shorter), for the long-term spectral average.
class Slices {
public:
    Slices(std::uint32_t size, WindowKind kind, std::int64_t frames) : size_(size), kind_(kind), frames_(frames) {}

    void Push(const double* samples, std::size_t count) {
        while (count > 0) {
            if (!current_) current_.emplace(size_, kind_);
            const auto take = static_cast<std::size_t>(std::min<std::int64_t>(frames_ - in_slice_, static_cast<std::int64_t>(count)));
            current_->Push({samples, take});
            samples += take;
            count -= take;
            if ((in_slice_ += static_cast<std::int64_t>(take)) == frames_) Close();
        }
    }

    // The slices' levels, the last one closed.
    std::vector<std::vector<double>> Take() {
        if (current_) Close();
        return std::move(levels_);
    }

private:
    void Close() {
        current_->Finish();
        if (current_->Windows()) levels_.push_back(current_->LevelsDb());
        current_.reset();
        in_slice_ = 0;
    }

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

UsageError Analyser::PastEnd(const char* option, double seconds) const {
    return UsageError(std::string(option) + " " + Format("%g", seconds) + " is past the end of the file (" +
                      Format("%.3f", static_cast<double>(format_.frames) / format_.sample_rate) + " s)");
}

// Up to `frames` frames of the part asked for; 0 at its end.
std::size_t Analyser::ReadPart(double* interleaved, std::size_t frames) {
    const std::int64_t position = result_.first + result_.read;
    frames = static_cast<std::size_t>(std::clamp<std::int64_t>(end_ - position, 0, static_cast<std::int64_t>(frames)));
    const std::size_t got = frames ? input_.Read(interleaved, frames) : 0;
    result_.read += static_cast<std::int64_t>(got);
    const auto bytes = static_cast<std::uint64_t>(static_cast<double>(got) * bytes_per_frame_);
    counted_ += bytes;
    progress_.Read(bytes);
    return got;
}

// The mean spectrum of a file of plain samples, each chunk of it read by the
// worker that transforms it through an input of its own.
void Analyser::ReadSideBySide() {
    const unsigned channels = format_.channels;
    const std::int64_t first = result_.first, length = std::max<std::int64_t>(0, std::min(end_, format_.frames) - first);
    struct Reader {
        std::unique_ptr<AudioInput> input;
        std::vector<double> block;
    };
    tbb::enumerable_thread_specific<Reader> readers;
    const auto read = [&](std::int64_t at, std::size_t count, double* out) {
        Reader& r = readers.local();
        if (!r.input) r.input = AudioInput::Open(file_, o_.stream - 1);
        if (!r.input->SkipTo(first + at)) throw InputError(Named(file_) + ": cannot seek to frame " + std::to_string(first + at));
        while (count > 0) {
            const std::size_t want = std::min<std::size_t>(count, 8192);
            r.block.resize(want * channels);
            const std::size_t got = r.input->Read(r.block.data(), want);
            if (got == 0) throw InputError(Named(file_) + ": the samples end before frame " + std::to_string(first + at));
            MixDown(r.block.data(), got, channels, o_.channel, out);
            out += got;
            at += static_cast<std::int64_t>(got);
            count -= got;
        }
    };
    AverageInParallel(result_.average, length, read, [&](std::size_t fresh) {
        const auto bytes = static_cast<std::uint64_t>(static_cast<double>(fresh) * bytes_per_frame_);
        counted_ += bytes;
        progress_.Read(bytes);
    });
    result_.read = length;
}

Analysis Analyser::Run() {
    const double rate = format_.sample_rate;
    const unsigned channels = format_.channels;
    const auto length = static_cast<double>(format_.frames);
    // A time as a frame, in double until it is known to lie within the file,
    // so that no time overflows: a time past the end is the end.
    const auto frame_at = [&](double seconds) {
        return static_cast<std::int64_t>(std::min(std::round(seconds * rate), length));
    };
    for (const auto& [option, value] : {std::pair{"--at", o_.at}, std::pair{"--from", o_.from}})
        if (value && std::round(*value * rate) >= length) throw PastEnd(option, *value);

    const bool single = o_.at.has_value();
    const bool spectrogram = !spectrogram_.empty();
    // A spectrogram of windows of --size makes the mean spectrum too;
    // otherwise the mean spectrum is made of the same samples beside it.
    const bool shared = spectrogram && Spectrogram(o_, spectrogram_, format_, kind_, title_).size == o_.size &&
                        !(channels > 1 && o_.spectrogram_channels == "separate");
    const std::int64_t at = single ? frame_at(*o_.at) : 0;
    // Without a spectrogram, --at reads its window alone.
    result_.first = single && !spectrogram ? at : o_.from ? frame_at(*o_.from) : 0;
    end_ = single && !spectrogram ? at + o_.size : o_.to ? frame_at(*o_.to) : format_.frames;
    if (result_.first > 0 && !input_.SkipTo(result_.first))
        throw PastEnd("--from", static_cast<double>(result_.first) / rate);

    SpectrumAverage& average = result_.average;
    if (o_.ltsa_slice > 0)
        slices_.emplace(o_.size, kind_, std::max<std::int64_t>(1, static_cast<std::int64_t>(std::llround(o_.ltsa_slice * rate))));
    std::vector<double> one_window;  // the --at window's samples
    std::vector<double> mono;
    // The mono signal of what ReadPart delivers, to the mean spectrum or the
    // --at window.
    const auto next = [&](double* interleaved, std::size_t frames) -> std::size_t {
        const std::int64_t position = result_.first + result_.read;
        const std::size_t got = ReadPart(interleaved, frames);
        if (shared && !single) return got;
        mono.resize(got);
        MixDown(interleaved, got, channels, o_.channel, mono.data());
        if (slices_) slices_->Push(mono.data(), got);
        if (!single) {
            average.Push(mono);
            return got;
        }
        // The part of this block inside [at, at + size).
        const std::int64_t lo = std::max(position, at);
        const std::int64_t hi = std::min(position + static_cast<std::int64_t>(got), at + o_.size);
        for (std::int64_t p = lo; p < hi; ++p) one_window.push_back(mono[static_cast<std::size_t>(p - position)]);
        return got;
    };

    if (spectrogram) {
        if (std::min(end_, format_.frames) <= result_.first) throw NoSamples(file_, format_);
        SpectrogramSettings s = Spectrogram(o_, spectrogram_, format_, kind_, title_);
        s.start_seconds = static_cast<double>(result_.first) / rate;
        s.frames = std::max<std::int64_t>(0, std::min(end_, format_.frames) - result_.first);
        if (!single && shared)
            s.on_window = [&](const double* power, std::size_t windowed) { average.AddPower(power, windowed); };
        WriteSpectrogram(s, next);
        if (!single && !shared) average.Finish();
    } else if (single) {
        std::vector<double> block(std::size_t{8192} * channels);
        while (next(block.data(), 8192) != 0) {
        }
    } else if (format_.seekable && RegularFile(file_) && !slices_) {
        ReadSideBySide();
    } else {
        std::vector<double> block;
        AverageInParallel(average, [&](double* out, std::size_t count) {
            block.resize(count * channels);
            const std::size_t got = ReadPart(block.data(), count);
            MixDown(block.data(), got, channels, o_.channel, out);
            if (slices_) slices_->Push(out, got);
            return got;
        });
    }
    if (single) {
        if (one_window.empty()) throw PastEnd("--at", *o_.at);
        average.AddWindow(one_window.data(), one_window.size());
    }
    return std::move(result_);
}

// --range against the band the file has: the spectrogram shows 0 Hz to the
// Nyquist frequency, the plot's logarithmic axis starts at the first bin.
void CheckRange(const Options& o, bool svg, double rate) {
    const double nyquist = rate / 2, first_bin = rate / o.size;
    if (o.measure && o.band_lo >= nyquist)
        throw UsageError("--band " + Format("%g", o.band_lo) + Format(":%g", o.band_hi) +
                         " lies above the file's band, which ends at the Nyquist frequency, " + Format("%g Hz", nyquist));
    if (o.freq_lo == 0 && o.freq_hi == 0) return;
    const std::string range = "--range " + Format("%g", o.freq_lo) + Format(":%g", o.freq_hi);
    if (o.freq_lo >= nyquist)
        throw UsageError(range + " lies above the file's band, which ends at the Nyquist frequency, " +
                         Format("%g Hz", nyquist));
    if (svg && o.freq_hi <= first_bin)
        throw UsageError(range + " lies below the plot's frequency axis, which starts at the first bin, " +
                         Format("%g Hz", first_bin) + " (--size " + std::to_string(o.size) + ")");
}

// The rules for the peaks listed. By default they stand above one step of
// the samples' resolution, below which lie the rounding spurs of pure tones,
// and no more than 120 dB below the strongest bin, where lie the spurs of a
// generator or converter and the far side lobes of strong tones.
PeakRules Rules(const Options& o, const AudioFormat& format, const SpectrumAverage& average,
                const std::vector<double>& levels, WindowKind kind) {
    PeakRules rules;
    rules.max_count = o.peaks;
    rules.min_prominence = o.min_prominence;
    const double strongest = *std::max_element(levels.begin(), levels.end());
    rules.threshold = o.threshold ? *o.threshold
                                  : std::max(-20.0 * std::log10(2.0) * (format.bits - 1.0), strongest - 120.0);
    rules.window = kind;
    rules.window_length = average.ShortestWindow();
    rules.windows = average.Windows();
    return rules;
}

// How the spectrum of the analysis was made.
Averaging HowMade(const Options& o, const AudioFormat& format, const Analysis& analysis, WindowKind kind) {
    Averaging a;
    a.window = kind;
    a.size = o.size;
    a.windows = analysis.average.Windows();
    a.shortest = analysis.average.ShortestWindow();
    a.at = o.at;
    a.part = o.from || o.to;
    a.from = static_cast<double>(analysis.first) / format.sample_rate;
    a.to = static_cast<double>(analysis.first + analysis.read) / format.sample_rate;
    a.channel = o.channel;
    a.channels = format.channels;
    a.sample_rate = format.sample_rate;
    return a;
}

// --measure's measurements of the spectrum analysed (its levels weighted as
// --weighting says) about its strongest peak listed; none without --measure
// or without a peak.
std::vector<Measurement> Measurements(const Options& o, const AudioFormat& format, const SpectrumAverage& average,
                                      WindowKind kind, const std::vector<double>& levels,
                                      const std::vector<Peak>& peaks) {
    if (!o.measure || peaks.empty()) return {};
    MeasureSettings s;
    s.sample_rate = format.sample_rate;
    s.size = o.size;
    s.window = kind;
    s.window_length = average.ShortestWindow();
    s.band_lo = o.band_lo;
    s.band_hi = o.band_hi;
    Measurement m = Measure(levels, peaks.front(), s);
    m.channel = o.channel;
    return {m};
}

// --measure with --channels separate: each channel analysed and measured on
// its own, in another pass over the part asked for.
std::vector<Measurement> EachChannel(const Options& o, const Input& in, AudioInput& input, WindowKind kind,
                                     Weighting weighting) {
    const AudioFormat& format = input.Format();
    std::vector<Measurement> measurements;
    Progress quiet(0, 0, false);
    for (unsigned c = 0; c < format.channels; ++c) {
        Options one = o;
        one.channel = static_cast<int>(c);
        one.ltsa_slice = 0;
        if (!input.SkipTo(0)) throw InputError("cannot read " + Named(in.path) + " again from its start");
        std::uint64_t counted = 0;
        const Analysis analysis = Analyser(one, in, input, kind, "", "", quiet, counted).Run();
        std::vector<double> levels = analysis.average.LevelsDb();
        ApplyWeighting(weighting, levels, format.sample_rate, o.size, SpectrumAverage::kFloorDb);
        const std::vector<Peak> peaks =
            FindPeaks(levels, format.sample_rate, o.size, Rules(one, format, analysis.average, levels, kind));
        for (Measurement& m : Measurements(one, format, analysis.average, kind, levels, peaks))
            measurements.push_back(m);
    }
    return measurements;
}

// The text a FILE* writes, gathered in memory.
class Text {
public:
    Text() : stream_(open_memstream(&data_, &size_)) {
        if (!stream_) throw std::runtime_error("out of memory");
    }
    ~Text() {
        if (stream_) std::fclose(stream_);
        std::free(data_);
    }
    Text(const Text&) = delete;
    Text& operator=(const Text&) = delete;
    std::FILE* Stream() const { return stream_; }
    std::string Take() {
        std::fclose(stream_);
        stream_ = nullptr;
        return std::string(data_, size_);
    }

private:
    char* data_ = nullptr;
    std::size_t size_ = 0;
    std::FILE* stream_;
};

void Analyse(const Options& o, const Input& in, const FileOutputs& outputs, const Wanted& wanted, Progress& progress,
             FileOutcome& out) {
    const WindowKind kind = *ParseWindow(o.window);
    std::unique_ptr<AudioInput> input;
    try {
        input = AudioInput::Open(in.path, o.stream - 1);
    } catch (const InputError& e) {
        out.skipped = in.from_folder;
        throw;
    }
    const AudioFormat& format = input->Format();
    const std::string shown = in.path == "-" ? "standard input" : in.path;
    if (o.stream > format.streams)
        throw UsageError("--stream " + std::to_string(o.stream) + ": " + Named(in.path) + " has " +
                         Plural(format.streams, "audio stream", "audio streams"));
    if (o.channel >= static_cast<int>(format.channels))
        throw UsageError("--channel " + std::to_string(o.channel + 1) + ": " + Named(in.path) + " has " +
                         Plural(format.channels, "channel", "channels"));
    CheckRange(o, !outputs.svg.empty(), format.sample_rate);

    const std::string name = std::filesystem::path(shown).filename().string();
    Analyser analyser(o, in, *input, kind, outputs.spectrogram, SpectrogramTitle(name, format), progress, out.counted);
    const Analysis analysis = analyser.Run();
    const SpectrumAverage& average = analysis.average;
    if (average.Windows() == 0) throw NoSamples(in.path, format);
    std::vector<double> levels = average.LevelsDb();
    const Weighting weighting = *ParseWeighting(o.weighting);
    ApplyWeighting(weighting, levels, format.sample_rate, o.size, SpectrumAverage::kFloorDb);
    const std::vector<Band> bands =
        o.bands ? FractionalOctaveBands(levels, format.sample_rate, o.size, o.bands,
                                        EquivalentNoiseBandwidth(kind, average.ShortestWindow(), o.size))
                : std::vector<Band>();
    const PeakRules rules = Rules(o, format, average, levels, kind);
    const std::vector<Peak> peaks = FindPeaks(levels, format.sample_rate, o.size, rules);
    const Averaging made = HowMade(o, format, analysis, kind);
    const SpectrumWords words = Describe(made);
    std::vector<Measurement> measurements = Measurements(o, format, average, kind, levels, peaks);
    if (o.measure && o.channel < 0 && format.channels > 1 && o.spectrogram_channels == "separate")
        measurements = EachChannel(o, in, *input, kind, weighting);

    if (wanted.report) {
        Text text;
        const bool silence =
            std::all_of(levels.begin(), levels.end(), [](double l) { return l <= SpectrumAverage::kFloorDb; });
        PrintReport(text.Stream(), shown, format, words, peaks, silence, WeightingUnit(weighting));
        if (o.bands) PrintBands(text.Stream(), bands, WeightingUnit(weighting));
        if (o.measure) PrintMeasurements(text.Stream(), measurements);
        out.report = text.Take();
    }
    if (wanted.json || wanted.csv || !outputs.json.empty() || !outputs.csv.empty()) {
        Report r;
        r.file = in.path;
        r.format = format;
        r.size = o.size;
        r.window = std::string(WindowName(kind));
        r.averaging = o.at ? "none" : "mean";
        r.channel = o.channel;
        r.stream = o.stream;
        r.at = made.at;
        // The part the numbers come from: for --at, its one window.
        r.from = made.at ? std::round(*made.at * format.sample_rate) / format.sample_rate : made.from;
        r.to = made.at ? r.from + static_cast<double>(average.ShortestWindow()) / format.sample_rate : made.to;
        r.windows = made.windows;
        r.max_peaks = o.peaks;
        r.min_prominence = o.min_prominence;
        r.threshold = rules.threshold;
        r.peaks = peaks;
        r.levels_db = levels;
        r.measure = o.measure;
        r.measurements = measurements;
        r.weighting = o.weighting;
        r.fraction = o.bands;
        r.bands = bands;
        if (wanted.json || !outputs.json.empty()) out.json = ToJson(r);
        if (wanted.csv || !outputs.csv.empty()) out.csv = ToCsv(r);
        if (!outputs.json.empty()) WriteText(outputs.json, out.json);
        if (!outputs.csv.empty()) WriteText(outputs.csv, out.csv);
    }
    if (!outputs.svg.empty()) {
        Plot plot;
        plot.title = PlotTitle(name, format);
        plot.subtitle = words.what + "; " + words.source + "; bins of " + words.bin;
        if (o.smooth) plot.subtitle += "; smoothed over 1/" + std::to_string(o.smooth) + " octave";
        plot.sample_rate = format.sample_rate;
        plot.size = o.size;
        plot.levels_db = o.smooth ? SmoothFractionalOctave(levels, o.smooth) : levels;
        plot.peaks = peaks;
        plot.freq_lo = o.freq_lo;
        plot.freq_hi = o.freq_hi;
        plot.db_lo = o.db_lo;
        plot.db_hi = o.db_hi;
        plot.window = std::string(WindowName(kind));
        plot.unit = std::string(WeightingUnit(weighting));
        plot.bands = bands;
        WriteText(outputs.svg, RenderSvg(plot));
    }
    if (wanted.report) {
        Text text;
        PrintWritten(text.Stream(), outputs.svg, outputs.spectrogram);
        out.report += text.Take();
    }
    out.sample_rate = format.sample_rate;
    if (wanted.slices) {
        out.slices = analyser.TakeSlices();
        for (std::vector<double>& slice : out.slices)
            ApplyWeighting(weighting, slice, format.sample_rate, o.size, SpectrumAverage::kFloorDb);
        if (in.path != "-") out.start_time = OriginationTime(in.path).value_or("");
    }
    if (wanted.levels) out.levels = std::move(levels);
}

}  // namespace

std::string Named(const std::string& file) { return file == "-" ? std::string("standard input") : "'" + file + "'"; }

FileOutcome AnalyseFile(const Options& o, const Input& input, const FileOutputs& outputs, const Wanted& wanted,
                        Progress& progress) {
    FileOutcome out;
    out.path = input.path;
    try {
        Analyse(o, input, outputs, wanted, progress, out);
    } catch (const UsageError& e) {
        out.error = e.what();
        out.usage = true;
    } catch (const std::exception& e) {
        out.error = e.what();
    }
    if (!out.error.empty()) {
        out.json.clear();
        out.csv.clear();
    }
    return out;
}

}  // namespace spectrum
