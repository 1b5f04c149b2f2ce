#include "part_analysis.h"

#include <sys/stat.h>

#include <tbb/enumerable_thread_specific.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <stdexcept>

#include "mix.h"
#include "parallel_average.h"
#include "spectrogram.h"
#include "text_report.h"

namespace spectrum {
namespace {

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

}  // namespace

// The error of a part with no samples to analyse.
InputError NoSamples(const std::string& file, const AudioFormat& format) {
    return InputError(Named(file) + (format.frames == 0 ? ": the file holds no samples"
                                                        : ": no samples in the part asked for"));
}


void Slices::Push(const double* samples, std::size_t count) {
    while (count > 0) {
        if (!current_) current_.emplace(size_, kind_);
        const auto take =
            static_cast<std::size_t>(std::min<std::int64_t>(frames_ - in_slice_, static_cast<std::int64_t>(count)));
        current_->Push({samples, take});
        samples += take;
        count -= take;
        if ((in_slice_ += static_cast<std::int64_t>(take)) == frames_) Close();
    }
}

std::vector<std::vector<double>> Slices::Take() {
    if (current_) Close();
    return std::move(levels_);
}

void Slices::Close() {
    current_->Finish();
    if (current_->Windows()) levels_.push_back(current_->LevelsDb());
    current_.reset();
    in_slice_ = 0;
}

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
    Tell(got);
    return got;
}

// Tells the progress line of `frames` more frames read, as their share of
// the file's bytes.
void Analyser::Tell(std::size_t frames) {
    const auto bytes = static_cast<std::uint64_t>(static_cast<double>(frames) * bytes_per_frame_);
    counted_ += bytes;
    progress_.Read(bytes);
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
    AverageInParallel(result_.average, length, read, [&](std::size_t fresh) { Tell(fresh); });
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


}  // namespace spectrum
