// The platform part of the wave readers: opening with sharing, passing over
// bytes by seeking or reading through, and bulk reads.
#if !defined(_WIN32) && !defined(_FILE_OFFSET_BITS)
// 64-bit file offsets on 32-bit Linux too: a window may start beyond 2 GiB.
#define _FILE_OFFSET_BITS 64  // NOLINT(bugprone-reserved-identifier): the C library's own switch
#endif

#include "wave_file.h"

#include <sys/stat.h>
#include <sys/types.h>

#if defined(_WIN32)
#include <share.h>
#endif

namespace wavefft {

namespace {

// Opens name for binary reading without denying other readers or writers.
std::FILE* OpenShared(const char* name) {
#if defined(_WIN32)
    return _fsopen(name, "rb", _SH_DENYNO);
#else
    return std::fopen(name, "rb");
#endif
}

enum class Kind { kDirectory, kRegular, kOther };

Kind KindOf(std::FILE* file) {
#if defined(_WIN32)
    struct _stati64 st;
    if (_fstati64(_fileno(file), &st) != 0) return Kind::kOther;
    if ((st.st_mode & _S_IFMT) == _S_IFDIR) return Kind::kDirectory;
    return (st.st_mode & _S_IFMT) == _S_IFREG ? Kind::kRegular : Kind::kOther;
#else
    struct stat st;
    if (fstat(fileno(file), &st) != 0) return Kind::kOther;
    if (S_ISDIR(st.st_mode)) return Kind::kDirectory;
    return S_ISREG(st.st_mode) ? Kind::kRegular : Kind::kOther;
#endif
}

// Moves count bytes forward from the current position; false if the stream
// cannot seek.
bool SeekForward(std::FILE* file, std::uint32_t count) {
#if defined(_WIN32)
    return _fseeki64(file, static_cast<__int64>(count), SEEK_CUR) == 0;
#else
    return fseeko(file, static_cast<off_t>(count), SEEK_CUR) == 0;
#endif
}

}  // namespace

WaveFile::~WaveFile() {
    if (file_ != nullptr) std::fclose(file_);
}

bool WaveFile::Open(const char* name) {
    std::FILE* file = OpenShared(name);
    if (file == nullptr) return false;
    // Windows refuses to open a directory; some C libraries open it and fail
    // only the first read. Both are a file that cannot be opened.
    const Kind kind = KindOf(file);
    if (kind == Kind::kDirectory) {
        std::fclose(file);
        return false;
    }
    std::setvbuf(file, buffer_, _IOFBF, sizeof buffer_);
    file_ = file;
    seekable_ = kind == Kind::kRegular;
    return true;
}

std::size_t WaveFile::Read(void* out, std::size_t count) {
    if (stopped_ || count == 0) return 0;
    const std::size_t got = std::fread(out, 1, count, file_);
    if (got < count) stopped_ = true;
    return got;
}

void WaveFile::Skip(std::uint32_t count) {
    if (stopped_ || count == 0) return;
    if (seekable_ && SeekForward(file_, count)) return;
    unsigned char chunk[4096];
    // Read stops for good at the end of the stream or an error.
    while (count > 0 && !stopped_) {
        const std::size_t step = count < sizeof chunk ? count : sizeof chunk;
        count -= static_cast<std::uint32_t>(Read(chunk, step));
    }
}

}  // namespace wavefft
