// The platform part of the wave readers: opening with sharing and without
// inheritance, passing over bytes by seeking or reading through, and reads
// through the object's own buffer.
#if !defined(_WIN32) && !defined(_FILE_OFFSET_BITS)
// 64-bit file offsets on 32-bit Linux too: a window may start beyond 2 GiB,
// and open, fstat and lseek then handle files of any size.
#define _FILE_OFFSET_BITS 64  // NOLINT(bugprone-reserved-identifier): the C library's own switch
#endif

#include "wave_file.h"

#include <algorithm>
#include <cstring>

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

static_assert(sizeof(off_t) == 8, "windows beyond 2 GiB need 64-bit file offsets");
#endif

namespace wavefft {

#if defined(_WIN32)

WaveFile::~WaveFile() {
    if (handle_ != nullptr) CloseHandle(handle_);
}

bool WaveFile::Open(const char* name) {
    // Other programs may read and write the file meanwhile, but not delete or
    // rename it while it is open. The default security attributes make the
    // handle non-inheritable: a process that another thread starts during the
    // call does not get it. Without FILE_FLAG_BACKUP_SEMANTICS a directory
    // cannot be opened.
    HANDLE handle = CreateFileA(name, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return false;
    handle_ = handle;
    seekable_ = GetFileType(handle) == FILE_TYPE_DISK;
    return true;
}

std::size_t WaveFile::ReadOnce(void* out, std::size_t count) {
    // A pipe whose writer has gone fails with ERROR_BROKEN_PIPE: its end.
    DWORD got = 0;
    if (!ReadFile(handle_, out, static_cast<DWORD>(count), &got, nullptr)) return 0;
    return got;
}

bool WaveFile::SeekForward(std::uint32_t count) {
    LARGE_INTEGER distance;
    distance.QuadPart = count;
    return SetFilePointerEx(handle_, distance, nullptr, FILE_CURRENT) != 0;
}

#else

WaveFile::~WaveFile() {
    // Not retried on EINTR: Linux releases the descriptor in any case.
    if (fd_ >= 0) close(fd_);
}

bool WaveFile::Open(const char* name) {
    // O_NONBLOCK: opening a FIFO returns at once instead of waiting for a
    // writer. O_CLOEXEC: a program that another thread starts during the call
    // does not inherit the descriptor. O_NOCTTY: a terminal never becomes the
    // process's controlling terminal.
    // O_NONBLOCK also makes the open fail with EWOULDBLOCK while another
    // program (a file server, say) holds a write lease on the file; the kernel
    // has then asked it to give the lease up, and the open is made again until
    // it has, as a blocking open would wait for it.
    int fd;
    for (;;) {
        fd = open(name, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
        if (fd >= 0 || (errno != EINTR && errno != EWOULDBLOCK)) break;
        if (errno == EWOULDBLOCK) {
            const timespec pause{0, 1000000};  // 1 ms
            nanosleep(&pause, nullptr);
        }
    }
    if (fd < 0) return false;
    struct stat st;
    const bool known = fstat(fd, &st) == 0;
    // A directory opens for reading here, but not on Windows: both are a file
    // that cannot be opened. Everything else is read blocking again: a FIFO
    // whose writer has not written yet is waited for, and one that has no
    // writer reads as an empty file at once. F_SETFL changes only O_APPEND,
    // O_ASYNC, O_DIRECT, O_NOATIME and O_NONBLOCK, so 0 clears O_NONBLOCK
    // alone, the others never having been set.
    if ((known && S_ISDIR(st.st_mode)) || fcntl(fd, F_SETFL, 0) != 0) {
        close(fd);
        return false;
    }
    fd_ = fd;
    seekable_ = known && S_ISREG(st.st_mode);
    return true;
}

std::size_t WaveFile::ReadOnce(void* out, std::size_t count) {
    for (;;) {
        const ssize_t got = read(fd_, out, count);
        if (got >= 0) return static_cast<std::size_t>(got);
        if (errno != EINTR) return 0;
    }
}

bool WaveFile::SeekForward(std::uint32_t count) {
    return lseek(fd_, static_cast<off_t>(count), SEEK_CUR) >= 0;
}

#endif

std::size_t WaveFile::Read(void* out, std::size_t count) {
    auto* to = static_cast<unsigned char*>(out);
    std::size_t got = 0;
    while (got < count && !stopped_) {
        if (next_ < end_) {
            const std::size_t n = std::min(count - got, end_ - next_);
            std::memcpy(to + got, buffer_ + next_, n);
            next_ += n;
            got += n;
        } else if (count - got >= sizeof buffer_) {
            const std::size_t n = ReadOnce(to + got, count - got);
            got += n;
            stopped_ = n == 0;
        } else {
            // One read, which gives what there is: a pipe's writer need not
            // have written a whole buffer yet.
            next_ = 0;
            end_ = ReadOnce(buffer_, sizeof buffer_);
            stopped_ = end_ == 0;
        }
    }
    return got;
}

void WaveFile::Skip(std::uint32_t count) {
    const std::size_t buffered = std::min<std::size_t>(count, end_ - next_);
    next_ += buffered;
    count -= static_cast<std::uint32_t>(buffered);
    if (count == 0 || stopped_) return;
    if (seekable_ && SeekForward(count)) return;
    unsigned char chunk[4096];
    // Read stops for good at the end of the stream or an error.
    while (count > 0 && !stopped_) {
        const std::size_t step = count < sizeof chunk ? count : sizeof chunk;
        count -= static_cast<std::uint32_t>(Read(chunk, step));
    }
}

}  // namespace wavefft
