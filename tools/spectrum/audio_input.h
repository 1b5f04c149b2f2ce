// Audio input of the spectrum tool: any file libsndfile opens (every WAVE
// variant, RF64, AIFF, FLAC, Ogg, MP3 where built in), and what it does not
// through FFmpeg (AAC, ALAC, Opus and Vorbis in MP4 or Matroska, WMA, AC-3,
// the audio of a video file, ...; see ffmpeg_input.h), or standard input for
// "-", read in blocks as doubles of full scale 1. A pipe is copied to an
// unlinked temporary file first, so every input can seek and knows its length.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

namespace spectrum {

// A file the tool cannot use. what() is one English line that names the file
// and the cause, with a hint where one helps, e.g.
//   cannot open 'x.wav': No such file or directory
//   'y.wav': not an audio format this tool reads (Format not recognised.); ...
class InputError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct AudioFormat {
    double sample_rate = 0;
    unsigned channels = 0;
    // Per channel: the frames the decoder delivers, counted where the file
    // gives only an estimate (MP3 without a Xing header, raw streams).
    std::int64_t frames = 0;
    std::string encoding;      // e.g. "PCM 16-bit", "float 32-bit", "FLAC 16-bit", "MP3", "AAC", "ALAC 24-bit"
    // Bits of resolution of the samples (integer width, a float's significand,
    // 16 for lossy codecs), which sets the level of their rounding noise.
    unsigned bits = 0;
    // e.g. "WAV", "WAVEX", "RF64", "AIFF", "OGG", "MPEG" (MP3), "native"
    // (FLAC), "M4A", "Matroska", "WebM", "ASF", "raw" (a codec's bare stream)
    std::string container;
    // Audio streams in the file that a decoder takes (1 but for containers
    // such as MP4 or Matroska, which may hold several).
    unsigned streams = 1;
    // Plain samples (PCM or float, not standard input): each frame can be
    // read by seeking to it, with the very samples a read from the start
    // delivers, so that parts of a regular file can be read side by side.
    bool seekable = false;
};

// Throws InputError naming `name` ("-": standard input) and the frame when
// one of the `frames` interleaved frames starting at frame `first` holds a
// sample that is not a finite number or beyond kLargestSample: one pass
// that every reader makes over what it decodes.
void CheckSamples(const double* interleaved, std::size_t frames, unsigned channels, std::int64_t first,
                  const std::string& name);

class AudioInput {
public:
    virtual ~AudioInput() = default;

    // Opens `path`; "-" reads standard input. Throws InputError.
    // `stream` picks the file's audio stream (0 the first); where the file
    // has no such stream, the first is read and Format().streams says how
    // many there are.
    static std::unique_ptr<AudioInput> Open(const std::string& path, unsigned stream = 0);

    virtual const AudioFormat& Format() const = 0;

    // Reads up to `frames` frames into `interleaved` (frames * channels
    // doubles, full scale 1); returns the frames read, 0 at the end. Throws
    // InputError on a read error and for a sample CheckSamples refuses.
    virtual std::size_t Read(double* interleaved, std::size_t frames) = 0;

    // Moves to frame `frame`, the very frame Read delivers next; false if the
    // input ends before it.
    virtual bool SkipTo(std::int64_t frame) = 0;
};

}  // namespace spectrum
