/*
 * Puts the facts of an analysis into words and prints them as aligned lines. Describe turns an
 * Averaging into phrases that PrintReport later prints unchanged, while the title functions build
 * single strings from the file's format. Format, Plural and Duration supply the number wording for
 * these. Only PrintReport and PrintWritten do any output, to the stream they are given.
 */
#include "text_report.h"

#include <cmath>
#include <cstdio>

namespace spectrum {
namespace {

std::string WindowTitle(WindowKind kind) {
    switch (kind) {
        case WindowKind::Hann: return "Hann";
        case WindowKind::Hamming: return "Hamming";
        case WindowKind::BlackmanHarris: return "Blackman-Harris";
        case WindowKind::FlatTop: return "flat-top";
        case WindowKind::Rect: return "rectangular";
    }
    // Reached by a kind that has no case above; the window's name is then missing from the
    // sentence.
    return "";
}

}  // namespace

// `format` must hold exactly one conversion, and one that takes a double.
std::string Format(const char* format, double value) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, format, value);
    return buffer;
}

std::string Plural(std::uint64_t n, const char* one, const char* many) {
    // Zero takes the plural: "0 channels".
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

std::string Duration(double seconds) {
    if (seconds < 3600) return Format("%.3f s", seconds);
    // Whole milliseconds first, so that 59.9996 s carries into the minute.
    const auto ms = static_cast<unsigned long long>(std::llround(seconds * 1000));
    char buffer[48];
    // 3723.456 s is 3723456 ms: 1 hour, 62 % 60 = 2 minutes, 3723 % 60 = 3 seconds and 456 ms,
    // written "1:02:03.456".
    std::snprintf(buffer, sizeof buffer, "%llu:%02llu:%02llu.%03llu", ms / 3600000, ms / 60000 % 60, ms / 1000 % 60,
                  ms % 1000);
    return buffer;
}

// `size` must not be 0, as the bin width is divided by it.
SpectrumWords Describe(const Averaging& a) {
    const std::string window = WindowTitle(a.window);
    SpectrumWords words;
    std::string& what = words.what;
    // A start time means a single window, so `windows` and `part` are not looked at.
    if (a.at) {
        what = "one " + window + " window of " + std::to_string(a.shortest) + " samples at " + Format("%.3f s", *a.at);
    } else {
        what = a.windows == 1 ? "one " + window + " window of " + std::to_string(a.shortest) + " samples"
                              : "mean of " + std::to_string(a.windows) + " " + window + " windows of " +
                                    std::to_string(a.size) + " samples, half overlapping";
        if (a.part) what += Format(" from %.3f s", a.from) + Format(" to %.3f s", a.to);
    }
    // Applies to both forms. One window of 3000 samples in a transform of 4096 reads "one Hann
    // window of 3000 samples, padded to 4096"; for a mean, one short window is enough to add the
    // words.
    if (a.shortest < a.size) what += ", padded to " + std::to_string(a.size);
    // Channels count from 0 inside and from 1 in the text. Any negative number means the mix,
    // which for a file of one channel is simply that channel.
    words.source = a.channel >= 0 ? "channel " + std::to_string(a.channel + 1)
                   : a.channels == 1 ? "the one channel"
                                     : "all channels mixed";
    words.bin = Format("%.2f Hz", a.sample_rate / a.size);
    return words;
}

std::string SpectrogramTitle(const std::string& name, const AudioFormat& format) {
    return name + " \xE2\x80\x94 " + format.encoding + ", " + Plural(format.channels, "channel", "channels") + ", " +
           Format("%g Hz", format.sample_rate);
}

// The name goes in unescaped, so whoever writes the title into markup has to escape it, as
// BeginSvg does.
std::string PlotTitle(const std::string& name, const AudioFormat& format) {
    const double seconds = static_cast<double>(format.frames) / format.sample_rate;
    return name + " \xE2\x80\x94 " + format.encoding + ", " + std::to_string(format.channels) + " ch, " +
           Format("%g Hz", format.sample_rate) + ", " +
           (seconds < 3600 ? Format("%.2f s", seconds) : Duration(seconds));
}

void PrintReport(std::FILE* out, const std::string& shown, const AudioFormat& format, const SpectrumWords& words,
                 const std::vector<Peak>& peaks, bool silence, std::string_view unit) {
    // The cast keeps the fraction of a second should the rate be an integer.
    const double seconds = static_cast<double>(format.frames) / format.sample_rate;
    std::fprintf(out, "file      %s\n", shown.c_str());
    std::fprintf(out, "format    %s, %s, %s, %s Hz, %s (%s)\n", format.container.c_str(), format.encoding.c_str(),
                Plural(format.channels, "channel", "channels").c_str(), Format("%g", format.sample_rate).c_str(),
                Duration(seconds).c_str(), Plural(static_cast<std::uint64_t>(format.frames), "frame", "frames").c_str());
    std::fprintf(out, "spectrum  %s; %s; bins of %s\n", words.what.c_str(), words.source.c_str(), words.bin.c_str());
    // Weighted levels name their weighting; unweighted ones read plain dB.
    const std::string u = unit == "dB FS" ? "dB" : std::string(unit);
    if (u == "dB")
        std::fprintf(out, "peaks     %12s %10s\n", "frequency", "level");
    else
        std::fprintf(out, "peaks     %12s %10s (%s)\n", "frequency", "level", u.c_str());
    // The widths follow the heading: 9 digits and " Hz" fill its 12 characters, and 7 digits, a
    // space and "dB" fill its 10. A longer unit runs past the column on the right.
    for (const auto& p : peaks) std::fprintf(out, "          %9.2f Hz %7.1f %s\n", p.frequency, p.level, u.c_str());
    // Tested before the empty list, so that silence gets its own wording. Peaks passed along with
    // `silence` would still be printed above it.
    if (silence)
        std::fprintf(out, "          (none: the samples are digital silence)\n");
    else if (peaks.empty())
        std::fprintf(out, "          (none stand out)\n");
}

void PrintWritten(std::FILE* out, const std::string& svg, const std::string& spectrogram) {
    // An empty path stands for a file that was not written and prints no line.
    if (!svg.empty()) std::fprintf(out, "svg       %s\n", svg.c_str());
    if (!spectrogram.empty()) std::fprintf(out, "png       %s\n", spectrogram.c_str());
}

}  // namespace spectrum
