// The exported wave readers. Both read the file from its start, field by
// field, check "RIFF", "WAVE" and "fmt " in that order, and give -1 on success
// or 0 after one error box, shown once the file is closed. The records are
// filled with the file's bytes as they stand (the records are little-endian,
// as the file is).
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "../report/messages.h"
#include "../report/report.h"
#include "wave_file.h"
#include "wavefft.h"

static_assert(std::endian::native == std::endian::little,
              "the records are byte images of the little-endian file");

namespace wavefft {
namespace {

constexpr std::size_t kFmtFieldsAt = offsetof(WaveHeader, FmtSize);        // 16
constexpr std::size_t kFmtFieldsSize = sizeof(WaveHeader) - kFmtFieldsAt;  // 20
constexpr std::size_t kFormatTagAt = offsetof(WaveHeader, wFormatTag);     // 20

// An identifier matches only if all four bytes arrived and equal id exactly;
// one that the file ends inside never matches.
bool IsId(const unsigned char* bytes, std::size_t got, const char (&id)[5]) {
    return got == 4 && std::memcmp(bytes, id, 4) == 0;
}

// Reads bytes 0-15 (RiffId, RiffSize, WaveId, FmtId) into image, the byte image
// of a WaveHeader, stopping at the first identifier that does not match.
// Returns that check's message, or nullptr when all three match.
const char* ReadRiffAndFmtIds(WaveFile& file, unsigned char* image) {
    unsigned char* riff_id = image + offsetof(WaveHeader, RiffId);
    if (!IsId(riff_id, file.Read(riff_id, 4), "RIFF")) return text::kNotRiff;
    // RiffSize and WaveId in one read; a WaveId cut short counts as a mismatch.
    unsigned char* riff_size = image + offsetof(WaveHeader, RiffSize);
    const std::size_t got = file.Read(riff_size, 8);
    if (!IsId(image + offsetof(WaveHeader, WaveId), got < 4 ? 0 : got - 4, "WAVE"))
        return text::kNotWave;
    unsigned char* fmt_id = image + offsetof(WaveHeader, FmtId);
    if (!IsId(fmt_id, file.Read(fmt_id, 4), "fmt ")) return text::kBadFormatChunk;
    return nullptr;
}

// ReadWaveHeader's work on an open file: bytes 0-35 into the header's byte
// image. Returns the failed check's message, or nullptr on success; the file
// is closed on return either way.
const char* ReadHeader(const char* name, unsigned char* image) {
    WaveFile file;
    if (!file.Open(name)) return text::kCannotOpen;
    if (const char* failure = ReadRiffAndFmtIds(file, image)) return failure;
    // FmtSize through wBitsPerSample lie contiguous, so one read fills them in
    // their order. A file that ends inside them has a damaged format chunk;
    // the fields that did arrive stay as read.
    if (file.Read(image + kFmtFieldsAt, kFmtFieldsSize) < kFmtFieldsSize) return text::kBadFormatChunk;
    return nullptr;
}

// ReadWaveData's work: the checks, then DataId, DataSize and the window into
// the block's byte image. Returns as ReadHeader does.
const char* ReadData(const char* name, std::int16_t byte_count, std::int32_t skip_bytes,
                     unsigned char* block) {
    WaveFile file;
    if (!file.Open(name)) return text::kCannotOpen;

    // The header is checked in a scratch image of its own; the caller's
    // WaveHeader plays no part.
    unsigned char scratch[sizeof(WaveHeader)];
    if (const char* failure = ReadRiffAndFmtIds(file, scratch)) return failure;
    // FmtSize (ignored) and the format tag, which must be 1 (PCM).
    if (file.Read(scratch + kFmtFieldsAt, 6) < 6 || scratch[kFormatTagAt] != 1 ||
        scratch[kFormatTagAt + 1] != 0)
        return text::kCompressed;
    // The rest of a 16-byte PCM format chunk (offsets 22-35) is passed over;
    // should the file end there, the data identifier below cannot match.
    file.Read(scratch + kFormatTagAt + 2, sizeof scratch - kFormatTagAt - 2);

    unsigned char* data_id = block + offsetof(WaveDataBlock, DataId);
    if (!IsId(data_id, file.Read(data_id, 4), "data")) return text::kNoDataChunk;
    // A file that ends inside the data size has no data area either.
    if (file.Read(block + offsetof(WaveDataBlock, DataSize), 4) < 4) return text::kNoDataChunk;

    // The window starts SkipBytes into the sample bytes at offset 44. It is
    // copied up to the end of the file (DataSize does not limit it); bytes
    // beyond the end keep their previous content, and the result stays -1.
    if (skip_bytes > 0) file.Skip(static_cast<std::uint32_t>(skip_bytes));
    if (byte_count > 0)
        file.Read(block + offsetof(WaveDataBlock, Samples), static_cast<std::size_t>(byte_count));
    return nullptr;
}

// The exported result of a reader whose file is closed by now: -1, or 0 after
// the failure's box. Closing first leaves the file free for other programs to
// rename or delete while the box waits for its user.
std::int32_t Result(const char* failure) {
    if (failure == nullptr) return -1;
    ShowWaveError(failure);
    return 0;
}

}  // namespace
}  // namespace wavefft

extern "C" {

WAVEFFT_API int32_t WAVEFFT_CALL ReadWaveHeader(const char* FileName, WaveHeader* Header) {
    return wavefft::Result(wavefft::ReadHeader(FileName, reinterpret_cast<unsigned char*>(Header)));
}

WAVEFFT_API int32_t WAVEFFT_CALL ReadWaveData(const char* FileName, int16_t ByteCount,
                                              int32_t SkipBytes, WaveDataBlock* Block) {
    return wavefft::Result(
        wavefft::ReadData(FileName, ByteCount, SkipBytes, reinterpret_cast<unsigned char*>(Block)));
}

}  // extern "C"
