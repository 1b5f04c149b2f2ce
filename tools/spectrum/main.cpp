// wavefft-spectrum: the spectrum of an audio file, its strongest peaks, and on
// request a plot, a spectrogram and the numbers for scripts. Audio comes in
// through libsndfile; every transform is the library's FftDouble.
#include <CLI/CLI.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "analysis.h"
#include "bands.h"
#include "audio_input.h"
#include "export.h"
#include "measure.h"
#include "mix.h"
#include "output_file.h"
#include "spectrogram.h"
#include "svg.h"
#include "text_report.h"
#include "weighting.h"
#include "window.h"

#ifndef WAVEFFT_VERSION
#define WAVEFFT_VERSION "unknown"
#endif
// The bundled sample relative to the installed executable's directory.
#ifndef WAVEFFT_SAMPLE_FROM_EXE
#define WAVEFFT_SAMPLE_FROM_EXE "../share/wavefft/sample.wav"
#endif

namespace {

using spectrum::Format;
using spectrum::Plural;

constexpr const char* kProgram = "wavefft-spectrum";

struct Options {
    std::string file;
    std::uint32_t size = 4096;
    std::string window = "hann";
    std::optional<double> at, from, to;
    int channel = -1;  // 0-based; -1 mixes all channels
    unsigned stream = 1;  // --stream: the file's audio stream, 1 the first
    std::size_t peaks = 6;
    double min_prominence = 15;
    std::optional<double> threshold;
    std::string svg, json, csv, spectrogram;
    std::uint32_t spectrogram_size = 0;  // 0: DefaultSpectrogramSize
    bool log_frequency = false;
    std::size_t image_columns = 0, image_rows = 0;  // --image-size; 0: 1200x560
    std::string spectrogram_channels = "mix";      // --channels: mix or separate
    double freq_lo = 0, freq_hi = 0, db_lo = 0, db_hi = 0;
    bool measure = false;
    double band_lo = 20, band_hi = 20000;  // --band of --measure
    std::string weighting = "Z";
    int bands = 0;  // --bands: 1/B-octave bands; 0: none
};

// A usage error: the message, the usage line, exit status 2.
struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

bool ParseDouble(std::string_view text, double& value) {
    const char* end = text.data() + text.size();
    const auto result = std::from_chars(text.data(), end, value);
    return !text.empty() && result.ec == std::errc() && result.ptr == end && std::isfinite(value);
}

// "LO:HI" with LO < HI.
bool ParseRange(const std::string& text, double& lo, double& hi) {
    const auto colon = text.find(':');
    return colon != std::string::npos && ParseDouble(std::string_view(text).substr(0, colon), lo) &&
           ParseDouble(std::string_view(text).substr(colon + 1), hi) && lo < hi;
}

// Levels the plots can show: far beyond the quietest bin (-300 dB) and any
// level a finite sample gives, and yet spans whose ticks stay finite numbers.
constexpr double kLevelLimitDb = 1000;

std::string RangeCheck(const std::string& text, bool frequencies) {
    double lo = 0, hi = 0;
    if (!ParseRange(text, lo, hi)) return "must be LO:HI with LO below HI, not '" + text + "'";
    if (frequencies && lo < 0) return "must not start below 0 Hz";
    if (!frequencies && (lo < -kLevelLimitDb || hi > kLevelLimitDb))
        return "must lie within -1000 to 1000 dB, not '" + text + "'";
    return "";
}

// The directory of the running executable, for the bundled sample.
std::filesystem::path ExecutableDir() {
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::filesystem::path() : exe.parent_path();
}

// The bundled sample: where the install puts it relative to the executable,
// or beside the executable in the build tree.
std::string BundledSample() {
    const auto dir = ExecutableDir();
    if (dir.empty()) return "";
    for (const auto& candidate : {dir / WAVEFFT_SAMPLE_FROM_EXE, dir / "sample.wav"}) {
        std::error_code ec;
        if (std::filesystem::is_regular_file(candidate, ec)) return candidate.lexically_normal().string();
    }
    return "";
}

// A check that adds nothing to the option's line in --help.
CLI::Validator Silent(CLI::Validator v) { return v.description(""); }

// A finite number from 0 on; `what` names it in the message.
CLI::Validator NonNegative(const char* what) {
    return CLI::Validator(
        [what](std::string& text) {
            double value = 0;
            if (ParseDouble(text, value) && value >= 0) return std::string();
            return std::string("must be ") + what + " from 0 on, not '" + text + "'";
        },
        "", "non-negative");
}

// A power of two from 64 to 65536.
CLI::Validator TransformSize() {
    return CLI::Validator(
        [](std::string& text) {
            unsigned long n = 0;
            const auto r = std::from_chars(text.data(), text.data() + text.size(), n);
            if (r.ec != std::errc() || r.ptr != text.data() + text.size() || n < 64 || n > 65536 ||
                (n & (n - 1)) != 0)
                return std::string("must be a power of two from 64 to 65536");
            return std::string();
        },
        "", "power of two");
}

// A level in dB: any finite number.
CLI::Validator Level() {
    return CLI::Validator(
        [](std::string& text) {
            double value = 0;
            if (ParseDouble(text, value)) return std::string();
            return "must be a level in dB, a finite number, not '" + text + "'";
        },
        "", "level");
}

// The options of the analysis and of the peaks listed; returns --channel's,
// which is 1-based on the command line.
CLI::Option* AddAnalysisOptions(CLI::App& app, Options& o) {
    app.add_option("--size", o.size, "transform size, a power of two from 64 to 65536 (default 4096)")
        ->type_name("N")
        ->check(TransformSize());
    app.add_option("--window", o.window, "hann (default), hamming, blackman-harris, flattop or rect")
        ->type_name("NAME")
        ->check(Silent(CLI::IsMember({"hann", "hamming", "blackman-harris", "flattop", "rect"})));
    app.add_option("--at", o.at, "only the one window that starts there")
        ->type_name("SECONDS")
        ->check(NonNegative("a time in seconds"));
    app.add_option("--from", o.from, "start of the part analysed (default: the start)")
        ->type_name("SECONDS")
        ->check(NonNegative("a time in seconds"));
    app.add_option("--to", o.to, "end of the part analysed (default: the end)")
        ->type_name("SECONDS")
        ->check(NonNegative("a time in seconds"));
    auto* channel = app.add_option("--channel", "only channel K (1 is the first) instead of all channels mixed")
                        ->type_name("K")
                        ->check(Silent(CLI::Range(1, 65535)));
    app.add_option("--stream", o.stream, "the file's audio stream K (1, the default, is the first), as in MP4 or Matroska")
        ->type_name("K")
        ->check(Silent(CLI::Range(1, 65535)));
    app.add_option("--peaks", o.peaks, "list at most COUNT peaks (default 6)")
        ->type_name("COUNT")
        ->check(Silent(CLI::Range(0, 1000)));
    app.add_option("--min-prominence", o.min_prominence,
                   "dB a peak must stand over the higher of the lowest levels on either side before a\n"
                   "higher one (its topographic prominence; default 15)")
        ->type_name("DB")
        ->check(NonNegative("a level difference in dB"));
    app.add_option("--threshold", o.threshold,
                   "list no peak below this level (default: one step of the samples' resolution, e.g.\n"
                   "-90.3 dB for 16 bits, which hides the rounding spurs of pure tones, and at most\n"
                   "120 dB below the strongest bin)")
        ->type_name("DB")
        ->check(Level());
    app.add_option("--weighting", o.weighting, "frequency weighting of the levels: A, C or Z (default Z, none)")
        ->type_name("A|C|Z")
        ->check(Silent(CLI::IsMember({"A", "C", "Z"})));
    app.add_option("--bands", o.bands, "also the levels of 1/B-octave bands: 1, 3, 6, 12 or 24")
        ->type_name("B")
        ->check(Silent(CLI::IsMember({1, 3, 6, 12, 24})));
    return channel;
}

// The outputs and what the plots show; returns --range's and --db-range's,
// which are LO:HI on the command line.
std::pair<CLI::Option*, CLI::Option*> AddOutputOptions(CLI::App& app, Options& o) {
    app.add_option("--svg", o.svg, "also write the spectrum as an SVG plot")->type_name("FILE");
    app.add_option("--json", o.json, "also write the format, settings, peaks and spectrum as JSON ('-': stdout)")
        ->type_name("FILE");
    app.add_option("--csv", o.csv, "also write the spectrum as frequency_hz,level_db rows ('-': stdout)")
        ->type_name("FILE");
    app.add_option("--spectrogram", o.spectrogram, "also write a spectrogram (time across, frequency up) as PNG")
        ->type_name("FILE.png");
    app.add_option("--spectrogram-size", o.spectrogram_size,
                   "the spectrogram's transform size, a power of two from 64 to 65536 (default: the\n"
                   "nearest to 32 ms, at most --size); the mean spectrum keeps --size")
        ->type_name("N")
        ->check(TransformSize());
    app.add_flag("--log-frequency", o.log_frequency,
                 "the spectrogram's frequency axis logarithmic, from the first bin (or --range's low end) up");
    app.add_option("--channels", o.spectrogram_channels,
                   "the spectrogram's channels: mix (default: their mean, or --channel) or separate (a panel each)")
        ->type_name("mix|separate")
        ->check(Silent(CLI::IsMember({"mix", "separate"})));
    app.add_option("--image-size", "the spectrogram's plot area in pixels (default 1200x560; 200x100 to 8000x4000)")
        ->type_name("WxH")
        ->check(CLI::Validator(
            [](std::string& t) {
                std::size_t w = 0, h = 0;
                return spectrum::ParseImageSize(t, w, h);
            },
            "", "size"))
        ->each([&o](const std::string& t) { spectrum::ParseImageSize(t, o.image_columns, o.image_rows); });
    auto* range = app.add_option("--range", "frequencies shown in the plot and the spectrogram, in Hz")
                      ->type_name("LO:HI")
                      ->check(CLI::Validator([](std::string& t) { return RangeCheck(t, true); }, "", "range"));
    auto* db_range = app.add_option("--db-range", "levels shown in the plot and the spectrogram, in dB")
                         ->type_name("LO:HI")
                         ->check(CLI::Validator([](std::string& t) { return RangeCheck(t, false); }, "", "range"));
    app.add_flag("--measure", o.measure,
                 "also measure the strongest tone: THD, THD+N, SINAD, SNR, ENOB and the noise density");
    app.add_option("--band", "the band of --measure's THD+N, SINAD and SNR in Hz (default 20:20000)")
        ->type_name("LO:HI")
        ->check(CLI::Validator([](std::string& t) { return RangeCheck(t, true); }, "", "range"))
        ->each([&o](const std::string& t) { ParseRange(t, o.band_lo, o.band_hi); });
    return {range, db_range};
}

Options ParseOptions(CLI::App& app, int argc, char** argv) {
    Options o;
    app.description(
        "Prints the format of an audio file and the strongest peaks of its spectrum: the mean of\n"
        "half-overlapping windows over the whole file (or --from/--to), or one window (--at).\n"
        "Reads WAV (every variant, RF64), AIFF, FLAC, Ogg, MP3 and what else libsndfile opens.");
    app.footer(
        "Levels are in dB of full scale: a full-scale sine reads 0 dB with every window.\n"
        "Exit status: 0 done, 1 a file that cannot be read or written, 2 a usage error.");
    app.set_version_flag("--version", std::string(kProgram) + " " + WAVEFFT_VERSION);
    app.add_option("FILE", o.file, "audio file; '-' reads standard input; without one, the bundled sample")
        ->type_name("");
    CLI::Option* channel = AddAnalysisOptions(app, o);
    const auto [range, db_range] = AddOutputOptions(app, o);

    app.parse(argc, argv);

    if (*channel) o.channel = channel->as<int>() - 1;
    if (*range) ParseRange(range->as<std::string>(), o.freq_lo, o.freq_hi);
    if (*db_range) ParseRange(db_range->as<std::string>(), o.db_lo, o.db_hi);
    for (const auto& [option, name] : {std::pair{"--svg", &o.svg}, std::pair{"--json", &o.json},
                                       std::pair{"--csv", &o.csv}, std::pair{"--spectrogram", &o.spectrogram}})
        if (name->empty() && app.count(option)) throw UsageError(std::string(option) + " needs a file name");
    if (o.to && *o.to <= o.from.value_or(0)) throw UsageError("--to must come after --from and after 0");
    if (o.at && ((o.from && *o.at < *o.from) || (o.to && *o.at >= *o.to)))
        throw UsageError("--at must lie between --from and --to");
    if (o.file.empty()) {
        o.file = BundledSample();
        if (o.file.empty()) throw UsageError("no file given, and the bundled sample was not found");
    }
    return o;
}

// The spectrum of the part of the input the options ask for.
struct Analysis {
    spectrum::SpectrumAverage average;
    std::int64_t first = 0;  // the first frame read
    std::int64_t read = 0;   // frames read from there
};

// The spectrogram the options ask for, but for the part of the file it shows.
spectrum::SpectrogramSettings Spectrogram(const Options& o, const spectrum::AudioFormat& format,
                                          spectrum::WindowKind kind, const std::string& title) {
    spectrum::SpectrogramSettings s;
    s.output = o.spectrogram;
    s.title = title;
    s.sample_rate = format.sample_rate;
    s.channels = format.channels;
    s.channel = o.channel;
    s.size = o.spectrogram_size ? o.spectrogram_size : spectrum::DefaultSpectrogramSize(format.sample_rate, o.size);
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

// The file named in messages: quoted, or "standard input" for "-".
std::string Named(const std::string& file) { return file == "-" ? std::string("standard input") : "'" + file + "'"; }

// The error of a part with no samples to analyse.
spectrum::InputError NoSamples(const Options& o, const spectrum::AudioFormat& format) {
    return spectrum::InputError(Named(o.file) + (format.frames == 0 ? ": the file holds no samples"
                                                                    : ": no samples in the part asked for"));
}

// Reads [--from, --to) in one pass, or only the --at window, and adds its
// windows to the mean spectrum. With --spectrogram the image is drawn in the
// same pass and its windows, the same ones, make the mean spectrum.
Analysis Analyse(const Options& o, spectrum::AudioInput& input, spectrum::WindowKind kind, const std::string& title) {
    using namespace spectrum;
    const std::string shown = Named(o.file);
    // A sample so large that its power would not be a finite number cannot
    // be analysed: refused, rather than levels that read nothing.
    const auto CheckMagnitudes = [&](const double* samples, std::size_t frames, unsigned channels,
                                     std::int64_t first_frame) {
        for (std::size_t i = 0; i < frames * channels; ++i)
            if (std::fabs(samples[i]) > kLargestSample)
                throw InputError(shown + ": the sample of frame " +
                                 std::to_string(first_frame + static_cast<std::int64_t>(i / channels)) + " is " +
                                 Format("%g", samples[i]) +
                                 " times full scale, too large for its power to be computed (at most 1e15 times, 300 dB over)");
    };
    const AudioFormat& format = input.Format();
    const double rate = format.sample_rate;
    const unsigned channels = format.channels;
    const auto length = static_cast<double>(format.frames);
    // A time as a frame, in double until it is known to lie within the file,
    // so that no time overflows: a time past the end is the end.
    const auto frame_at = [&](double seconds) {
        return static_cast<std::int64_t>(std::min(std::round(seconds * rate), length));
    };
    const auto past_end = [&](const char* option, double seconds) {
        return UsageError(std::string(option) + " " + Format("%g", seconds) + " is past the end of the file (" +
                          Format("%.3f", length / rate) + " s)");
    };
    for (const auto& [option, value] : {std::pair{"--at", o.at}, std::pair{"--from", o.from}})
        if (value && std::round(*value * rate) >= length) throw past_end(option, *value);

    const bool single = o.at.has_value();
    const bool spectrogram = !o.spectrogram.empty();
    // A spectrogram of windows of --size makes the mean spectrum too;
    // otherwise the mean spectrum is made of the same samples beside it.
    const bool shared = spectrogram && Spectrogram(o, format, kind, title).size == o.size &&
                        !(format.channels > 1 && o.spectrogram_channels == "separate");
    const std::int64_t at = single ? frame_at(*o.at) : 0;
    // Without a spectrogram, --at reads its window alone.
    const std::int64_t first = single && !spectrogram ? at : o.from ? frame_at(*o.from) : 0;
    const std::int64_t end = single && !spectrogram ? at + o.size : o.to ? frame_at(*o.to) : format.frames;
    if (first > 0 && !input.SkipTo(first)) throw past_end("--from", static_cast<double>(first) / rate);

    Analysis result{SpectrumAverage(o.size, kind), first, 0};
    SpectrumAverage& average = result.average;
    std::vector<double> one_window;  // the --at window's samples
    std::vector<double> mono;
    // Delivers up to `frames` frames of the part asked for; 0 at its end.
    const auto next = [&](double* interleaved, std::size_t frames) -> std::size_t {
        const std::int64_t position = first + result.read;
        frames = static_cast<std::size_t>(std::clamp<std::int64_t>(end - position, 0, static_cast<std::int64_t>(frames)));
        const std::size_t got = frames ? input.Read(interleaved, frames) : 0;
        CheckMagnitudes(interleaved, got, channels, position);
        result.read += static_cast<std::int64_t>(got);
        if (shared && !single) return got;
        mono.resize(got);
        MixDown(interleaved, got, channels, o.channel, mono.data());
        if (!single) {
            average.Push(mono);
            return got;
        }
        // The part of this block inside [at, at + size).
        const std::int64_t lo = std::max(position, at);
        const std::int64_t hi = std::min(position + static_cast<std::int64_t>(got), at + o.size);
        for (std::int64_t p = lo; p < hi; ++p) one_window.push_back(mono[static_cast<std::size_t>(p - position)]);
        return got;
    };

    if (spectrogram) {
        if (std::min(end, format.frames) <= first) throw NoSamples(o, format);
        SpectrogramSettings s = Spectrogram(o, format, kind, title);
        s.start_seconds = static_cast<double>(first) / rate;
        s.frames = std::max<std::int64_t>(0, std::min(end, format.frames) - first);
        if (!single && shared) s.on_window = [&](const double* power, std::size_t windowed) { average.AddPower(power, windowed); };
        WriteSpectrogram(s, next);
    } else {
        std::vector<double> block(std::size_t{8192} * channels);
        while (next(block.data(), 8192) != 0) {
        }
    }
    if (single) {
        if (one_window.empty()) throw past_end("--at", *o.at);
        average.AddWindow(one_window.data(), one_window.size());
    } else if (!shared) {
        average.Finish();
    }
    return result;
}

// The outputs asked for, in the order they are written.
std::vector<spectrum::OutputTarget> Outputs(const Options& o) {
    std::vector<spectrum::OutputTarget> outputs;
    for (const auto& [option, path] : {std::pair{"--json", &o.json}, std::pair{"--csv", &o.csv},
                                       std::pair{"--svg", &o.svg}, std::pair{"--spectrogram", &o.spectrogram}})
        if (!path->empty()) outputs.push_back({option, *path});
    return outputs;
}

// --range against the band the file has: the spectrogram shows 0 Hz to the
// Nyquist frequency, the plot's logarithmic axis starts at the first bin.
void CheckRange(const Options& o, double rate) {
    const double nyquist = rate / 2, first_bin = rate / o.size;
    if (o.measure && o.band_lo >= nyquist)
        throw UsageError("--band " + Format("%g", o.band_lo) + Format(":%g", o.band_hi) +
                         " lies above the file's band, which ends at the Nyquist frequency, " + Format("%g Hz", nyquist));
    if (o.freq_lo == 0 && o.freq_hi == 0) return;
    const std::string range = "--range " + Format("%g", o.freq_lo) + Format(":%g", o.freq_hi);
    if (o.freq_lo >= nyquist)
        throw UsageError(range + " lies above the file's band, which ends at the Nyquist frequency, " +
                         Format("%g Hz", nyquist));
    if (!o.svg.empty() && o.freq_hi <= first_bin)
        throw UsageError(range + " lies below the plot's frequency axis, which starts at the first bin, " +
                         Format("%g Hz", first_bin) + " (--size " + std::to_string(o.size) + ")");
}

// The rules for the peaks listed. By default they stand above one step of
// the samples' resolution, below which lie the rounding spurs of pure tones,
// and no more than 120 dB below the strongest bin, where lie the spurs of a
// generator or converter and the far side lobes of strong tones.
spectrum::PeakRules Rules(const Options& o, const spectrum::AudioFormat& format,
                          const spectrum::SpectrumAverage& average, const std::vector<double>& levels,
                          spectrum::WindowKind kind) {
    spectrum::PeakRules rules;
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

// What the spectrum of the analysis is, in words.
spectrum::SpectrumWords Words(const Options& o, const spectrum::AudioFormat& format, const Analysis& analysis,
                              spectrum::WindowKind kind) {
    spectrum::Averaging a;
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
    return Describe(a);
}

// --measure's measurements of the spectrum analysed (its levels weighted as
// --weighting says) about its strongest peak listed; none without --measure
// or without a peak.
std::vector<spectrum::Measurement> Measurements(const Options& o, const spectrum::AudioFormat& format,
                                                const spectrum::SpectrumAverage& average, spectrum::WindowKind kind,
                                                const std::vector<double>& levels,
                                                const std::vector<spectrum::Peak>& peaks) {
    using namespace spectrum;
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

// The JSON, the CSV and the SVG plot asked for, in that order.
void WriteOutputs(const Options& o, const spectrum::AudioFormat& format, spectrum::WindowKind kind,
                  const std::string& name, const spectrum::SpectrumWords& words, const std::vector<double>& levels,
                  const std::vector<spectrum::Peak>& peaks, const std::vector<spectrum::Measurement>& measurements,
                  const std::vector<spectrum::Band>& bands) {
    using namespace spectrum;
    if (!o.json.empty() || !o.csv.empty()) {
        Report r;
        r.file = o.file;
        r.format = format;
        r.size = o.size;
        r.window = std::string(WindowName(kind));
        r.averaging = o.at ? "none" : "mean";
        r.channel = o.channel;
        r.peaks = peaks;
        r.levels_db = levels;
        r.measure = o.measure;
        r.measurements = measurements;
        r.weighting = o.weighting;
        r.fraction = o.bands;
        r.bands = bands;
        if (!o.json.empty()) WriteText(o.json, ToJson(r));
        if (!o.csv.empty()) WriteText(o.csv, ToCsv(r));
    }
    if (!o.svg.empty()) {
        Plot plot;
        plot.title = PlotTitle(name, format);
        plot.subtitle = words.what + "; " + words.source + "; bins of " + words.bin;
        plot.sample_rate = format.sample_rate;
        plot.size = o.size;
        plot.levels_db = levels;
        plot.peaks = peaks;
        plot.freq_lo = o.freq_lo;
        plot.freq_hi = o.freq_hi;
        plot.db_lo = o.db_lo;
        plot.db_hi = o.db_hi;
        plot.window = std::string(WindowName(kind));
        plot.unit = std::string(WeightingUnit(*ParseWeighting(o.weighting)));
        plot.bands = bands;
        WriteText(o.svg, RenderSvg(plot));
    }
}

int Run(const Options& o) {
    using namespace spectrum;
    const WindowKind kind = *ParseWindow(o.window);
    const std::vector<OutputTarget> outputs = Outputs(o);
    CheckOutputs(outputs, o.file);
    std::unique_ptr<AudioInput> input = AudioInput::Open(o.file, o.stream - 1);
    const AudioFormat& format = input->Format();
    const std::string shown = o.file == "-" ? "standard input" : o.file;
    if (o.stream > format.streams)
        throw UsageError("--stream " + std::to_string(o.stream) + ": the file has " +
                         Plural(format.streams, "audio stream", "audio streams"));
    if (o.channel >= static_cast<int>(format.channels))
        throw UsageError("--channel " + std::to_string(o.channel + 1) + ": the file has " +
                         Plural(format.channels, "channel", "channels"));
    CheckRange(o, format.sample_rate);

    const std::string name = std::filesystem::path(shown).filename().string();
    const Analysis analysis = Analyse(o, *input, kind, SpectrogramTitle(name, format));
    const SpectrumAverage& average = analysis.average;
    if (average.Windows() == 0) throw NoSamples(o, format);
    std::vector<double> levels = average.LevelsDb();
    const Weighting weighting = *ParseWeighting(o.weighting);
    ApplyWeighting(weighting, levels, format.sample_rate, o.size, SpectrumAverage::kFloorDb);
    const std::vector<Band> bands =
        o.bands ? FractionalOctaveBands(levels, format.sample_rate, o.size, o.bands,
                                        EquivalentNoiseBandwidth(kind, average.ShortestWindow(), o.size))
                : std::vector<Band>();
    const std::vector<Peak> peaks =
        FindPeaks(levels, format.sample_rate, o.size, Rules(o, format, average, levels, kind));
    const SpectrumWords words = Words(o, format, analysis, kind);
    const std::vector<Measurement> measurements = Measurements(o, format, average, kind, levels, peaks);

    // The text report, unless standard output carries an output.
    const bool report = std::none_of(outputs.begin(), outputs.end(), [](const auto& t) { return t.path == "-"; });
    if (report) {
        const bool silence = std::all_of(levels.begin(), levels.end(),
                                         [](double l) { return l <= SpectrumAverage::kFloorDb; });
        PrintReport(shown, format, words, peaks, silence, WeightingUnit(weighting));
        if (o.bands) PrintBands(bands, WeightingUnit(weighting));
        if (o.measure) PrintMeasurements(measurements);
        FinishStandardOutput();
    }
    WriteOutputs(o, format, kind, name, words, levels, peaks, measurements, bands);
    if (report) PrintWritten(o.svg, o.spectrogram);
    return 0;
}

void PrintUsage(const CLI::App& app, const std::string& message) {
    std::fprintf(stderr, "%s: %s\n%sRun '%s --help' for the options.\n", kProgram, message.c_str(),
                 CLI::Formatter().make_usage(&app, kProgram).c_str(), kProgram);
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app;
    app.name(kProgram);
    Options options;
    try {
        options = ParseOptions(app, argc, argv);
    } catch (const CLI::ParseError& e) {
        if (e.get_exit_code() == static_cast<int>(CLI::ExitCodes::Success)) return app.exit(e);
        PrintUsage(app, e.what());
        return 2;
    } catch (const UsageError& e) {
        PrintUsage(app, e.what());
        return 2;
    }
    try {
        const int status = Run(options);
        // What standard output did not take is an error too, found at the
        // latest when it is closed.
        spectrum::FinishStandardOutput();
        if (std::fclose(stdout) != 0)
            throw std::runtime_error(std::string("cannot write standard output: ") + std::strerror(errno));
        return status;
    } catch (const UsageError& e) {
        PrintUsage(app, e.what());
        return 2;
    } catch (const spectrum::OutputConflict& e) {
        PrintUsage(app, e.what());
        return 2;
    } catch (const std::exception& e) {
        std::fflush(stdout);
        std::fprintf(stderr, "%s: %s\n", kProgram, e.what());
        return 1;
    }
}
