#include "audio_input.h"

#include "analysis.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sndfile.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "ffmpeg_input.h"

namespace spectrum {
namespace {

// How a file is named in messages: quoted, or "standard input" for "-".
std::string Quoted(const std::string& path) { return path == "-" ? "standard input" : "'" + path + "'"; }

std::string ContainerName(int major) {
    switch (major) {
        case SF_FORMAT_WAV: return "WAV";
        case SF_FORMAT_WAVEX: return "WAVEX";
        case SF_FORMAT_RF64: return "RF64";
        case SF_FORMAT_W64: return "W64";
        case SF_FORMAT_AIFF: return "AIFF";
        case SF_FORMAT_AU: return "AU";
        case SF_FORMAT_CAF: return "CAF";
        // A FLAC stream in its own framing, "native FLAC" as against Ogg
        // FLAC; the encoding says FLAC.
        case SF_FORMAT_FLAC: return "native";
        case SF_FORMAT_OGG: return "OGG";
        // An MPEG audio stream; the encoding says which layer.
        case SF_FORMAT_MPEG: return "MPEG";
        default: break;
    }
    SF_FORMAT_INFO info{};
    info.format = major;
    if (sf_command(nullptr, SFC_GET_FORMAT_INFO, &info, sizeof info) == 0 && info.extension) {
        std::string name = info.extension;
        for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return name;
    }
    return "other";
}

unsigned ResolutionBits(int sub) {
    switch (sub) {
        case SF_FORMAT_PCM_S8:
        case SF_FORMAT_PCM_U8: return 8;
        case SF_FORMAT_PCM_24:
        case SF_FORMAT_ALAC_24:
        case SF_FORMAT_FLOAT: return 24;
        case SF_FORMAT_ALAC_20: return 20;
        case SF_FORMAT_PCM_32:
        case SF_FORMAT_ALAC_32: return 32;
        case SF_FORMAT_DOUBLE: return 53;
        case SF_FORMAT_ULAW: return 14;
        case SF_FORMAT_ALAW: return 13;
        default: return 16;
    }
}

std::string EncodingName(int major, int sub) {
    std::string bits;
    switch (sub) {
        case SF_FORMAT_PCM_S8:
        case SF_FORMAT_PCM_U8: bits = "8-bit"; break;
        case SF_FORMAT_PCM_16: bits = "16-bit"; break;
        case SF_FORMAT_PCM_24: bits = "24-bit"; break;
        case SF_FORMAT_PCM_32: bits = "32-bit"; break;
        case SF_FORMAT_FLOAT: return "float 32-bit";
        case SF_FORMAT_DOUBLE: return "float 64-bit";
        case SF_FORMAT_ULAW: return "u-law";
        case SF_FORMAT_ALAW: return "A-law";
        case SF_FORMAT_IMA_ADPCM: return "IMA ADPCM";
        case SF_FORMAT_MS_ADPCM: return "MS ADPCM";
        case SF_FORMAT_GSM610: return "GSM 6.10";
        case SF_FORMAT_VORBIS: return "Vorbis";
        case SF_FORMAT_OPUS: return "Opus";
        case SF_FORMAT_ALAC_16: return "ALAC 16-bit";
        case SF_FORMAT_ALAC_20: return "ALAC 20-bit";
        case SF_FORMAT_ALAC_24: return "ALAC 24-bit";
        case SF_FORMAT_ALAC_32: return "ALAC 32-bit";
        case SF_FORMAT_MPEG_LAYER_I: return "MPEG Layer I";
        case SF_FORMAT_MPEG_LAYER_II: return "MPEG Layer II";
        case SF_FORMAT_MPEG_LAYER_III: return "MP3";
        default: {
            SF_FORMAT_INFO info{};
            info.format = sub;
            if (sf_command(nullptr, SFC_GET_FORMAT_SUBTYPE, &info, sizeof info) == 0 && info.name)
                return info.name;
            return "other";
        }
    }
    // FLAC carries integer samples losslessly; say so beside the width.
    return (major == SF_FORMAT_FLAC ? "FLAC " : "PCM ") + bits;
}

// WAVE format tags whose samples libsndfile decodes: integer PCM, MS ADPCM,
// float, A-law, u-law, IMA ADPCM, GSM 6.10, G.721 and MP3.
bool Decoded(unsigned tag) {
    for (const unsigned t : {0x0001u, 0x0002u, 0x0003u, 0x0006u, 0x0007u, 0x0011u, 0x0031u, 0x0040u, 0x0055u})
        if (tag == t) return true;
    return false;
}

// Names of common WAVE format tags of compressed data that libsndfile does
// not decode, for the message that says why such a file is refused.
const char* CompressedTagName(unsigned tag) {
    switch (tag) {
        case 0x0050: return "MPEG audio";
        case 0x0064: return "G.726 ADPCM";
        case 0x0065: return "G.722 ADPCM";
        case 0x00FF: return "AAC";
        case 0x0160:
        case 0x0161:
        case 0x0162:
        case 0x0163: return "WMA";
        case 0x2000: return "AC-3";
        case 0x2001: return "DTS";
        case 0xF1AC: return "FLAC";
        default: return nullptr;
    }
}

unsigned Le16(const unsigned char* p) { return p[0] | static_cast<unsigned>(p[1]) << 8; }
std::uint32_t Le32(const unsigned char* p) {
    return p[0] | static_cast<std::uint32_t>(p[1]) << 8 | static_cast<std::uint32_t>(p[2]) << 16 |
           static_cast<std::uint32_t>(p[3]) << 24;
}

// The format tag of a RIFF/RF64 WAVE file's format chunk (the sub-format's
// for an extensible one), read from the start of the open descriptor; 0 if
// the file is no WAVE file or has no format chunk near its start.
unsigned WaveFormatTag(int fd) {
    std::array<unsigned char, 4096> head{};
    const ssize_t got = pread(fd, head.data(), head.size(), 0);
    if (got < 12) return 0;
    const auto n = static_cast<std::size_t>(got);
    if ((std::memcmp(head.data(), "RIFF", 4) != 0 && std::memcmp(head.data(), "RF64", 4) != 0) ||
        std::memcmp(head.data() + 8, "WAVE", 4) != 0)
        return 0;
    for (std::size_t at = 12; at + 8 <= n;) {
        const std::uint32_t size = Le32(head.data() + at + 4);
        if (std::memcmp(head.data() + at, "fmt ", 4) == 0) {
            if (at + 10 > n) return 0;
            const unsigned tag = Le16(head.data() + at + 8);
            if (tag == 0xFFFE && size >= 40 && at + 8 + 26 <= n) return Le16(head.data() + at + 8 + 24);
            return tag;
        }
        at += 8 + static_cast<std::size_t>(size) + (size & 1);
    }
    return 0;
}

// A temporary file in `dir` that no name leads to, open for reading and
// writing; -1 with errno set when `dir` has none to give. O_TMPFILE makes one
// that never has a name, so not even a kill can leave it behind; filesystems
// without it refuse (EOPNOTSUPP, EISDIR from kernels that predate it, EINVAL),
// and there a named file is unlinked at once. Other refusals (no such folder,
// not a folder, no permission) come from mkostemp the same way.
int UnnamedFile(const std::string& dir) {
#ifdef O_TMPFILE
    const int unnamed = open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (unnamed >= 0) return unnamed;
#endif
    std::string path = dir + "/wavefft-spectrum-XXXXXX";
    const int fd = mkostemp(path.data(), O_CLOEXEC);
    if (fd < 0) return -1;
    if (unlink(path.c_str()) != 0) {
        const int error = errno;
        close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

// Copies everything `fd` delivers to a temporary file without a name and
// returns that file's descriptor, at offset 0. The file is made in $TMPDIR
// when it is set and not empty, else, or when $TMPDIR has none to give, in
// /tmp: a stale TMPDIR does not make a pipe unreadable.
int Spool(int fd, const std::string& name) {
    std::vector<std::string> dirs;
    if (const char* tmpdir = std::getenv("TMPDIR"); tmpdir && *tmpdir && std::strcmp(tmpdir, "/tmp") != 0)
        dirs.emplace_back(tmpdir);
    dirs.emplace_back("/tmp");
    int spool = -1;
    std::string refused;  // each folder tried and why it gave no file
    std::string dir;
    for (const std::string& d : dirs) {
        spool = UnnamedFile(d);
        if (spool >= 0) {
            dir = d;
            break;
        }
        const int error = errno;
        refused += (refused.empty() ? "'" : ", nor in '") + d + "' (" + std::strerror(error) + ")";
    }
    if (spool < 0) throw InputError("cannot read " + name + ": no temporary file for its copy in " + refused);

    // "cannot read NAME: [WHAT: ]the system's reason"
    const auto fail = [&](const std::string& what, int error) {
        close(spool);
        return InputError("cannot read " + name + ": " + what + std::strerror(error));
    };
    std::vector<char> buffer(1 << 20);
    for (;;) {
        const ssize_t got = read(fd, buffer.data(), buffer.size());
        if (got == 0) break;
        if (got < 0) {
            const int error = errno;
            if (error == EINTR) continue;
            throw fail("", error);
        }
        for (ssize_t done = 0; done < got;) {
            const ssize_t put = write(spool, buffer.data() + done, static_cast<std::size_t>(got - done));
            // A regular file takes no bytes only when its filesystem is full.
            const int error = put < 0 ? errno : ENOSPC;
            if (put < 0 && error == EINTR) continue;
            if (put <= 0) throw fail("the temporary copy in '" + dir + "' failed: ", error);
            done += put;
        }
    }
    if (lseek(spool, 0, SEEK_SET) != 0) {
        const int error = errno;
        throw fail("the temporary copy in '" + dir + "' failed: ", error);
    }
    return spool;
}

// Encodings whose length libsndfile computes from the size of the data, one
// frame for so many bytes, which is what it decodes. FLAC gives its samples'
// width as the subtype.
bool Uncompressed(int major, int sub) {
    if (major == SF_FORMAT_FLAC) return false;
    switch (sub) {
        case SF_FORMAT_PCM_S8:
        case SF_FORMAT_PCM_U8:
        case SF_FORMAT_PCM_16:
        case SF_FORMAT_PCM_24:
        case SF_FORMAT_PCM_32:
        case SF_FORMAT_FLOAT:
        case SF_FORMAT_DOUBLE:
        case SF_FORMAT_ULAW:
        case SF_FORMAT_ALAW: return true;
        default: return false;
    }
}

// MPEG audio has no length of its own: without a Xing or Info header
// libsndfile estimates it from the file's size and the first frame's bit
// rate, counting tags and all (up to twice the truth for a short file with a
// large ID3v2 tag), and seeks there by the same estimate.
bool Estimated(int sub) {
    return sub == SF_FORMAT_MPEG_LAYER_I || sub == SF_FORMAT_MPEG_LAYER_II || sub == SF_FORMAT_MPEG_LAYER_III;
}

// What a failed open of libsndfile's says: its code and text.
struct OpenError {
    int code = SF_ERR_NO_ERROR;
    std::string text;
};

// sf_open_fd, one thread at a time: libsndfile keeps the error of a failed
// open in one global, which another thread's open would overwrite before it
// is read (the batch opens inputs on several threads).
SNDFILE* OpenSndfile(int fd, SF_INFO& info, OpenError* error = nullptr) {
    static std::mutex opening;
    const std::lock_guard<std::mutex> lock(opening);
    SNDFILE* file = sf_open_fd(fd, SFM_READ, &info, SF_TRUE);
    if (!file && error) *error = {sf_error(nullptr), sf_strerror(nullptr)};
    return file;
}

class SndfileInput final : public AudioInput {
public:
    // Takes `file`, opened on a duplicate of `fd`, and the descriptor, which
    // opens the file again where libsndfile cannot seek back to its start.
    // Throws InputError (having closed both) when the samples cannot be
    // counted.
    SndfileInput(SNDFILE* file, int fd, const SF_INFO& info, std::string name)
        : file_(file), fd_(fd), name_(std::move(name)) {
        format_.sample_rate = info.samplerate;
        format_.channels = static_cast<unsigned>(info.channels);
        format_.frames = info.frames;
        format_.encoding = EncodingName(info.format & SF_FORMAT_TYPEMASK, info.format & SF_FORMAT_SUBMASK);
        format_.bits = ResolutionBits(info.format & SF_FORMAT_SUBMASK);
        format_.container = ContainerName(info.format & SF_FORMAT_TYPEMASK);
        format_.seekable = Uncompressed(info.format & SF_FORMAT_TYPEMASK, info.format & SF_FORMAT_SUBMASK) &&
                           name_ != "-";
        try {
            CheckLength(info.format & SF_FORMAT_TYPEMASK, info.format & SF_FORMAT_SUBMASK);
        } catch (...) {
            if (file_) sf_close(file_);
            close(fd_);
            throw;
        }
        // Integer samples come as value / 2^(bits-1), float samples as they are.
        sf_command(file_, SFC_SET_NORM_DOUBLE, nullptr, SF_TRUE);
    }
    ~SndfileInput() override {
        if (file_) sf_close(file_);
        close(fd_);
    }
    SndfileInput(const SndfileInput&) = delete;
    SndfileInput& operator=(const SndfileInput&) = delete;

    const AudioFormat& Format() const override { return format_; }

    std::size_t Read(double* interleaved, std::size_t frames) override {
        frames = static_cast<std::size_t>(
            std::clamp<std::int64_t>(format_.frames - position_, 0, static_cast<std::int64_t>(frames)));
        if (frames == 0) return 0;
        const sf_count_t got = sf_readf_double(file_, interleaved, static_cast<sf_count_t>(frames));
        if (got < 0 || (got == 0 && sf_error(file_) != SF_ERR_NO_ERROR))
            throw InputError(Quoted(name_) + ": cannot read the samples: " + sf_strerror(file_));
        const auto n = static_cast<std::size_t>(got);
        CheckSamples(interleaved, n, format_.channels, position_, name_);
        position_ += got;
        return n;
    }

    bool SkipTo(std::int64_t frame) override {
        if (frame > format_.frames || sf_seek(file_, frame, SEEK_SET) != frame) return false;
        position_ = frame;
        return true;
    }

private:
    // Makes format_.frames the number of frames the decoder delivers. Plain
    // samples have the length their data's size gives. A compressed
    // encoding's length, from a header that may be wrong (a file cut short, a
    // FLAC stream written to a pipe, whose header has none), holds if its last
    // frame reads and nothing after it; MPEG audio, whose seeks go by the
    // estimate, and any length that fails that are counted by decoding the
    // file once. Then back to the start.
    void CheckLength(int major, int sub) {
        if (Uncompressed(major, sub)) return;
        const std::size_t block = std::max<std::size_t>(1, (std::size_t{1} << 16) / format_.channels);
        std::vector<double> scratch(block * format_.channels);
        const std::int64_t claimed = format_.frames;
        const bool holds = !Estimated(sub) && claimed > 0 && claimed < SF_COUNT_MAX &&
                           sf_seek(file_, claimed - 1, SEEK_SET) == claimed - 1 &&
                           sf_readf_double(file_, scratch.data(), 2) == 1;
        if (!holds) {
            if (sf_seek(file_, 0, SEEK_SET) != 0) Reopen();
            std::int64_t frames = 0;
            for (;;) {
                const sf_count_t got = sf_readf_double(file_, scratch.data(), static_cast<sf_count_t>(block));
                if (got < 0 || (got == 0 && sf_error(file_) != SF_ERR_NO_ERROR))
                    throw InputError(Quoted(name_) + ": cannot read the samples: " + sf_strerror(file_));
                if (got == 0) break;
                frames += got;
            }
            format_.frames = frames;
        }
        if (sf_seek(file_, 0, SEEK_SET) != 0) Reopen();
    }

    // Opens the file anew, at its start, for an encoding libsndfile cannot
    // seek in (GSM 6.10 in WAV).
    void Reopen() {
        sf_close(file_);
        file_ = nullptr;
        SF_INFO info{};
        const int own = lseek(fd_, 0, SEEK_SET) == 0 ? fcntl(fd_, F_DUPFD_CLOEXEC, 0) : -1;
        if (own < 0 || !(file_ = OpenSndfile(own, info)))
            throw InputError("cannot read " + Quoted(name_) + " again from its start");
    }

    SNDFILE* file_;
    int fd_;
    std::string name_;
    std::int64_t position_ = 0;  // the next frame Read delivers
    AudioFormat format_;
};

}  // namespace

void CheckSamples(const double* interleaved, std::size_t frames, unsigned channels, std::int64_t first,
                  const std::string& name) {
    const std::size_t count = frames * channels;
    // One comparison a sample, false for NaN too, and no branch in the loop.
    bool bad = false;
    for (std::size_t i = 0; i < count; ++i) bad |= !(std::fabs(interleaved[i]) <= kLargestSample);
    if (!bad) return;
    for (std::size_t i = 0; i < count; ++i) {
        const double v = interleaved[i];
        if (std::fabs(v) <= kLargestSample) continue;
        const std::string where = Quoted(name) + ": the sample of frame " +
                                  std::to_string(first + static_cast<std::int64_t>(i / channels)) + " is ";
        // A float encoding can carry NaN or infinity, which no spectrum can
        // show; beyond 1e15 times full scale no power is a finite number.
        if (!std::isfinite(v)) throw InputError(where + "not a finite number (NaN or infinity)");
        char text[32];
        std::snprintf(text, sizeof text, "%g", v);
        throw InputError(where + text +
                         " times full scale, too large for its power to be computed (at most 1e15 times, 300 dB over)");
    }
}

std::unique_ptr<AudioInput> AudioInput::Open(const std::string& path, unsigned stream) {
    const std::string name = Quoted(path);
    int fd = 0;
    if (path == "-") {
        if (isatty(0)) throw InputError("standard input is a terminal; pipe a file in, e.g. 'sox x.flac -t wav - | ...'");
        fd = dup(0);
        if (fd < 0) throw InputError(std::string("cannot read standard input: ") + std::strerror(errno));
    } else {
        fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) throw InputError("cannot open " + name + ": " + std::strerror(errno));
    }
    struct stat st {};
    if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        const int error = S_ISDIR(st.st_mode) ? EISDIR : errno;
        close(fd);
        throw InputError("cannot open " + name + ": " + std::strerror(error));
    }
    if (!S_ISREG(st.st_mode)) {
        // libsndfile reads only some formats from a pipe, and FLAC or Ogg not
        // at all, and FFmpeg's containers want to seek: a pipe is copied to a
        // temporary file without a name first, so that every format works and
        // memory stays bounded.
        int spool = -1;
        try {
            spool = Spool(fd, name);
        } catch (...) {
            close(fd);
            throw;
        }
        close(fd);
        fd = spool;
        if (fstat(fd, &st) != 0) st.st_size = 0;
    }
    const unsigned tag = WaveFormatTag(fd);

    // libsndfile first, for what it reads. It owns a duplicate of the
    // descriptor, which it closes when it fails too; the input owns both then.
    SF_INFO info{};
    const int own = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (own < 0) {
        const int error = errno;
        close(fd);
        throw InputError("cannot read " + name + ": " + std::strerror(error));
    }
    OpenError failed;
    if (SNDFILE* file = OpenSndfile(own, info, &failed)) {
        if (info.channels <= 0 || info.samplerate <= 0) {
            sf_close(file);
            close(fd);
            throw InputError(name + ": the file gives no channels or no sample rate");
        }
        return std::make_unique<SndfileInput>(file, fd, info, path);
    }
    const int error = failed.code;
    const std::string& detail = failed.text;
    if (st.st_size == 0) {
        close(fd);
        throw InputError(name + ": the file is empty");
    }
    // FFmpeg for the rest: it keeps a descriptor of its own.
    std::unique_ptr<AudioInput> decoded;
    try {
        decoded = OpenWithFfmpeg(fd, path, stream);
    } catch (...) {
        close(fd);
        throw;
    }
    close(fd);
    if (decoded) return decoded;

    // Neither reads it: say why, as far as the file tells.
    const std::string convert = ", which this tool does not decode; convert it to PCM first, e.g. "
                                "'ffmpeg -i IN.wav -c:a pcm_s24le OUT.wav'";
    if (const char* codec = CompressedTagName(tag)) throw InputError(name + ": " + codec + " is compressed" + convert);
    if (tag != 0 && !Decoded(tag)) {
        char hex[8];
        std::snprintf(hex, sizeof hex, "0x%04X", tag);
        throw InputError(name + ": its samples are of WAVE format tag " + hex + ", a compressed encoding" + convert);
    }
    if (error == SF_ERR_UNRECOGNISED_FORMAT || error == SF_ERR_UNSUPPORTED_ENCODING)
        throw InputError(name + ": not an audio format this tool reads (" + detail +
                         "); it reads WAV, RF64, AIFF, FLAC, Ogg, MP3, MP4 and M4A, Matroska and WebM, WMA, AC-3 "
                         "and what else libsndfile or FFmpeg decode");
    if (error == SF_ERR_MALFORMED_FILE) throw InputError(name + ": the file is damaged or cut short (" + detail + ")");
    throw InputError("cannot read " + name + ": " + detail);
}

}  // namespace spectrum
