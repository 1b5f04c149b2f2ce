// Fuzz target for the spectrum tool's input and analysis: any file image,
// opened by spectrum::AudioInput (libsndfile behind it), read to its end and
// turned into the mean spectrum, its peaks and the JSON report, as the tool
// does.
//
// Input: 4 bytes of parameters, then the file image.
//   byte 0      bits 0-1: how the image arrives: 0 and 3 by its name,
//               1 as standard input that is a pipe ("-", copied to a
//               temporary file), 2 as standard input that is the file ("-")
//               bits 2-4: transform size 64 << (value % 5), 64 .. 1024
//               bits 5-7: window (value % 5, in the order of WindowKind)
//   byte 1      the channel analysed: 0 all mixed, k channel k - 1 (modulo
//               the channels + 1)
//   bytes 2-3   the frame to move to first, uint16 little-endian (0: none)
//   bytes 4...  the file's bytes
//
// InputError is what a file the tool cannot use gives, not a finding, and a
// sample beyond kLargestSample is one the tool refuses too. Checked:
//   - every level, every peak's frequency and level are finite numbers, and
//     the peaks lie within the spectrum;
//   - the JSON document holds no null but the settings that may be none (the
//     "channel" of all channels mixed, no "at", no "bands"), and every
//     number in it reads back as a finite double;
//   - no descriptor is left open, whether the input was used or refused (the
//     lowest free descriptor is the same before and after).
// At most kMaxFrames frames are read, so that a file that claims many
// frames, or decodes to many, costs a bounded time.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "descriptors.h"
#include "analysis.h"
#include "audio_input.h"
#include "export.h"
#include "mix.h"
#include "window.h"

namespace {

constexpr std::size_t kMaxFrames = std::size_t{1} << 15;

void Require(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "spectrum_fuzz: %s\n", what);
        std::abort();
    }
}

// A failed check of the numbers: a finding, with what was wrong.
[[noreturn]] void Finding(const std::string& what) {
    std::fprintf(stderr, "spectrum_fuzz: %s\n", what.c_str());
    std::fflush(stderr);
    __builtin_trap();
}

struct Files {
    std::string image_path;
    int image_fd = -1;
    int stdin_copy = -1;  // the process's own standard input, put back after each input
};

Files& TheFiles() {
    static Files files = [] {
        Files f;
        const char* dir = std::getenv("TMPDIR");
        std::string name = std::string(dir && *dir ? dir : "/tmp") + "/spectrum_fuzz.XXXXXX";
        f.image_fd = mkostemp(name.data(), O_CLOEXEC);
        Require(f.image_fd >= 0, "cannot create the image file");
        f.image_path = name;
        f.stdin_copy = fcntl(0, F_DUPFD_CLOEXEC, 0);
        Require(f.stdin_copy >= 0, "cannot keep standard input");
        std::atexit([] { unlink(TheFiles().image_path.c_str()); });
        return f;
    }();
    return files;
}

// Makes `fd` standard input, and closes it.
void AsStandardInput(int fd) {
    Require(dup2(fd, 0) == 0, "dup2 failed");
    close(fd);
}

// The numbers of a JSON document outside its strings: each must read back as
// a finite double, and null only for the settings that may be none.
void CheckJson(const std::string& json) {
    for (std::size_t i = 0; i < json.size();) {
        const char c = json[i];
        if (c == '"') {
            for (++i; i < json.size() && json[i] != '"'; ++i)
                if (json[i] == '\\') ++i;
            ++i;
        } else if (std::isalpha(static_cast<unsigned char>(c))) {
            std::size_t end = i;
            while (end < json.size() && std::isalpha(static_cast<unsigned char>(json[end]))) ++end;
            const std::string word = json.substr(i, end - i);
            const auto after = [&](const std::string& key) {
                return i >= key.size() && json.compare(i - key.size(), key.size(), key) == 0;
            };
            const bool may_be_none = after("\"channel\": ") || after("\"at\": ") || after("\"bands\": ");
            if (word != "true" && word != "false" && !(word == "null" && may_be_none))
                Finding("the JSON holds '" + word + "' at offset " + std::to_string(i));
            i = end;
        } else if (c == '-' || std::isdigit(static_cast<unsigned char>(c))) {
            char* end = nullptr;
            const double value = std::strtod(json.c_str() + i, &end);
            if (end == json.c_str() + i || !std::isfinite(value))
                Finding("the JSON holds the number '" + json.substr(i, 24) + "' at offset " + std::to_string(i));
            i = static_cast<std::size_t>(end - json.c_str());
        } else {
            ++i;
        }
    }
}

// Reads the input as the tool does and checks what comes of it. Returns
// without a check where the input is refused.
void Analyse(spectrum::AudioInput& input, const std::string& name, const std::uint8_t* params) {
    using namespace spectrum;
    const AudioFormat& format = input.Format();
    const std::uint32_t size = 64u << ((params[0] >> 2 & 7) % 5);
    const auto kind = static_cast<WindowKind>((params[0] >> 5) % 5);
    const unsigned channels = format.channels;
    const int channel = static_cast<int>(params[1] % (channels + 1)) - 1;
    const std::int64_t first = params[2] | params[3] << 8;
    if (first > 0 && !input.SkipTo(first)) return;

    SpectrumAverage average(size, kind);
    const std::size_t block = std::max<std::size_t>(1, 8192 / channels);
    std::vector<double> interleaved(block * channels);
    std::vector<double> mono(block);
    for (std::size_t total = 0; total < kMaxFrames;) {
        const std::size_t got = input.Read(interleaved.data(), std::min(block, kMaxFrames - total));
        if (got == 0) break;
        // The tool refuses a sample beyond what the analysis takes, whose
        // power would not be finite, before it is analysed.
        for (std::size_t i = 0; i < got * channels; ++i)
            if (std::fabs(interleaved[i]) > kLargestSample) return;
        MixDown(interleaved.data(), got, channels, channel, mono.data());
        average.Push(std::span<const double>(mono.data(), got));
        total += got;
    }
    average.Finish();
    if (average.Windows() == 0) return;  // no samples: the tool says so

    const std::vector<double> levels = average.LevelsDb();
    Require(levels.size() == size / 2 + 1, "the spectrum has the wrong number of bins");
    for (std::size_t k = 0; k < levels.size(); ++k)
        if (!std::isfinite(levels[k]))
            Finding("the level of bin " + std::to_string(k) + " is " + std::to_string(levels[k]));

    // The peak rules of the tool's defaults.
    PeakRules rules;
    const double strongest = *std::max_element(levels.begin(), levels.end());
    rules.threshold = std::max(-20.0 * std::log10(2.0) * (format.bits - 1.0), strongest - 120.0);
    rules.window = kind;
    rules.window_length = average.ShortestWindow();
    const std::vector<Peak> peaks = FindPeaks(levels, format.sample_rate, size, rules);
    Require(peaks.size() <= rules.max_count, "more peaks than asked for");
    for (const Peak& p : peaks) {
        if (!std::isfinite(p.frequency) || !std::isfinite(p.level))
            Finding("a peak at bin " + std::to_string(p.bin) + " reads " + std::to_string(p.frequency) + " Hz, " +
                    std::to_string(p.level) + " dB");
        Require(p.bin < levels.size(), "a peak's bin lies outside the spectrum");
    }

    Report r;
    r.file = name;
    r.format = format;
    r.size = size;
    r.window = std::string(WindowName(kind));
    r.averaging = "mean";
    r.channel = channel;
    r.peaks = peaks;
    r.levels_db = levels;
    const std::string json = ToJson(r);
    CheckJson(json);
}

}  // namespace

// libsndfile 1.2.0 keeps the Vorbis header state of an Ogg file it fails to
// open (sf_open_fd returns no handle, so nothing here can free it): a leak
// of the system library, not of the tool.
extern "C" const char* __lsan_default_suppressions() { return "leak:vorbis_info_init\n"; }

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 4) return 0;
    Files& files = TheFiles();
    const std::uint8_t* params = data;
    const std::uint8_t* image = data + 4;
    const std::size_t image_size = size - 4;
    const int how = data[0] & 3;

    const int free_before = LowestFreeDescriptor();
    Require(free_before >= 0, "dup failed");
    Require(ftruncate(files.image_fd, 0) == 0, "ftruncate failed");
    Require(pwrite(files.image_fd, image, image_size, 0) == static_cast<ssize_t>(image_size), "pwrite failed");
    std::string name = files.image_path;
    if (how == 1) {
        int ends[2];
        Require(pipe2(ends, O_CLOEXEC) == 0, "pipe failed");
        // Room for the whole image, so that it is in the pipe, and its end
        // seen, before the input is opened.
        Require(fcntl(ends[1], F_SETPIPE_SZ, 1 << 20) >= static_cast<int>(image_size), "cannot enlarge the pipe");
        Require(write(ends[1], image, image_size) == static_cast<ssize_t>(image_size), "cannot fill the pipe");
        close(ends[1]);
        AsStandardInput(ends[0]);
        name = "-";
    } else if (how == 2) {
        const int fd = open(files.image_path.c_str(), O_RDONLY | O_CLOEXEC);
        Require(fd >= 0, "cannot open the image file");
        AsStandardInput(fd);
        name = "-";
    }

    try {
        std::unique_ptr<spectrum::AudioInput> input = spectrum::AudioInput::Open(name);
        // The input holds its own descriptor: standard input is the process's again.
        Require(dup2(files.stdin_copy, 0) == 0, "cannot put standard input back");
        Analyse(*input, name, params);
    } catch (const spectrum::InputError&) {
        // A file the tool cannot use: refused with a message, as it should be.
    }
    Require(dup2(files.stdin_copy, 0) == 0, "cannot put standard input back");
    Require(LowestFreeDescriptor() == free_before, "a descriptor was left open");
    return 0;
}
