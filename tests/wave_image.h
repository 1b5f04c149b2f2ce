// Byte images of WAVE files for the reader tests, and a scratch directory to
// write them to.
#pragma once

#include <dirent.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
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


}  // namespace wavetest
