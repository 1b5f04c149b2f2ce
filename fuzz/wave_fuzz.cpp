// Fuzz target for ReadWaveHeader and ReadWaveData: any file image, any
// ByteCount and SkipBytes.
//
// Input: 7 bytes of call parameters, then the file image.
//   byte 0      bit 0: 0 = ReadWaveHeader, 1 = ReadWaveData
//               bit 1: the image comes through a pipe (which cannot seek, so
//               the reader reads through to the window), not a regular file
//   bytes 1-2   ByteCount, int16 little-endian
//   bytes 3-6   SkipBytes, int32 little-endian
//   bytes 7...  the file's bytes
//
// The image is written to a temporary file, or into a pipe whose writing end
// is then closed, and read through its name (/dev/fd/N for the pipe). The
// result, the error line on standard error and every byte of the caller's
// record are compared with a small model of the reading rules written here
// independently of the library. Besides:
//   - the record is a heap block of exactly the size the caller must provide
//     (36 bytes, or 8 + ByteCount) followed by guard bytes, which must stay
//     untouched; AddressSanitizer watches everything beyond;
//   - no descriptor is left open (the lowest free descriptor is the same before
//     and after the call);
//   - the file is not changed.
// The pipe is made before the lowest free descriptor is noted and closed
// after it is checked.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "wavefft.h"
#include "descriptors.h"

namespace {

// ------------------------------------------------------------------ model

// The error lines as the library prints them on standard error (UTF-8).
const char kNotRiff[] = "Format der Wavedatei stimmt nicht.";
const char kNotWave[] = "Dateiformat ist nicht Wave.";
const char kBadFormatChunk[] = "Formatblock der Datei fehlerhaft!";
const char kCompressed[] = "Die Datei liegt in einem komprimierten Format vor.";
const char kNoDataChunk[] = "Datenbereich in der Datei konnte nicht gefunden werden.";

struct Expected {
    std::int32_t result;
    std::string message;             // empty on success
    std::vector<std::uint8_t> record;  // the record's bytes after the call
};

bool Spells(const std::vector<std::uint8_t>& file, std::size_t at, const char* id) {
    return file.size() >= at + 4 && std::memcmp(file.data() + at, id, 4) == 0;
}

// Copies file bytes [from, to) into record bytes starting at `into`, as far
// as the file reaches.
void CopyAvailable(const std::vector<std::uint8_t>& file, std::size_t from, std::size_t to,
                   std::vector<std::uint8_t>& record, std::size_t into) {
    for (std::size_t at = from; at < to && at < file.size(); ++at) record[into + at - from] = file[at];
}

Expected Fail(std::vector<std::uint8_t> record, const char* message) {
    return {0, std::string("Wave - Fehler!: ") + message + "\n", std::move(record)};
}

// The identifiers at 0, 8 and 12, in this order; nullptr when all match.
const char* IdFailure(const std::vector<std::uint8_t>& file, std::size_t* read_up_to) {
    if (!Spells(file, 0, "RIFF")) return *read_up_to = 4, kNotRiff;
    if (!Spells(file, 8, "WAVE")) return *read_up_to = 12, kNotWave;
    if (!Spells(file, 12, "fmt ")) return *read_up_to = 16, kBadFormatChunk;
    return nullptr;
}

// The header record holds file bytes 0-35 as far as they were read; a file
// that ends before byte 36 has a damaged format chunk.
Expected ModelHeader(const std::vector<std::uint8_t>& file, std::vector<std::uint8_t> record) {
    std::size_t read_up_to = 36;
    const char* failure = IdFailure(file, &read_up_to);
    CopyAvailable(file, 0, read_up_to, record, 0);
    if (failure) return Fail(std::move(record), failure);
    if (file.size() < 36) return Fail(std::move(record), kBadFormatChunk);
    return {-1, "", std::move(record)};
}

// The block receives file bytes 36-43 (identifier and size of the data
// chunk) and the window at 44 + max(SkipBytes, 0), as far as the file
// reaches; the header's checks leave it untouched.
Expected ModelData(const std::vector<std::uint8_t>& file, std::int16_t byte_count,
                   std::int32_t skip_bytes, std::vector<std::uint8_t> record) {
    std::size_t unused = 0;
    if (const char* failure = IdFailure(file, &unused)) return Fail(std::move(record), failure);
    if (file.size() < 22 || file[20] != 1 || file[21] != 0) return Fail(std::move(record), kCompressed);
    CopyAvailable(file, 36, 40, record, 0);
    if (!Spells(file, 36, "data")) return Fail(std::move(record), kNoDataChunk);
    CopyAvailable(file, 40, 44, record, 4);
    if (file.size() < 44) return Fail(std::move(record), kNoDataChunk);
    const std::size_t start = 44 + static_cast<std::size_t>(skip_bytes > 0 ? skip_bytes : 0);
    const std::size_t count = byte_count > 0 ? static_cast<std::size_t>(byte_count) : 0;
    CopyAvailable(file, start, start + count, record, 8);
    return {-1, "", std::move(record)};
}

// ------------------------------------------------------------- harness

void Require(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "wave_fuzz: %s\n", what);
        std::abort();
    }
}

struct Files {
    std::string image_path;
    int image_fd = -1;
    int capture_fd = -1;  // standard error during the call
};

Files& TheFiles() {
    static Files files = [] {
        Files f;
        const char* dir = std::getenv("TMPDIR");
        std::string base = std::string(dir && *dir ? dir : "/tmp") + "/wave_fuzz.XXXXXX";
        std::vector<char> name(base.begin(), base.end());
        name.push_back('\0');
        f.image_fd = mkstemp(name.data());
        Require(f.image_fd >= 0, "cannot create the image file");
        f.image_path = name.data();
        std::vector<char> capture(base.begin(), base.end());
        capture.push_back('\0');
        f.capture_fd = mkstemp(capture.data());
        Require(f.capture_fd >= 0, "cannot create the capture file");
        unlink(capture.data());
        std::atexit([] { unlink(TheFiles().image_path.c_str()); });
        return f;
    }();
    return files;
}

void WriteAll(int fd, const std::vector<std::uint8_t>& bytes) {
    Require(ftruncate(fd, 0) == 0, "ftruncate failed");
    Require(pwrite(fd, bytes.data(), bytes.size(), 0) == static_cast<ssize_t>(bytes.size()),
            "pwrite failed");
}

std::vector<std::uint8_t> ReadAll(int fd) {
    std::vector<std::uint8_t> bytes;
    std::uint8_t chunk[4096];
    for (off_t at = 0;;) {
        const ssize_t got = pread(fd, chunk, sizeof chunk, at);
        Require(got >= 0, "pread failed");
        if (got == 0) return bytes;
        bytes.insert(bytes.end(), chunk, chunk + got);
        at += got;
    }
}

constexpr std::size_t kGuard = 64;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 7) return 0;
    const bool read_data = (data[0] & 1) != 0;
    const bool through_pipe = (data[0] & 2) != 0;
    const auto byte_count = static_cast<std::int16_t>(data[1] | data[2] << 8);
    const auto skip_bytes = static_cast<std::int32_t>(
        std::uint32_t{data[3]} | std::uint32_t{data[4]} << 8 | std::uint32_t{data[5]} << 16 |
        std::uint32_t{data[6]} << 24);
    const std::vector<std::uint8_t> file(data + 7, data + size);

    Files& files = TheFiles();
    std::string name = files.image_path;
    int pipe_ends[2] = {-1, -1};
    if (through_pipe) {
        Require(pipe(pipe_ends) == 0, "pipe failed");
        // Room for the largest input, so that the whole image is in the pipe
        // before the call; the reader then sees its end after the last byte.
        Require(fcntl(pipe_ends[1], F_SETPIPE_SZ, 1 << 20) >= static_cast<int>(file.size()),
                "cannot enlarge the pipe");
        Require(write(pipe_ends[1], file.data(), file.size()) == static_cast<ssize_t>(file.size()),
                "cannot fill the pipe");
        close(pipe_ends[1]);
        name = "/dev/fd/" + std::to_string(pipe_ends[0]);
    } else {
        WriteAll(files.image_fd, file);
    }

    // The record the caller must provide, then guard bytes; all of it filled
    // with a pattern that tells untouched bytes from copied ones.
    const std::size_t needed =
        read_data ? 8 + static_cast<std::size_t>(byte_count > 0 ? byte_count : 0) : sizeof(WaveHeader);
    std::vector<std::uint8_t> memory(needed + kGuard);
    for (std::size_t i = 0; i < memory.size(); ++i) memory[i] = static_cast<std::uint8_t>(0xA5 ^ (i * 37));
    const std::vector<std::uint8_t> before(memory.begin(), memory.begin() + needed);
    const std::vector<std::uint8_t> guard(memory.begin() + needed, memory.end());

    const Expected want = read_data ? ModelData(file, byte_count, skip_bytes, before)
                                    : ModelHeader(file, before);

    const int free_before = LowestFreeDescriptor();
    Require(free_before >= 0, "dup failed");
    std::fflush(stderr);
    const int saved_stderr = dup(2);
    Require(saved_stderr >= 0, "dup failed");
    Require(ftruncate(files.capture_fd, 0) == 0 && lseek(files.capture_fd, 0, SEEK_SET) == 0 &&
                dup2(files.capture_fd, 2) == 2,
            "cannot redirect standard error");
    const std::int32_t got =
        read_data ? ReadWaveData(name.c_str(), byte_count, skip_bytes,
                                 reinterpret_cast<WaveDataBlock*>(memory.data()))
                  : ReadWaveHeader(name.c_str(), reinterpret_cast<WaveHeader*>(memory.data()));
    std::fflush(stderr);
    dup2(saved_stderr, 2);
    close(saved_stderr);
    const std::vector<std::uint8_t> printed = ReadAll(files.capture_fd);

    Require(got == want.result, "unexpected result");
    Require(std::string(printed.begin(), printed.end()) == want.message, "unexpected error line");
    Require(std::equal(want.record.begin(), want.record.end(), memory.begin()),
            "record differs from the model");
    Require(std::equal(guard.begin(), guard.end(), memory.begin() + needed),
            "written beyond the record");
    Require(LowestFreeDescriptor() == free_before, "a descriptor was left open");
    if (through_pipe)
        close(pipe_ends[0]);
    else
        Require(ReadAll(files.image_fd) == file, "the file was changed");
    return 0;
}
