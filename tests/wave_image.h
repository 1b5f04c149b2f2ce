// Byte images of WAVE files for the reader tests, a scratch directory to
// write them to, a FIFO's writer, and what a call leaves open or reads.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace wavetest {

inline std::string Le16(std::uint16_t v) {
    return {static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)};
}

inline std::string Le32(std::uint32_t v) { return Le16(v & 0xFFFF) + Le16(v >> 16); }

// n bytes in which every offset of a window shows: a shifted window differs.
inline std::string Pattern(std::size_t n, std::uint32_t seed = 1) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>((static_cast<std::uint32_t>(i) * 2654435761u + seed) >> 24);
    return s;
}

// What a file holds, from the RIFF header to the bytes after the data chunk.
struct WaveLayout {
    std::uint32_t fmt_size = 16;  // the 16 PCM bytes, then fmt_size - 16 zero bytes
    std::uint16_t format_tag = 1;
    std::uint16_t channels = 2;
    std::uint32_t samples_per_sec = 44100;
    std::uint16_t bits_per_sample = 16;
    std::vector<std::pair<std::string, std::string>> chunks_before_data;  // id, payload
    std::string data;      // the data chunk's sample bytes
    std::string trailing;  // bytes after the data chunk
    std::int64_t riff_size = -1;  // -1: the true size, file length - 8
};

inline std::string Chunk(const std::string& id, const std::string& payload) {
    return id + Le32(static_cast<std::uint32_t>(payload.size())) + payload;
}

inline std::string Build(const WaveLayout& w) {
    const std::uint16_t block_align = static_cast<std::uint16_t>(w.channels * w.bits_per_sample / 8);
    std::string fmt = Le16(w.format_tag) + Le16(w.channels) + Le32(w.samples_per_sec) +
                      Le32(w.samples_per_sec * block_align) + Le16(block_align) +
                      Le16(w.bits_per_sample);
    fmt.resize(w.fmt_size, '\0');
    std::string body = "WAVE" + Chunk("fmt ", fmt);
    for (const auto& [id, payload] : w.chunks_before_data) body += Chunk(id, payload);
    body += Chunk("data", w.data) + w.trailing;
    const std::uint32_t riff_size =
        w.riff_size < 0 ? static_cast<std::uint32_t>(body.size()) : static_cast<std::uint32_t>(w.riff_size);
    return "RIFF" + Le32(riff_size) + body;
}

// A fresh directory under the test's temporary directory, removed afterwards.
class TempDir {
public:
    TempDir() {
        std::string templ = testing::TempDir() + "wavefft_XXXXXX";
        if (mkdtemp(templ.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed";
        path_ = templ;
    }
    ~TempDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    const std::string& path() const { return path_; }
    std::string Write(const std::string& name, const std::string& bytes) const {
        const std::string file = path_ + "/" + name;
        std::ofstream(file, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        return file;
    }

private:
    std::string path_;
};

// The readers' messages as standard error shows them, in UTF-8, and the
// whole line of a box; no line for an empty message.
inline const std::string kOpen = "Datei konnte nicht geöffnet werden.";
inline const std::string kNotRiff = "Format der Wavedatei stimmt nicht.";
inline const std::string kNotWave = "Dateiformat ist nicht Wave.";
inline const std::string kBadFmt = "Formatblock der Datei fehlerhaft!";
inline const std::string kCompressed = "Die Datei liegt in einem komprimierten Format vor.";
inline const std::string kNoData = "Datenbereich in der Datei konnte nicht gefunden werden.";

inline std::string ErrorLine(const std::string& message) {
    return message.empty() ? std::string() : "Wave - Fehler!: " + message + "\n";
}

// Descriptors open in this process, to show that a call leaves none behind.
inline std::size_t OpenDescriptors() {
    std::size_t n = 0;
    if (DIR* d = opendir("/proc/self/fd")) {
        while (readdir(d) != nullptr) ++n;
        closedir(d);
    }
    return n;
}

// Writes bytes to fd until all are written or a write fails.
inline void WriteAll(int fd, const std::string& bytes) {
    for (std::size_t at = 0; at < bytes.size();) {
        const ssize_t n = write(fd, bytes.data() + at, bytes.size() - at);
        if (n <= 0) break;
        at += static_cast<std::size_t>(n);
    }
}

// Ignores SIGPIPE for its lifetime: a reader may close a pipe before its
// writer is done.
struct NoSigpipe {
    struct sigaction previous {};
    NoSigpipe() {
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigaction(SIGPIPE, &ignore, &previous);
    }
    ~NoSigpipe() { sigaction(SIGPIPE, &previous, nullptr); }
    NoSigpipe(const NoSigpipe&) = delete;
    NoSigpipe& operator=(const NoSigpipe&) = delete;
};

// The writing side of the FIFO at path, connected before the reader comes, as
// a program that feeds a FIFO is. A read end of its own, held until Join(),
// lets the write end open at once and keeps what is sent until the reader
// under test takes it. Send() writes the bytes from a thread and then closes
// the write end; Join() drops the held read end first, so that a send still
// going after the reader has left ends with EPIPE instead of waiting.
class FifoWriter {
public:
    explicit FifoWriter(const std::string& path)
        : hold_(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)),
          fd_(open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) {
        EXPECT_GE(hold_, 0) << path;
        EXPECT_GE(fd_, 0) << path;
        if (fd_ >= 0) {
            EXPECT_EQ(fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) & ~O_NONBLOCK), 0);
        }
    }
    FifoWriter(const std::string& path, std::string bytes) : FifoWriter(path) { Send(std::move(bytes)); }
    ~FifoWriter() { Join(); }
    FifoWriter(const FifoWriter&) = delete;
    FifoWriter& operator=(const FifoWriter&) = delete;

    void Send(std::string bytes) {
        thread_ = std::thread([this, bytes = std::move(bytes)] {
            WriteAll(fd_, bytes);
            close(fd_);
        });
    }
    void Join() {
        if (hold_ >= 0) close(hold_);
        hold_ = -1;
        if (thread_.joinable())
            thread_.join();
        else if (fd_ >= 0)
            close(fd_);
        fd_ = -1;
    }

private:
    NoSigpipe no_sigpipe_;
    int hold_;
    int fd_;
    std::thread thread_;
};

// Bytes and calls of the read-type system calls this thread has made, as the
// kernel counts them in /proc/thread-self/io; nothing where it does not.
struct ReadCounts {
    std::uint64_t bytes = 0;
    std::uint64_t calls = 0;
};

inline std::optional<ReadCounts> ThreadReadCounts() {
    const int fd = open("/proc/thread-self/io", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    char text[512];
    const ssize_t n = read(fd, text, sizeof text - 1);
    close(fd);
    if (n <= 0) return std::nullopt;
    text[n] = '\0';
    const char* bytes = std::strstr(text, "rchar: ");
    const char* calls = std::strstr(text, "syscr: ");
    if (bytes == nullptr || calls == nullptr) return std::nullopt;
    return ReadCounts{std::strtoull(bytes + 7, nullptr, 10), std::strtoull(calls + 7, nullptr, 10)};
}

// What work reads, without the reading of the counters themselves (the first
// reading of the file counts as one call of its length; the second is not yet
// counted when it reports). Nothing where the kernel does not count.
template <typename Work>
std::optional<ReadCounts> ReadsDuring(Work&& work) {
    const std::optional<ReadCounts> before = ThreadReadCounts();
    const std::optional<ReadCounts> probe = ThreadReadCounts();
    if (!before || !probe) return std::nullopt;
    const std::uint64_t own_bytes = probe->bytes - before->bytes;
    work();
    const std::optional<ReadCounts> after = ThreadReadCounts();
    if (!after) return std::nullopt;
    return ReadCounts{after->bytes - probe->bytes - own_bytes, after->calls - probe->calls - 1};
}

}  // namespace wavetest
