// wavefft-spectrum: the spectrum of a PCM WAVE file, read and transformed
// through the library's four public functions only, as any host would.
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#if defined(_WIN32)
#include <io.h>
#define isatty _isatty
#define fileno _fileno
#else
#include <unistd.h>
#endif

#include "analysis.h"
#include "svg.h"
#include "wavefft.h"

namespace {

constexpr const char* kProgram = "wavefft-spectrum";
constexpr const char* kUsage =
    "usage: wavefft-spectrum [--size N] [--at SECONDS] [--channel K] [--peaks COUNT]\n"
    "                        [--svg FILE] [FILE.wav]\n";
constexpr const char* kHelp =
    "\n"
    "Prints the format of a PCM WAVE file and the strongest peaks of its spectrum.\n"
    "Without FILE.wav it reads the bundled sample.\n"
    "\n"
    "  --size N        transform size, a power of two from 64 to 65536 (default 4096)\n"
    "  --at SECONDS    the one window starting there, instead of the average of\n"
    "                  half-overlapping Hann windows over the whole file\n"
    "  --channel K     only channel K (1 = first) instead of all channels mixed\n"
    "  --peaks COUNT   how many peaks to list, 1 to 100 (default 6)\n"
    "  --svg FILE      also write the spectrum as an SVG plot\n"
    "\n"
    "Exit status: 0 done, 1 a file that cannot be read or converted, 2 a usage error.\n";

// Where the bundled sample lives: in the build tree, then installed.
#ifndef WAVEFFT_SAMPLE_BUILD
#define WAVEFFT_SAMPLE_BUILD ""
#endif
#ifndef WAVEFFT_SAMPLE_INSTALLED
#define WAVEFFT_SAMPLE_INSTALLED ""
#endif

struct Options {
    std::uint32_t size = 4096;
    std::optional<double> at;
    int channel = -1;  // 0-based; -1 mixes all channels
    std::size_t peaks = 6;
    std::string svg;
    std::string file;
};

[[noreturn]] void Usage(const std::string& message) {
    std::fprintf(stderr, "%s: %s\n%s", kProgram, message.c_str(), kUsage);
    std::exit(2);
}

// A file the tool cannot use: a plain message, exit status 1.
[[noreturn]] void Fail(const std::string& message) {
    std::fprintf(stderr, "%s: %s\n", kProgram, message.c_str());
    std::exit(1);
}

template <typename T>
bool ParseNumber(std::string_view text, T& value) {
    const char* end = text.data() + text.size();
    const auto result = std::from_chars(text.data(), end, value);
    return result.ec == std::errc() && result.ptr == end && !text.empty();
}

Options ParseOptions(int argc, char** argv) {
    Options o;
    bool have_file = false;
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (arg == "-h" || arg == "--help") {
            std::printf("%s%s", kUsage, kHelp);
            std::exit(0);
        }
        if (arg.size() < 2 || arg.substr(0, 2) != "--" || arg == "--") {
            if (arg == "--" && i + 1 < argc) arg = argv[++i];
            if (have_file) Usage("more than one file given");
            o.file = std::string(arg);
            have_file = true;
            continue;
        }
        // --name VALUE or --name=VALUE
        std::string name(arg), value;
        const auto eq = arg.find('=');
        if (eq != std::string_view::npos) {
            name = std::string(arg.substr(0, eq));
            value = std::string(arg.substr(eq + 1));
        } else if (name == "--size" || name == "--at" || name == "--channel" || name == "--peaks" ||
                   name == "--svg") {
            if (i + 1 >= argc) Usage(name + " needs a value");
            value = argv[++i];
        }
        if (name == "--size") {
            std::uint32_t n = 0;
            if (!ParseNumber(value, n) || n < 64 || n > 65536 || (n & (n - 1)) != 0)
                Usage("--size must be a power of two from 64 to 65536, not '" + value + "'");
            o.size = n;
        } else if (name == "--at") {
            double s = 0;
            if (!ParseNumber(value, s) || !std::isfinite(s) || s < 0)
                Usage("--at must be a time in seconds from 0 on, not '" + value + "'");
            o.at = s;
        } else if (name == "--channel") {
            int k = 0;
            if (!ParseNumber(value, k) || k < 1 || k > 65535)
                Usage("--channel must be a channel number from 1 on, not '" + value + "'");
            o.channel = k - 1;
        } else if (name == "--peaks") {
            std::size_t n = 0;
            if (!ParseNumber(value, n) || n < 1 || n > 100)
                Usage("--peaks must be a count from 1 to 100, not '" + value + "'");
            o.peaks = n;
        } else if (name == "--svg") {
            if (value.empty()) Usage("--svg needs a file name");
            o.svg = value;
        } else {
            Usage("unknown option '" + name + "'");
        }
    }
    if (!have_file) {
        for (const char* candidate : {WAVEFFT_SAMPLE_BUILD, WAVEFFT_SAMPLE_INSTALLED}) {
            std::error_code ec;
            if (*candidate && std::filesystem::is_regular_file(candidate, ec)) {
                o.file = candidate;
                break;
            }
        }
        if (o.file.empty()) Usage("no file given, and the bundled sample was not found");
    }
    return o;
}

// The sample bytes of one file, read through ReadWaveData in windows of whole
// frames of at most 32767 bytes.
class SampleSource {
public:
    SampleSource(std::string path, const spectrum::PcmLayout& layout, int channel)
        : path_(std::move(path)), layout_(layout), channel_(channel),
          block_(std::make_unique<WaveDataBlock>()) {
        chunk_ = WAVEFFT_MAX_WINDOW / layout_.BytesPerFrame() * layout_.BytesPerFrame();
    }

    // Reads no samples: checks that the library accepts the data chunk and
    // returns its size field.
    std::uint32_t DataSize() {
        Read(0, 0);
        return block_->DataSize;
    }

    // Frames [first, first + count) converted to samples, handed to sink in
    // pieces; progress(done, total) after each piece.
    template <typename Sink, typename Progress>
    void Frames(std::uint64_t first, std::uint64_t count, Sink&& sink, Progress&& progress) {
        const std::uint64_t frame = layout_.BytesPerFrame();
        std::uint64_t offset = first * frame;
        const std::uint64_t end = offset + count * frame;
        std::vector<double> samples;
        while (offset < end) {
            const auto bytes = static_cast<std::uint32_t>(std::min<std::uint64_t>(chunk_, end - offset));
            Read(offset, bytes);
            samples.clear();
            spectrum::AppendFrames({block_->Samples, bytes}, layout_, channel_, samples);
            sink(std::span<const double>(samples));
            offset += bytes;
            progress(offset - first * frame, count * frame);
        }
    }

private:
    void Read(std::uint64_t offset, std::uint32_t bytes) {
        // The library reports its own errors (an error box, on Linux a line on
        // standard error); the tool adds nothing to them.
        if (ReadWaveData(path_.c_str(), static_cast<std::int16_t>(bytes), static_cast<std::int32_t>(offset),
                         block_.get()) == 0)
            std::exit(1);
    }

    std::string path_;
    spectrum::PcmLayout layout_;
    int channel_;
    std::uint32_t chunk_;
    std::unique_ptr<WaveDataBlock> block_;
};

// A percentage on standard error, only when that is a terminal and the file is
// long enough for the wait to be noticed.
class Progress {
public:
    explicit Progress(std::uint64_t total_bytes)
        : shown_(total_bytes >= (32u << 20) && isatty(fileno(stderr))) {}
    void operator()(std::uint64_t done, std::uint64_t total) {
        if (!shown_ || total == 0) return;
        const int percent = static_cast<int>(done * 100 / total);
        if (percent == last_) return;
        last_ = percent;
        std::fprintf(stderr, "\r%s: reading %3d%%", kProgram, percent);
        std::fflush(stderr);
    }
    ~Progress() {
        if (shown_ && last_ >= 0) std::fprintf(stderr, "\r%40s\r", "");
    }

private:
    bool shown_;
    int last_ = -1;
};

std::string Format(const char* format, double a, double b = 0) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, format, a, b);
    return buffer;
}

std::string FormatTagName(unsigned tag) {
    switch (tag) {
        case 3: return "32-bit float samples (format tag 3)";
        case 0xFFFE: return "an extensible format chunk (format tag 0xFFFE)";
        default: return "compressed samples (format tag " + std::to_string(tag) + ")";
    }
}

}  // namespace

int main(int argc, char** argv) {
    const Options opt = ParseOptions(argc, argv);

    WaveHeader header{};
    if (ReadWaveHeader(opt.file.c_str(), &header) == 0) return 1;

    // What the tool converts; anything else is said plainly.
    const std::string& name = opt.file;
    if (header.wFormatTag != 1)
        Fail(name + ": " + FormatTagName(header.wFormatTag) +
             " cannot be converted; this tool reads integer PCM only");
    const unsigned bits = header.wBitsPerSample;
    if (bits != 8 && bits != 16 && bits != 24 && bits != 32)
        Fail(name + ": " + std::to_string(bits) +
             "-bit samples cannot be converted; this tool reads 8-, 16-, 24- and 32-bit PCM");
    if (header.nChannels == 0 || header.nSamplesPerSec == 0)
        Fail(name + ": the format chunk gives no channels or no sample rate");
    const spectrum::PcmLayout layout{header.nChannels, bits};
    if (header.nBlockAlign != layout.BytesPerFrame())
        Fail(name + ": frames of " + std::to_string(header.nBlockAlign) + " bytes do not match " +
             std::to_string(header.nChannels) + " channels of " + std::to_string(bits) + " bits");
    if (layout.BytesPerFrame() > WAVEFFT_MAX_WINDOW)
        Fail(name + ": frames of more than 32767 bytes cannot be read");
    if (opt.channel >= static_cast<int>(header.nChannels))
        Usage("--channel " + std::to_string(opt.channel + 1) + ": the file has " +
              std::to_string(header.nChannels) + (header.nChannels == 1 ? " channel" : " channels"));

    SampleSource source(opt.file, layout, opt.channel);
    const std::uint32_t data_size = source.DataSize();
    // The data chunk's size field can claim more than the file holds (a file
    // cut short, or a writer that never filled it in), and ReadWaveData does not
    // say how many bytes arrived: the file's length bounds the data.
    std::uint64_t data_bytes = data_size;
    std::error_code ec;
    const std::uintmax_t file_size = std::filesystem::file_size(opt.file, ec);
    if (!ec) data_bytes = std::min<std::uint64_t>(data_bytes, file_size > 44 ? file_size - 44 : 0);
    // SkipBytes is a signed 32-bit count: a window must start below 2 GiB.
    const std::uint64_t reachable = 0x7FFFFFFFull + layout.BytesPerFrame();
    const bool limited = data_bytes > reachable;
    if (limited) data_bytes = reachable;
    const std::uint64_t frames = data_bytes / layout.BytesPerFrame();
    const double rate = header.nSamplesPerSec;
    const double duration = static_cast<double>(frames) / rate;

    std::printf("file      %s\n", opt.file.c_str());
    std::printf("format    PCM, %u %s, %u Hz, %u bits, %.3f s (%llu frames)\n", header.nChannels,
                header.nChannels == 1 ? "channel" : "channels", header.nSamplesPerSec, bits, duration,
                static_cast<unsigned long long>(frames));
    if (data_bytes < data_size)
        std::printf("note      the data chunk claims %u bytes; %s\n", data_size,
                    limited ? "only the first 2 GiB can be reached" : "the file holds fewer");
    if (frames == 0) Fail(name + ": the file holds no samples");

    spectrum::SpectrumAverage average(opt.size);
    Progress progress(opt.at ? 0 : data_bytes);
    std::string what;
    if (opt.at) {
        const auto start = static_cast<std::uint64_t>(std::llround(*opt.at * rate));
        if (start >= frames)
            Usage("--at " + Format("%g", *opt.at) + " is past the end of the file (" +
                  Format("%.3f", duration) + " s)");
        std::vector<double> window;
        window.reserve(opt.size);
        source.Frames(start, std::min<std::uint64_t>(opt.size, frames - start),
                      [&](std::span<const double> s) { window.insert(window.end(), s.begin(), s.end()); },
                      [](std::uint64_t, std::uint64_t) {});
        window.resize(opt.size, 0.0);
        average.AddWindow(window.data());
        what = "one Hann window of " + std::to_string(opt.size) + " samples at " +
               Format("%.3f s", static_cast<double>(start) / rate);
        if (frames - start < opt.size) what += ", padded with zeros";
    } else {
        source.Frames(0, frames, [&](std::span<const double> s) { average.Push(s); }, progress);
        average.Finish();
        what = "average of " + std::to_string(average.Windows()) + " Hann window" +
               (average.Windows() == 1 ? "" : "s") + " of " + std::to_string(opt.size) + " samples";
        if (average.Windows() > 1) what += ", half overlapping";
        if (frames < opt.size) what += ", padded with zeros";
    }
    const std::string source_name =
        opt.channel >= 0 ? "channel " + std::to_string(opt.channel + 1)
                         : header.nChannels == 1 ? "the one channel" : "all channels mixed";
    const std::string bin = Format("%.2f Hz", rate / opt.size);
    std::printf("spectrum  %s; %s; bins of %s\n", what.c_str(), source_name.c_str(), bin.c_str());

    const std::vector<double> levels = average.LevelsDb();
    const std::vector<spectrum::Peak> peaks = spectrum::FindPeaks(levels, rate, opt.size, opt.peaks);
    std::printf("peaks     %12s %10s\n", "frequency", "level");
    for (const auto& p : peaks) std::printf("          %9.2f Hz %7.1f dB\n", p.frequency, p.level);
    if (peaks.empty()) std::printf("          (none above the noise floor)\n");

    if (!opt.svg.empty()) {
        spectrum::Plot plot;
        plot.title = std::filesystem::path(opt.file).filename().string() + " \xE2\x80\x94 " +
                     std::to_string(header.nChannels) + " ch, " + std::to_string(header.nSamplesPerSec) +
                     " Hz, " + std::to_string(bits) + " bit, " + Format("%.2f s", duration);
        plot.subtitle = what + "; " + source_name + "; bins of " + bin;
        plot.sample_rate = rate;
        plot.size = opt.size;
        plot.levels_db = levels;
        plot.peaks = peaks;
        const std::string svg = spectrum::RenderSvg(plot);
        std::FILE* out = std::fopen(opt.svg.c_str(), "wb");
        if (!out) Fail("cannot write " + opt.svg + ": " + std::strerror(errno));
        const bool ok = std::fwrite(svg.data(), 1, svg.size(), out) == svg.size();
        if (std::fclose(out) != 0 || !ok) Fail("cannot write " + opt.svg + ": " + std::strerror(errno));
        std::printf("svg       %s\n", opt.svg.c_str());
    }
    return 0;
}
