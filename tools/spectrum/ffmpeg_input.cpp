#include "ffmpeg_input.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
#include <libavutil/mem.h>
#include <libavutil/samplefmt.h>
}

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

namespace spectrum {
namespace {

// How a file is named in messages: quoted, or "standard input" for "-".
std::string Quoted(const std::string& path) { return path == "-" ? "standard input" : "'" + path + "'"; }

// The file as FFmpeg reads it: pread at an offset of its own, so that the
// descriptor's offset, shared with its duplicates, never matters.
struct FileSource {
    int fd = -1;
    std::int64_t position = 0;
    std::int64_t size = 0;
    int error = 0;  // errno of a read that failed, 0 if none has
};

int ReadSource(void* opaque, std::uint8_t* buffer, int size) {
    auto* s = static_cast<FileSource*>(opaque);
    for (;;) {
        const ssize_t got = pread(s->fd, buffer, static_cast<std::size_t>(size), s->position);
        if (got > 0) {
            s->position += got;
            return static_cast<int>(got);
        }
        if (got == 0) return AVERROR_EOF;
        if (errno == EINTR) continue;
        s->error = errno;
        return AVERROR(s->error);
    }
}

std::int64_t SeekSource(void* opaque, std::int64_t offset, int whence) {
    auto* s = static_cast<FileSource*>(opaque);
    std::int64_t to = 0;
    switch (whence & ~AVSEEK_FORCE) {
        case AVSEEK_SIZE: return s->size;
        case SEEK_SET: to = offset; break;
        case SEEK_CUR: to = s->position + offset; break;
        case SEEK_END: to = s->size + offset; break;
        default: return AVERROR(EINVAL);
    }
    if (to < 0) return AVERROR(EINVAL);
    s->position = to;
    return to;
}

// Demuxers that would open further files or addresses the file names
// (playlists, external references) get none: the tool reads the file given.
int RefuseOpen(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**) { return AVERROR(EPERM); }

// One pass over the file's first audio stream that FFmpeg decodes: the file
// opened and probed, its packets read and decoded frame by frame. Each pass
// decodes alike, so a second one delivers the frames the first counted.
class Decoder {
public:
    // nullptr if FFmpeg finds no audio stream it decodes in the file. Throws
    // InputError when the file cannot be read.
    static std::unique_ptr<Decoder> Open(int fd, const std::string& path, unsigned stream) {
        std::unique_ptr<Decoder> d(new Decoder(path));
        d->source_.fd = fd;
        struct stat st {};
        if (fstat(fd, &st) == 0) d->source_.size = st.st_size;
        constexpr int kBuffer = 1 << 16;
        auto* buffer = static_cast<unsigned char*>(av_malloc(kBuffer));
        if (!buffer) throw std::bad_alloc();
        d->io_ = avio_alloc_context(buffer, kBuffer, 0, &d->source_, ReadSource, nullptr, SeekSource);
        if (!d->io_) {
            av_free(buffer);
            throw std::bad_alloc();
        }
        // The extension helps only formats that have no signature (raw
        // G.722); a format recognised on a guess at the misdetection level is
        // taken for no format, so that no stray file reads as noise.
        const std::string url = path == "-" ? "" : path;
        const AVInputFormat* input = nullptr;
        const int score = av_probe_input_buffer2(d->io_, &input, url.c_str(), nullptr, 0, 0);
        d->CheckSource();
        if (score <= AVPROBE_SCORE_RETRY || !input) return nullptr;

        d->format_ = avformat_alloc_context();
        if (!d->format_) throw std::bad_alloc();
        d->format_->pb = d->io_;
        d->format_->flags |= AVFMT_FLAG_CUSTOM_IO;
        d->format_->io_open = RefuseOpen;
        if (avformat_open_input(&d->format_, url.c_str(), input, nullptr) < 0) {
            d->CheckSource();
            return nullptr;  // it freed the context
        }
        if (avformat_find_stream_info(d->format_, nullptr) < 0) {
            d->CheckSource();
            return nullptr;
        }
        // The audio streams a decoder takes, in the file's order: the one
        // asked for, else the first.
        std::vector<std::pair<int, const AVCodec*>> audio;
        for (unsigned i = 0; i < d->format_->nb_streams; ++i) {
            const AVCodecParameters* par = d->format_->streams[i]->codecpar;
            const AVCodec* decoder = par->codec_type == AVMEDIA_TYPE_AUDIO ? avcodec_find_decoder(par->codec_id) : nullptr;
            if (decoder) audio.emplace_back(static_cast<int>(i), decoder);
        }
        if (audio.empty()) return nullptr;
        d->streams_ = static_cast<unsigned>(audio.size());
        const auto [index, codec] = audio[stream < audio.size() ? stream : 0];
        d->stream_ = index;
        for (unsigned i = 0; i < d->format_->nb_streams; ++i)
            if (static_cast<int>(i) != index) d->format_->streams[i]->discard = AVDISCARD_ALL;
        AVStream* chosen = d->format_->streams[d->stream_];
        d->codec_ = avcodec_alloc_context3(codec);
        d->packet_ = av_packet_alloc();
        d->frame_ = av_frame_alloc();
        if (!d->codec_ || !d->packet_ || !d->frame_) throw std::bad_alloc();
        if (avcodec_parameters_to_context(d->codec_, chosen->codecpar) < 0) return nullptr;
        d->codec_->pkt_timebase = chosen->time_base;
        if (avcodec_open2(d->codec_, codec, nullptr) < 0) return nullptr;
        return d;
    }

    ~Decoder() {
        av_frame_free(&frame_);
        av_packet_free(&packet_);
        avcodec_free_context(&codec_);
        avformat_close_input(&format_);  // leaves the custom I/O context alone
        if (io_) {
            av_freep(&io_->buffer);
            avio_context_free(&io_);
        }
    }
    Decoder(const Decoder&) = delete;
    Decoder& operator=(const Decoder&) = delete;

    // The next frame of samples, with at least one sample; nullptr at the end
    // of the stream. A packet the decoder refuses as damaged is skipped, as
    // ffmpeg does. Throws InputError when the file cannot be read.
    const AVFrame* Next() {
        while (!ended_) {
            const int got = avcodec_receive_frame(codec_, frame_);
            if (got == 0) {
                if (frame_->nb_samples > 0) return frame_;
            } else if (got == AVERROR(EAGAIN)) {
                Feed();
            } else if (got == AVERROR_EOF || draining_) {
                ended_ = true;
            } else {
                ++refused_;
            }
        }
        return nullptr;
    }

    const AVFormatContext& Format() const { return *format_; }
    const AVCodecContext& Codec() const { return *codec_; }
    const AVCodecParameters& Parameters() const { return *format_->streams[stream_]->codecpar; }
    unsigned Streams() const { return streams_; }
    // Packets the decoder refused.
    std::int64_t Refused() const { return refused_; }

private:
    explicit Decoder(std::string path) : path_(std::move(path)) {}

    void CheckSource() const {
        if (source_.error)
            throw InputError("cannot read " + Quoted(path_) + ": " + std::strerror(source_.error));
    }

    // Gives the decoder the stream's next packet, or, at the end of the
    // file, the flush that drains it. Any error of the demuxer but a failed
    // read ends the stream there, as it does for ffmpeg.
    void Feed() {
        for (;;) {
            const int read = av_read_frame(format_, packet_);
            if (read == AVERROR(EAGAIN)) continue;
            if (read < 0) {
                if (source_.error)
                    throw InputError(Quoted(path_) + ": cannot read the samples: " + std::strerror(source_.error));
                avcodec_send_packet(codec_, nullptr);
                draining_ = true;
                return;
            }
            if (packet_->stream_index != stream_) {
                av_packet_unref(packet_);
                continue;
            }
            // The packet is taken even when decoding it fails.
            const int sent = avcodec_send_packet(codec_, packet_);
            av_packet_unref(packet_);
            if (sent < 0 && sent != AVERROR(EAGAIN)) ++refused_;
            return;
        }
    }

    std::string path_;
    FileSource source_;
    AVIOContext* io_ = nullptr;
    AVFormatContext* format_ = nullptr;
    AVCodecContext* codec_ = nullptr;
    AVPacket* packet_ = nullptr;
    AVFrame* frame_ = nullptr;
    int stream_ = -1;
    unsigned streams_ = 0;  // the audio streams a decoder takes
    bool draining_ = false;  // the file is read to its end, the decoder flushed
    bool ended_ = false;
    std::int64_t refused_ = 0;
};

// What the encoding is called, and whether it is lossless.
struct Codec {
    AVCodecID id;
    const char* name;
    bool lossless;
};

constexpr std::array kCodecs{
    Codec{AV_CODEC_ID_AAC, "AAC", false},
    Codec{AV_CODEC_ID_AAC_LATM, "AAC", false},
    Codec{AV_CODEC_ID_MP1, "MPEG Layer I", false},
    Codec{AV_CODEC_ID_MP2, "MPEG Layer II", false},
    Codec{AV_CODEC_ID_MP3, "MP3", false},
    Codec{AV_CODEC_ID_OPUS, "Opus", false},
    Codec{AV_CODEC_ID_VORBIS, "Vorbis", false},
    Codec{AV_CODEC_ID_WMAV1, "WMA 1", false},
    Codec{AV_CODEC_ID_WMAV2, "WMA 2", false},
    Codec{AV_CODEC_ID_WMAPRO, "WMA Pro", false},
    Codec{AV_CODEC_ID_WMAVOICE, "WMA Voice", false},
    Codec{AV_CODEC_ID_AC3, "AC-3", false},
    Codec{AV_CODEC_ID_EAC3, "E-AC-3", false},
    Codec{AV_CODEC_ID_DTS, "DTS", false},
    Codec{AV_CODEC_ID_ADPCM_G722, "G.722", false},
    Codec{AV_CODEC_ID_ADPCM_G726, "G.726 ADPCM", false},
    Codec{AV_CODEC_ID_ADPCM_G726LE, "G.726 ADPCM", false},
    Codec{AV_CODEC_ID_G723_1, "G.723.1", false},
    Codec{AV_CODEC_ID_G729, "G.729", false},
    Codec{AV_CODEC_ID_GSM, "GSM 6.10", false},
    Codec{AV_CODEC_ID_GSM_MS, "GSM 6.10", false},
    Codec{AV_CODEC_ID_ADPCM_IMA_WAV, "IMA ADPCM", false},
    Codec{AV_CODEC_ID_ADPCM_IMA_QT, "IMA ADPCM", false},
    Codec{AV_CODEC_ID_ADPCM_MS, "MS ADPCM", false},
    Codec{AV_CODEC_ID_AMR_NB, "AMR-NB", false},
    Codec{AV_CODEC_ID_AMR_WB, "AMR-WB", false},
    Codec{AV_CODEC_ID_SPEEX, "Speex", false},
    Codec{AV_CODEC_ID_PCM_ALAW, "A-law", false},
    Codec{AV_CODEC_ID_PCM_MULAW, "u-law", false},
    Codec{AV_CODEC_ID_FLAC, "FLAC", true},
    Codec{AV_CODEC_ID_ALAC, "ALAC", true},
    Codec{AV_CODEC_ID_WAVPACK, "WavPack", true},
    Codec{AV_CODEC_ID_TTA, "TTA", true},
    Codec{AV_CODEC_ID_APE, "Monkey's Audio", true},
    Codec{AV_CODEC_ID_WMALOSSLESS, "WMA Lossless", true},
    Codec{AV_CODEC_ID_MLP, "MLP", true},
    Codec{AV_CODEC_ID_TRUEHD, "TrueHD", true},
    Codec{AV_CODEC_ID_SHORTEN, "Shorten", true},
    Codec{AV_CODEC_ID_TAK, "TAK", true},
};

// Bits of the samples of a decoded format, as a resolution: an integer's
// width, a float's significand.
unsigned SampleFormatBits(AVSampleFormat format) {
    switch (av_get_packed_sample_fmt(format)) {
        case AV_SAMPLE_FMT_U8: return 8;
        case AV_SAMPLE_FMT_S16: return 16;
        case AV_SAMPLE_FMT_S32: return 32;
        case AV_SAMPLE_FMT_S64: return 64;
        case AV_SAMPLE_FMT_FLT: return 24;
        case AV_SAMPLE_FMT_DBL: return 53;
        default: return 16;
    }
}

// The encoding's name in the style of libsndfile's ("PCM 24-bit", "float
// 32-bit", "ALAC 16-bit", "AAC") and the bits of resolution of its samples:
// a lossless one's width, 16 for lossy codecs.
std::pair<std::string, unsigned> Encoding(const AVCodecContext& codec, const AVCodecParameters& par) {
    const AVCodecDescriptor* descriptor = avcodec_descriptor_get(par.codec_id);
    const std::string short_name = descriptor ? descriptor->name : "";
    // The width the file stores, or else the decoder's, or else its samples'.
    const auto width = [&] {
        if (const int bits = av_get_bits_per_sample(par.codec_id); bits > 0) return static_cast<unsigned>(bits);
        if (codec.bits_per_raw_sample > 0) return static_cast<unsigned>(codec.bits_per_raw_sample);
        if (par.bits_per_raw_sample > 0) return static_cast<unsigned>(par.bits_per_raw_sample);
        return SampleFormatBits(codec.sample_fmt);
    };
    if (par.codec_id == AV_CODEC_ID_PCM_ALAW) return {"A-law", 13};
    if (par.codec_id == AV_CODEC_ID_PCM_MULAW) return {"u-law", 14};
    if (short_name.rfind("pcm_f", 0) == 0) {
        const unsigned bits = width();
        return {"float " + std::to_string(bits) + "-bit", bits == 64 ? 53 : bits == 32 ? 24 : bits == 16 ? 11 : bits};
    }
    if (short_name.rfind("pcm_s", 0) == 0 || short_name.rfind("pcm_u", 0) == 0 || short_name == "pcm_dvd" ||
        short_name == "pcm_bluray") {
        const unsigned bits = width();
        return {"PCM " + std::to_string(bits) + "-bit", bits};
    }
    for (const Codec& c : kCodecs)
        if (c.id == par.codec_id) {
            if (!c.lossless) return {c.name, 16};
            const unsigned bits = width();
            return {std::string(c.name) + " " + std::to_string(bits) + "-bit", bits};
        }
    std::string name = descriptor && descriptor->long_name ? descriptor->long_name : short_name;
    if (name.empty()) name = "other";
    if (descriptor && (descriptor->props & AV_CODEC_PROP_LOSSLESS) && !(descriptor->props & AV_CODEC_PROP_LOSSY))
        return {name, width()};
    return {name, 16};
}

// The DocType of a Matroska file's EBML header, e.g. "webm"; empty if the
// file does not start with one.
std::string MatroskaDocType(int fd) {
    std::array<unsigned char, 64> head{};
    const ssize_t got = pread(fd, head.data(), head.size(), 0);
    if (got < 8 || std::memcmp(head.data(), "\x1A\x45\xDF\xA3", 4) != 0) return "";
    const auto n = static_cast<std::size_t>(got);
    for (std::size_t at = 4; at + 3 <= n; ++at)
        if (head[at] == 0x42 && head[at + 1] == 0x82 && (head[at + 2] & 0xF8) == 0x80) {
            const std::size_t size = head[at + 2] & 0x07;
            if (at + 3 + size > n) return "";
            return std::string(reinterpret_cast<const char*>(head.data()) + at + 3, size);
        }
    return "";
}

// The container's name in the style of libsndfile's ("WAV", "AIFF", "OGG"):
// FFmpeg's demuxer, told apart where one reads several; "raw" for a codec's
// bare stream, which has none.
std::string ContainerName(const AVFormatContext& format, int fd) {
    const std::string demuxer = format.iformat->name;
    const std::string first = demuxer.substr(0, demuxer.find(','));
    if (first == "wav") {
        char magic[4] = {};
        if (pread(fd, magic, 4, 0) == 4 && (std::memcmp(magic, "RF64", 4) == 0 || std::memcmp(magic, "BW64", 4) == 0))
            return std::string(magic, 4);
        return "WAV";
    }
    if (first == "mov") {
        const AVDictionaryEntry* brand = av_dict_get(format.metadata, "major_brand", nullptr, 0);
        const std::string b = brand ? brand->value : "";
        if (b.rfind("qt", 0) == 0) return "MOV";
        if (b.rfind("M4A", 0) == 0) return "M4A";
        if (b.rfind("3g", 0) == 0) return "3GP";
        return "MP4";
    }
    if (first == "matroska") return MatroskaDocType(fd) == "webm" ? "WebM" : "Matroska";
    if (first == "aac") return "ADTS";
    if (first == "mp3") return "MPEG";
    if (first == "flac") return "native";
    if (first == "mpegts") return "MPEG-TS";
    if (first == "mpeg") return "MPEG-PS";
    if (first == "wv") return "WavPack";
    for (const char* raw : {"ac3", "eac3", "g722", "gsm", "dts", "truehd", "mlp", "loas", "g723_1", "g726", "g726le",
                            "g729", "shn"})
        if (first == raw) return "raw";
    std::string upper = first;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return upper;
}

class FfmpegInput final : public AudioInput {
public:
    FfmpegInput(int fd, std::string path, unsigned stream, const AudioFormat& format, std::unique_ptr<Decoder> decoder)
        : fd_(fd), path_(std::move(path)), stream_(stream), format_(format), decoder_(std::move(decoder)) {}
    ~FfmpegInput() override {
        decoder_.reset();
        close(fd_);
    }
    FfmpegInput(const FfmpegInput&) = delete;
    FfmpegInput& operator=(const FfmpegInput&) = delete;

    const AudioFormat& Format() const override { return format_; }

    std::size_t Read(double* interleaved, std::size_t frames) override {
        const auto want = static_cast<std::size_t>(
            std::clamp<std::int64_t>(format_.frames - position_, 0, static_cast<std::int64_t>(frames)));
        const unsigned channels = format_.channels;
        std::size_t done = 0;
        while (done < want && Ready()) {
            const std::size_t n = std::min(want - done, static_cast<std::size_t>(frame_->nb_samples - offset_));
            Convert(*frame_, static_cast<std::size_t>(offset_), n, channels, interleaved + done * channels);
            offset_ += static_cast<int>(n);
            done += n;
        }
        CheckSamples(interleaved, done, channels, position_, path_);
        position_ += static_cast<std::int64_t>(done);
        return done;
    }

    // Decodes up to the frame asked for and discards what lies before it, so
    // that it is the very frame Read delivers next; back from the start.
    bool SkipTo(std::int64_t frame) override {
        if (frame < 0 || frame > format_.frames) return false;
        if (frame < position_) {
            decoder_.reset();
            decoder_ = Decoder::Open(fd_, path_, stream_);
            if (!decoder_) throw InputError("cannot read " + Quoted(path_) + " again from its start");
            frame_ = nullptr;
            offset_ = 0;
            position_ = 0;
        }
        while (position_ < frame && Ready()) {
            const std::int64_t n = std::min<std::int64_t>(frame - position_, frame_->nb_samples - offset_);
            offset_ += static_cast<int>(n);
            position_ += n;
        }
        return position_ == frame;
    }

    // Checks a decoded frame against the format the file was opened with.
    static void CheckFrame(const AVFrame& f, const AudioFormat& format, std::int64_t position, const std::string& path) {
        const auto channels = static_cast<unsigned>(f.ch_layout.nb_channels);
        if (channels != format.channels)
            throw InputError(Quoted(path) + ": the number of channels changes at frame " + std::to_string(position) +
                             " (from " + std::to_string(format.channels) + " to " + std::to_string(channels) +
                             "), which this tool cannot follow");
        if (f.sample_rate != static_cast<int>(format.sample_rate))
            throw InputError(Quoted(path) + ": the sample rate changes at frame " + std::to_string(position) +
                             " (from " + std::to_string(static_cast<int>(format.sample_rate)) + " to " +
                             std::to_string(f.sample_rate) + " Hz), which this tool cannot follow");
    }

private:
    // True with samples of frame_ left to deliver; false at the end.
    bool Ready() {
        if (frame_ && offset_ < frame_->nb_samples) return true;
        frame_ = decoder_->Next();
        offset_ = 0;
        if (!frame_) return false;
        CheckFrame(*frame_, format_, position_, path_);
        return true;
    }

    // Frames [first, first + n) of a decoded frame, interleaved as doubles of
    // full scale 1: integers as value / 2^(bits-1), floats as they are.
    void Convert(const AVFrame& f, std::size_t first, std::size_t n, unsigned channels, double* out) const {
        const auto format = static_cast<AVSampleFormat>(f.format);
        const bool planar = av_sample_fmt_is_planar(format) != 0;
        for (unsigned c = 0; c < channels; ++c) {
            const std::uint8_t* data = planar ? f.extended_data[c] : f.extended_data[0];
            const std::size_t stride = planar ? 1 : channels;
            const std::size_t start = first * stride + (planar ? 0 : c);
            const auto each = [&](auto* samples, auto scale) {
                for (std::size_t i = 0; i < n; ++i) out[i * channels + c] = scale(samples[start + i * stride]);
            };
            switch (av_get_packed_sample_fmt(format)) {
                case AV_SAMPLE_FMT_U8:
                    each(data, [](std::uint8_t v) { return (v - 128) * (1.0 / 128); });
                    break;
                case AV_SAMPLE_FMT_S16:
                    each(reinterpret_cast<const std::int16_t*>(data), [](std::int16_t v) { return v * (1.0 / 32768); });
                    break;
                case AV_SAMPLE_FMT_S32:
                    each(reinterpret_cast<const std::int32_t*>(data), [](std::int32_t v) { return v * 0x1p-31; });
                    break;
                case AV_SAMPLE_FMT_S64:
                    each(reinterpret_cast<const std::int64_t*>(data),
                         [](std::int64_t v) { return static_cast<double>(v) * 0x1p-63; });
                    break;
                case AV_SAMPLE_FMT_FLT:
                    each(reinterpret_cast<const float*>(data), [](float v) { return static_cast<double>(v); });
                    break;
                case AV_SAMPLE_FMT_DBL:
                    each(reinterpret_cast<const double*>(data), [](double v) { return v; });
                    break;
                default:
                    throw InputError(Quoted(path_) + ": its decoder gives samples of a format this tool does not "
                                                     "convert (" + std::to_string(f.format) + ")");
            }
        }
    }

    int fd_;
    std::string path_;
    unsigned stream_;  // the audio stream asked for
    AudioFormat format_;
    std::unique_ptr<Decoder> decoder_;
    const AVFrame* frame_ = nullptr;  // the decoded frame being delivered
    int offset_ = 0;                  // its next sample
    std::int64_t position_ = 0;       // the next frame Read delivers
};

}  // namespace

std::unique_ptr<AudioInput> OpenWithFfmpeg(int fd, const std::string& path, unsigned stream) {
    // What goes wrong is told by the tool's own messages, once.
    static const bool quiet = [] {
        av_log_set_level(AV_LOG_QUIET);
        return true;
    }();
    (void)quiet;

    // The length is counted in a pass of its own: most containers give an
    // estimate at best (raw streams one from the bit rate), and a codec's
    // priming and padding are trimmed by the decoder, not the container.
    std::unique_ptr<Decoder> counting = Decoder::Open(fd, path, stream);
    if (!counting) return nullptr;
    AudioFormat format;
    while (const AVFrame* f = counting->Next()) {
        if (format.frames == 0) {
            format.channels = static_cast<unsigned>(f->ch_layout.nb_channels);
            format.sample_rate = f->sample_rate;
        }
        FfmpegInput::CheckFrame(*f, format, format.frames, path);
        format.frames += f->nb_samples;
    }
    // A stream of packets none of which decodes is not audio this tool reads.
    if (format.frames == 0 && counting->Refused() > 0) return nullptr;
    const AVCodecParameters& par = counting->Parameters();
    if (format.frames == 0) {
        format.channels = static_cast<unsigned>(std::max(par.ch_layout.nb_channels, 0));
        format.sample_rate = par.sample_rate;
    }
    if (format.channels == 0 || format.sample_rate <= 0)
        throw InputError(Quoted(path) + ": the file gives no channels or no sample rate");
    std::tie(format.encoding, format.bits) = Encoding(counting->Codec(), par);
    format.container = ContainerName(counting->Format(), fd);
    format.streams = counting->Streams();
    counting.reset();

    const int own = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (own < 0) throw InputError("cannot read " + Quoted(path) + ": " + std::strerror(errno));
    std::unique_ptr<Decoder> decoder;
    try {
        decoder = Decoder::Open(own, path, stream);
    } catch (...) {
        close(own);
        throw;
    }
    if (!decoder) {
        close(own);
        throw InputError("cannot read " + Quoted(path) + " again from its start");
    }
    return std::make_unique<FfmpegInput>(own, path, stream, format, std::move(decoder));
}

}  // namespace spectrum
