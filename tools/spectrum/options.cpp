/*
 * Turns the command line into one Options value. The Add functions declare the options on a CLI11
 * app together with validators, each of which sees the text of a single value while the app
 * parses. ParseOptions then converts what could not be bound to a field directly, checks the
 * options against each other and fills in defaults that depend on the machine: the bundled sample
 * and the number of threads. Validators report trouble as a message, the checks after parsing as a
 * UsageError.
 */
#include "options.h"

#include <sched.h>

#include <charconv>
#include <cmath>
#include <filesystem>
#include <system_error>

#include "bands.h"
#include "spectrogram.h"

#ifndef WAVEFFT_VERSION
#define WAVEFFT_VERSION "unknown"
#endif
// The bundled sample relative to the installed executable's directory.
#ifndef WAVEFFT_SAMPLE_FROM_EXE
#define WAVEFFT_SAMPLE_FROM_EXE "../share/wavefft/sample.wav"
#endif

namespace spectrum {

namespace {

// The whole text has to be a number: "3s", " 3" and "+3" fail, and so do "inf" and "nan", which
// from_chars itself would accept. The result does not depend on the locale. The value may have
// been overwritten even when this returns false.
bool ParseDouble(std::string_view text, double& value) {
    const char* end = text.data() + text.size();
    const auto result = std::from_chars(text.data(), end, value);
    return !text.empty() && result.ec == std::errc() && result.ptr == end && std::isfinite(value);
}

}  // namespace

// Splits at the first colon, so "20:20000" gives 20 and 20000, while "1:2:3" fails because "2:3"
// is not a number. On failure lo and hi may already have changed; callers that pass fields they
// want to keep must have checked the text before.
bool ParseRange(const std::string& text, double& lo, double& hi) {
    const auto colon = text.find(':');
    return colon != std::string::npos && ParseDouble(std::string_view(text).substr(0, colon), lo) &&
           ParseDouble(std::string_view(text).substr(colon + 1), hi) && lo < hi;
}

namespace {

// Levels the plots can show: far beyond the quietest bin (-300 dB) and any
// level a finite sample gives, and yet spans whose ticks stay finite numbers.
constexpr double kLevelLimitDb = 1000;

// Follows the convention of CLI11 validators: an empty result means the text is fine, anything
// else is the message. "-20:100" is refused as frequencies but accepted as levels.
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
    // On Linux this link names the running binary, wherever it was started from. With the error
    // code, a failed read gives an empty path instead of an exception.
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::filesystem::path() : exe.parent_path();
}

// The bundled sample: where the install puts it relative to the executable,
// or beside the executable in the build tree.
std::string BundledSample() {
    const auto dir = ExecutableDir();
    if (dir.empty()) return "";
    // The installed place is tried first. From /usr/bin the default macro leads to
    // /usr/bin/../share/wavefft/sample.wav, which is returned without the "bin/.." step. An
    // absolute path in the macro would replace dir in the join.
    for (const auto& candidate : {dir / WAVEFFT_SAMPLE_FROM_EXE, dir / "sample.wav"}) {
        // A candidate that cannot be examined counts as absent, and the search goes on.
        std::error_code ec;
        if (std::filesystem::is_regular_file(candidate, ec)) return candidate.lexically_normal().string();
    }
    return "";
}

// A check that adds nothing to the option's line in --help.
CLI::Validator Silent(CLI::Validator v) { return v.description(""); }

// A finite number from 0 on; `what` names it in the message.
CLI::Validator NonNegative(const char* what) {
    // The lambda keeps the pointer, not a copy of the text, and outlives this call, so `what` must
    // be a string literal or live as long as the app.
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
            // n & (n - 1) clears the lowest set bit, which leaves 0 only for a power of two: 4096
            // & 4095 is 0, 6000 & 5999 is not. 0 would pass that test too, but the lower limit
            // stops it first. Signs, trailing characters and overflow are caught by the from_chars
            // result.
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
    // Options bound to a field leave it at its default from Options when they are not given. The
    // validator sees the text before it is converted.
    app.add_option("--size", o.size, "transform size, a power of two from 64 to 65536 (default 4096)")
        ->type_name("N")
        ->check(TransformSize());
    app.add_option("--window", o.window, "hann (default), hamming, blackman-harris, flattop or rect")
        ->type_name("NAME")
        ->check(Silent(CLI::IsMember({"hann", "hamming", "blackman-harris", "flattop", "rect"})));
    // at, from and to are optionals because 0 is a valid time and has to stay distinct from an
    // option not given.
    app.add_option("--at", o.at, "only the one window that starts there")
        ->type_name("SECONDS")
        ->check(NonNegative("a time in seconds"));
    app.add_option("--from", o.from, "start of the part analysed (default: the start)")
        ->type_name("SECONDS")
        ->check(NonNegative("a time in seconds"));
    app.add_option("--to", o.to, "end of the part analysed (default: the end)")
        ->type_name("SECONDS")
        ->check(NonNegative("a time in seconds"));
    // Bound to no field: o.channel counts from 0 and keeps -1 for the mix, so K must be shifted
    // after parsing.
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
    // An optional as well, since 0 dB is a level someone can ask for.
    app.add_option("--threshold", o.threshold,
                   "list no peak below this level (default: one step of the samples' resolution, e.g.\n"
                   "-90.3 dB for 16 bits, which hides the rounding spurs of pure tones, and at most\n"
                   "120 dB below the strongest bin)")
        ->type_name("DB")
        ->check(Level());
    app.add_option("--weighting", o.weighting, "frequency weighting of the levels: A, C or Z (default Z, none)")
        ->type_name("A|C|Z")
        ->check(Silent(CLI::IsMember({"A", "C", "Z"})));
    // 0 is not accepted here, so it can stand for "no bands" in the field.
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
                   "the spectrogram's and --measure's channels: mix (default: their mean, or --channel) or\n"
                   "separate (a panel and a measurement each)")
        ->type_name("mix|separate")
        ->check(Silent(CLI::IsMember({"mix", "separate"})));
    // One text holds two numbers, so no single field can be bound. The check parses into locals
    // just to judge the text; `each` runs after it, only on text that passed, and stores the
    // numbers in o.
    app.add_option("--image-size", "the spectrogram's plot area in pixels (default 1200x560; 200x100 to 8000x4000)")
        ->type_name("WxH")
        ->check(CLI::Validator(
            [](std::string& t) {
                std::size_t w = 0, h = 0;
                return spectrum::ParseImageSize(t, w, h);
            },
            "", "size"))
        ->each([&o](const std::string& t) { spectrum::ParseImageSize(t, o.image_columns, o.image_rows); });
    // Both ranges are read from the returned options after parsing; the validators here only judge
    // the text.
    auto* range = app.add_option("--range", "frequencies shown in the plot and the spectrogram, in Hz")
                      ->type_name("LO:HI")
                      ->check(CLI::Validator([](std::string& t) { return RangeCheck(t, true); }, "", "range"));
    auto* db_range = app.add_option("--db-range", "levels shown in the plot and the spectrogram, in dB")
                         ->type_name("LO:HI")
                         ->check(CLI::Validator([](std::string& t) { return RangeCheck(t, false); }, "", "range"));
    app.add_flag("--measure", o.measure,
                 "also measure the strongest tone: THD, THD+N, SINAD, SNR, ENOB and the noise density");
    // Written straight into o by `each`, so the result of ParseRange can be ignored: the check
    // before it has accepted the same text. Without the option the band stays 20 to 20000 Hz.
    app.add_option("--band", "the band of --measure's THD+N, SINAD and SNR in Hz (default 20:20000)")
        ->type_name("LO:HI")
        ->check(CLI::Validator([](std::string& t) { return RangeCheck(t, true); }, "", "range"))
        ->each([&o](const std::string& t) { ParseRange(t, o.band_lo, o.band_hi); });
    return {range, db_range};
}

// Many inputs: where they come from, how many at once, the batch's outputs.
void AddBatchOptions(CLI::App& app, Options& o) {
    app.add_flag("--recursive", o.recursive, "take the audio files of folders' subfolders too");
    app.add_flag("--skip-non-audio", o.skip_non_audio,
                 "skip files named that no decoder reads, as the files of folders are, rather than fail");
    // 0 is refused, which leaves it free to mean that --jobs was not given.
    app.add_option("--jobs", o.jobs, "analyse on N threads (default: every processor this process may use)")
        ->type_name("N")
        ->check(Silent(CLI::Range(1, 1024)));
    app.add_flag("--quiet", o.quiet, "no progress line on a terminal");
    app.add_option("--json-lines", o.json_lines,
                   "also write one line of JSON per input, the object --json writes, or {\"file\", \"error\"}\n"
                   "for an input that failed ('-': stdout)")
        ->type_name("FILE");
    app.add_option("--overlay", o.overlay, "also draw every input's spectrum in one SVG plot, a colour each")
        ->type_name("FILE.svg");
    app.add_option("--reference", o.reference, "draw the overlay's spectra as differences against this input's")
        ->type_name("FILE");
    app.add_option("--ltsa", o.ltsa,
                   "also write the long-term spectral average as PNG: a column per input (or --ltsa-slice),\n"
                   "its mean spectrum as colour")
        ->type_name("FILE.png");
    // 0 is refused, so a slice above 0 later tells that the option was given.
    app.add_option("--ltsa-slice", o.ltsa_slice, "the long-term spectral average's columns: one per SECONDS of each input")
        ->type_name("SECONDS")
        ->check(CLI::Validator(
            [](std::string& t) {
                double v = 0;
                return ParseDouble(t, v) && v > 0 ? std::string() : "must be a time in seconds above 0, not '" + t + "'";
            },
            "", "seconds"));
}

// "1/N" with N from 1 to 96 as N; 0 for anything else.
int ParseSmoothing(const std::string& text) {
    // "1/3" gives 3; "1/97", "2/3", "1/-3" and "1/3x" give 0. As 0 is no valid N, the validator
    // can use the result as a yes or no.
    int n = 0;
    if (text.size() < 3 || text.compare(0, 2, "1/") != 0) return 0;
    const auto r = std::from_chars(text.data() + 2, text.data() + text.size(), n);
    return r.ec == std::errc() && r.ptr == text.data() + text.size() && n >= 1 && n <= 96 ? n : 0;
}

}  // namespace

// The order matters: all options are declared first, then the line is parsed, then come the checks
// that need several values at once.
Options ParseOptions(CLI::App& app, int argc, char** argv) {
    // The app holds references to the fields of this local for the options bound to them, so it
    // must not parse again after this function has returned.
    Options o;
    app.description(
        "Prints the format of audio files and the strongest peaks of their spectra: the mean of\n"
        "half-overlapping windows over each whole file (or --from/--to), or one window (--at).\n"
        "Reads WAV (every variant, RF64), AIFF, FLAC, Ogg, MP3 and what else libsndfile opens,\n"
        "and through FFmpeg AAC, ALAC, Opus, WMA, AC-3 and the audio of video files.");
    app.footer(
        "Levels are in dB of full scale: a full-scale sine reads 0 dB with every window.\n"
        "Output names may hold {stem}, {name} and {dir} of each input, e.g. --svg 'plots/{stem}.svg'.\n"
        "Exit status: 0 done, 1 a file that cannot be read or written, 2 a usage error.");
    // Uses the app's name, so the caller has to set that before.
    app.set_version_flag("--version", app.get_name() + " " + WAVEFFT_VERSION);
    // No leading dash makes this the positional argument.
    app.add_option("FILE", o.files,
                   "audio files and folders of them; '-' reads standard input; without one, the bundled sample")
        ->type_name("");
    CLI::Option* channel = AddAnalysisOptions(app, o);
    const auto [range, db_range] = AddOutputOptions(app, o);
    AddBatchOptions(app, o);
    // Kept as an option instead of bound, because "1/N" has to be reduced to N first.
    CLI::Option* smooth =
        app.add_option("--smooth", "smooth the plotted curve over 1/N octave (N from 1 to 96, e.g. 1/3)")
            ->type_name("1/N")
            ->check(CLI::Validator(
                [](std::string& t) {
                    return ParseSmoothing(t) ? std::string() : "must be 1/N with N from 1 to 96, not '" + t + "'";
                },
                "", "fraction"));

    // --help and --version leave here as exceptions too, with the exit code of success, so none of
    // the checks below can get in their way. Past this line each single value has passed its
    // validator.
    app.parse(argc, argv);

    // An option tests true when it was given. --channel 1 becomes 0, the first channel; without it
    // the -1 for the mix stays.
    if (*channel) o.channel = channel->as<int>() - 1;
    // The text passed the same parser in its validator, so this cannot fail. LO must be below HI,
    // so a range left at 0:0 can only mean that none was given.
    if (*range) ParseRange(range->as<std::string>(), o.freq_lo, o.freq_hi);
    if (*db_range) ParseRange(db_range->as<std::string>(), o.db_lo, o.db_hi);
    // An empty name, as in --svg "", looks the same in o as no option at all; the count of uses
    // tells them apart. Otherwise the output asked for would silently not be written.
    for (const auto& [option, name] : {std::pair{"--svg", &o.svg}, std::pair{"--json", &o.json},
                                       std::pair{"--csv", &o.csv}, std::pair{"--spectrogram", &o.spectrogram}})
        if (name->empty() && app.count(option)) throw UsageError(std::string(option) + " needs a file name");
    // Without --from the part starts at 0, so --to 0 is refused as well: the part must not be
    // empty.
    if (o.to && *o.to <= o.from.value_or(0)) throw UsageError("--to must come after --from and after 0");
    // The start belongs to the part, the end does not: with --from 10 --to 20, --at 10 is accepted
    // and --at 20 refused.
    if (o.at && ((o.from && *o.at < *o.from) || (o.to && *o.at >= *o.to)))
        throw UsageError("--at must lie between --from and --to");
    // Comes before the checks below, which read an empty reference, overlay or ltsa name as an
    // option not given.
    for (const auto& [option, name] : {std::pair{"--json-lines", &o.json_lines}, std::pair{"--overlay", &o.overlay},
                                       std::pair{"--reference", &o.reference}, std::pair{"--ltsa", &o.ltsa}})
        if (name->empty() && app.count(option)) throw UsageError(std::string(option) + " needs a file name");
    if (!o.reference.empty() && o.overlay.empty()) throw UsageError("--reference needs --overlay");
    if (o.ltsa_slice > 0 && o.ltsa.empty()) throw UsageError("--ltsa-slice needs --ltsa");
    if (o.ltsa_slice > 0 && o.at) throw UsageError("--ltsa-slice and --at cannot go together: --at is one window");
    if (*smooth) o.smooth = ParseSmoothing(smooth->as<std::string>());
    // The sample is looked for only when no input is named, so an installation without it still
    // works on named files. "-" counts as a named input.
    if (o.files.empty()) {
        const std::string sample = BundledSample();
        if (sample.empty()) throw UsageError("no file given, and the bundled sample was not found");
        o.files.push_back(sample);
    }
    if (o.jobs == 0) o.jobs = AvailableProcessors();
    return o;
}


// Counts the processors the calling thread may be scheduled on, not those of the machine: started
// under an affinity mask of two processors, it returns 2.
unsigned AvailableProcessors() {
    cpu_set_t set;
    CPU_ZERO(&set);
    // The call can fail, for instance when the kernel's mask is larger than cpu_set_t; one thread
    // is then the fallback. The maximum keeps the result usable as a thread count.
    if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
    return 1;
}

}  // namespace spectrum
