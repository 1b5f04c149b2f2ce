/*
 * Takes one input from opening to finished outputs and gathers what became of it in a FileOutcome.
 * The options are checked against the opened file's format first, then a single analysis pass
 * gives a spectrum, which is weighted once; the peaks, bands, report, JSON, CSV and plot are drawn
 * from those weighted levels. The outcome is filled step by step while errors travel as
 * exceptions, which AnalyseFile turns into its error text. Measuring channels separately reads the
 * input again, so it has to follow the main pass.
 */
#include "file_analysis.h"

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
#include "origination.h"
#include "output_file.h"
#include "part_analysis.h"
#include "svg.h"
#include "text_report.h"
#include "weighting.h"
#include "window.h"

namespace spectrum {
namespace {

// --range against the band the file has: the spectrogram shows 0 Hz to the
// Nyquist frequency, the plot's logarithmic axis starts at the first bin.
void CheckRange(const Options& o, bool svg, double rate) {
    // At 48000 Hz with a size of 4096 the Nyquist frequency is 24000 Hz and the first bin lies at
    // about 11.72 Hz.
    const double nyquist = rate / 2, first_bin = rate / o.size;
    if (o.measure && o.band_lo >= nyquist)
        throw UsageError("--band " + Format("%g", o.band_lo) + Format(":%g", o.band_hi) +
                         " lies above the file's band, which ends at the Nyquist frequency, " + Format("%g Hz", nyquist));
    // Both ends at zero mean that no range was given. The band is tested above this return, so it
    // is checked even without a range.
    if (o.freq_lo == 0 && o.freq_hi == 0) return;
    const std::string range = "--range " + Format("%g", o.freq_lo) + Format(":%g", o.freq_hi);
    if (o.freq_lo >= nyquist)
        throw UsageError(range + " lies above the file's band, which ends at the Nyquist frequency, " +
                         Format("%g Hz", nyquist));
    // Only the upper end counts here: a range that starts below the first bin but ends above it
    // still has something to show.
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
    // A given threshold replaces both limits; otherwise the higher one holds. With the strongest
    // bin at -10 dB, 16 bits give max(-90.3, -130) = -90.3 dB, while 24 bits give max(-138.5,
    // -130) = -130 dB. `levels` must not be empty, since the maximum found above is dereferenced.
    rules.threshold = o.threshold ? *o.threshold
                                  : std::max(-20.0 * std::log10(2.0) * (format.bits - 1.0), strongest - 120.0);
    rules.window = kind;
    rules.window_length = average.ShortestWindow();
    rules.windows = average.Windows();
    return rules;
}

// The levels of an analysis weighted as --weighting says, the rules of its
// peaks and the peaks listed.
struct Levels {
    std::vector<double> db;
    // Kept beside the peaks because the JSON and CSV report states the threshold that was applied.
    PeakRules rules;
    std::vector<Peak> peaks;
};

Levels WeightedLevels(const Options& o, const AudioFormat& format, const SpectrumAverage& average, WindowKind kind,
                      Weighting weighting) {
    Levels l;
    l.db = average.LevelsDb();
    // Weighting changes the levels in place and has to come before the rules and the peak search,
    // so that the strongest bin, the threshold and the peaks all refer to the same weighted
    // levels.
    ApplyWeighting(weighting, l.db, format.sample_rate, o.size, SpectrumAverage::kFloorDb);
    l.rules = Rules(o, format, average, l.db, kind);
    l.peaks = FindPeaks(l.db, format.sample_rate, o.size, l.rules);
    return l;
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
    // The times come from the frames the analysis covered, not from the options: at 48000 Hz, a
    // first frame of 96000 and 48000 frames read give 2 s to 3 s.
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
    // The empty test also guards peaks.front() below, which is taken as the strongest peak, so the
    // order of the list matters.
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
    // A progress object and a byte count of their own keep these extra passes out of the count
    // that the main pass left in the outcome.
    Progress quiet(0, 0, false);
    for (unsigned c = 0; c < format.channels; ++c) {
        Options one = o;
        one.channel = static_cast<int>(c);
        // Slices are taken from the main pass alone, so they are switched off in this copy of the
        // options.
        one.ltsa_slice = 0;
        // The previous pass, the main one for channel 0, has moved the input on, so every channel
        // starts by going back to frame 0.
        if (!input.SkipTo(0)) throw InputError("cannot read " + Named(in.path) + " again from its start");
        std::uint64_t counted = 0;
        const Analysis analysis = Analyser(one, in, input, kind, "", "", quiet, counted).Run();
        const Levels levels = WeightedLevels(one, format, analysis.average, kind, weighting);
        // This adds one measurement at most. A channel without a listed peak adds none, so the
        // result can be shorter than the channel count; each entry carries its own channel number.
        for (Measurement& m : Measurements(one, format, analysis.average, kind, levels.db, levels.peaks))
            measurements.push_back(m);
    }
    return measurements;
}

// The text a FILE* writes, gathered in memory.
class Text {
public:
    // The stream keeps the addresses of data_ and size_ and updates both when flushed or closed.
    Text() : stream_(open_memstream(&data_, &size_)) {
        if (!stream_) throw std::runtime_error("out of memory");
    }
    // The stream is closed before the buffer is freed, as closing may still write to it. After
    // Take() only the buffer is left to release.
    ~Text() {
        if (stream_) std::fclose(stream_);
        std::free(data_);
    }
    // A copy would free the same buffer twice, and its stream would still update the members of
    // the first object.
    Text(const Text&) = delete;
    Text& operator=(const Text&) = delete;
    std::FILE* Stream() const { return stream_; }
    // Closing flushes the text and settles data_ and size_, so it must come before they are read.
    // Clearing stream_ keeps the destructor from closing it again. Call this once, and do not use
    // Stream() afterwards.
    std::string Take() {
        std::fclose(stream_);
        stream_ = nullptr;
        return std::string(data_, size_);
    }

private:
    // Both are declared ahead of stream_ so that they are initialised before open_memstream
    // receives their addresses; in the other order their initialisers would run after it.
    char* data_ = nullptr;
    std::size_t size_ = 0;
    std::FILE* stream_;
};

void Analyse(const Options& o, const Input& in, const FileOutputs& outputs, const Wanted& wanted, Progress& progress,
             FileOutcome& out) {
    // The window's name, like the weighting's below, must already have been validated: the parsed
    // result is dereferenced without a test.
    const WindowKind kind = *ParseWindow(o.window);
    std::unique_ptr<AudioInput> input;
    try {
        // Streams count from 1 in the options and from 0 in the decoder, so --stream 1 opens
        // stream 0.
        input = AudioInput::Open(in.path, o.stream - 1);
    } catch (const InputError&) {
        // Only a failure to open marks a folder's file as skipped; later errors, such as a file
        // without samples, count as failures. The rethrow lets AnalyseFile record the reason.
        out.skipped = in.from_folder;
        throw;
    }
    const AudioFormat& format = input->Format();
    const std::string shown = in.path == "-" ? "standard input" : in.path;
    // Opening may fall back to the first stream when the one asked for does not exist, so the
    // number is compared with the count here.
    if (o.stream > format.streams)
        throw UsageError("--stream " + std::to_string(o.stream) + ": " + Named(in.path) + " has " +
                         Plural(format.streams, "audio stream", "audio streams"));
    // Channels count from 0 here and from 1 in the message. The cast keeps the comparison signed,
    // so that a negative channel, meaning none was picked, passes.
    if (o.channel >= static_cast<int>(format.channels))
        throw UsageError("--channel " + std::to_string(o.channel + 1) + ": " + Named(in.path) + " has " +
                         Plural(format.channels, "channel", "channels"));
    CheckRange(o, !outputs.svg.empty(), format.sample_rate);

    const std::string name = std::filesystem::path(shown).filename().string();
    Analyser analyser(o, in, *input, kind, outputs.spectrogram, SpectrogramTitle(name, format), progress, out.counted);
    const Analysis analysis = analyser.Run();
    const SpectrumAverage& average = analysis.average;
    // Without a single window there is no spectrum to weight or search, so this must precede
    // WeightedLevels.
    if (average.Windows() == 0) throw NoSamples(in.path, format);
    const Weighting weighting = *ParseWeighting(o.weighting);
    Levels weighted = WeightedLevels(o, format, average, kind, weighting);
    std::vector<double>& levels = weighted.db;
    const PeakRules& rules = weighted.rules;
    const std::vector<Peak>& peaks = weighted.peaks;
    const std::vector<Band> bands =
        o.bands ? FractionalOctaveBands(levels, format.sample_rate, o.size, o.bands,
                                        EquivalentNoiseBandwidth(kind, average.ShortestWindow(), o.size))
                : std::vector<Band>();
    const Averaging made = HowMade(o, format, analysis, kind);
    const SpectrumWords words = Describe(made);
    const bool each_channel =
        o.measure && o.channel < 0 && format.channels > 1 && o.spectrogram_channels == "separate";
    // Separate measurement needs several channels and none picked; otherwise the spectrum already
    // analysed is measured. EachChannel rewinds the input, which is harmless only because the main
    // pass has finished with it.
    const std::vector<Measurement> measurements = each_channel ? EachChannel(o, in, *input, kind, weighting)
                                                               : Measurements(o, format, average, kind, levels, peaks);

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
        // At 48000 Hz, --at 1.00001 rounds to frame 48000, so the part starts at 1 s; with a
        // shortest window of 4800 frames it ends at 1.1 s.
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
        // Both texts are complete before either file is written, so a failure while making the CSV
        // leaves no new JSON file behind.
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
        // Smoothing affects the drawn curve only; the peaks and bands come from the unsmoothed
        // levels.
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
    // Printed after the SVG is written, so a failed write throws before the report can name the
    // file.
    if (wanted.report) {
        Text text;
        PrintWritten(text.Stream(), outputs.svg, outputs.spectrogram);
        out.report += text.Take();
    }
    out.sample_rate = format.sample_rate;
    if (wanted.slices) {
        out.slices = analyser.TakeSlices();
        // The slices get the same weighting as the main spectrum, which keeps the two comparable.
        for (std::vector<double>& slice : out.slices)
            ApplyWeighting(weighting, slice, format.sample_rate, o.size, SpectrumAverage::kFloorDb);
        if (in.path != "-") out.start_time = OriginationTime(in.path).value_or("");
    }
    // This comes last because `levels` refers to weighted.db, whose contents are moved away here.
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
        // Handlers are tried in order, so the specific one stands first; it alone marks the error
        // as one of the options.
        out.error = e.what();
        out.usage = true;
    } catch (const std::exception& e) {
        out.error = e.what();
    }
    // A late failure, such as an SVG that cannot be written, can leave finished JSON and CSV
    // behind. They are dropped so that the batch does not take in a failed input; the report and
    // the byte count stay.
    if (!out.error.empty()) {
        out.json.clear();
        out.csv.clear();
    }
    return out;
}

}  // namespace spectrum
