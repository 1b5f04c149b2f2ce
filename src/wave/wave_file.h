// The wave readers' view of a file: a read-only stdio stream that is opened
// with sharing for other readers and writers, read in plain byte counts, and
// closed when the object goes out of scope, on every path.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace wavefft {

class WaveFile {
public:
    WaveFile() = default;
    WaveFile(const WaveFile&) = delete;
    WaveFile& operator=(const WaveFile&) = delete;
    ~WaveFile();

    // Opens name for binary reading. False when it cannot be opened or names a
    // directory; no stream is held then.
    bool Open(const char* name);

    // Reads up to count bytes into out and returns how many arrived. A short
    // count means the end of the file or a read error; after either, every
    // later call returns 0 without reading, and the bytes of out beyond the
    // returned count keep their previous content.
    std::size_t Read(void* out, std::size_t count);

    // Passes over count bytes: a seek on a regular file, a read-through on a
    // pipe, so the cost does not depend on where the window lies. Passing over
    // the end of the file is not an error; the next Read simply returns 0.
    void Skip(std::uint32_t count);

private:
    std::FILE* file_ = nullptr;
    bool seekable_ = false;
    bool stopped_ = false;
    // The stream's buffer, big enough for the 44 header bytes in one read;
    // larger reads go straight to the caller's memory.
    char buffer_[64] = {};
};

}  // namespace wavefft
