// The wave readers' view of a file: a read-only system descriptor (a handle on
// Windows) that other readers and writers may share, that no child process
// inherits, and that is closed when the object goes out of scope, on every
// path. Reads go through a small buffer inside the object, so that the header's
// fields cost one system read and nothing is allocated.
#pragma once

#include <cstddef>
#include <cstdint>

namespace wavefft {

class WaveFile {
public:
    WaveFile() = default;
    WaveFile(const WaveFile&) = delete;
    WaveFile& operator=(const WaveFile&) = delete;
    ~WaveFile();

    // Opens name for reading. False when it cannot be opened or names a
    // directory; nothing is held open then. A FIFO is opened without waiting
    // for a writer: one that has none reads as an empty file.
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
    // One system read of at most count bytes, retried when a signal interrupts
    // it; 0 at the end of the file or on an error.
    std::size_t ReadOnce(void* out, std::size_t count);
    bool SeekForward(std::uint32_t count);

#if defined(_WIN32)
    void* handle_ = nullptr;  // HANDLE; null when nothing is open
#else
    int fd_ = -1;
#endif
    bool seekable_ = false;
    bool stopped_ = false;
    // Bytes read ahead and not yet handed out: [next_, end_) of buffer_. Large
    // enough for the 44 header bytes in one read; reads of at least its size
    // go straight to the caller's memory.
    unsigned char buffer_[64] = {};
    std::size_t next_ = 0;
    std::size_t end_ = 0;
};

}  // namespace wavefft
