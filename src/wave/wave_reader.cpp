// The exported wave readers. Both read the file from its start, field by
// field, check "RIFF", "WAVE" and "fmt " in that order, and give -1 on success
// or 0 after one error box. The records are filled with the file's bytes as
// they stand (the records are little-endian, as the file is).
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

std::int32_t Fail(const char* message) {
    ShowWaveError(message);
    return 0;
}

}  // namespace
}  // namespace wavefft

extern "C" {

WAVEFFT_API int32_t WAVEFFT_CALL ReadWaveHeader(const char* FileName, WaveHeader* Header) {
    using namespace wavefft;
    WaveFile file;  // closed on every return below
    if (!file.Open(FileName)) return Fail(text::kCannotOpen);
    auto* image = reinterpret_cast<unsigned char*>(Header);
    if (const char* failure = ReadRiffAndFmtIds(file, image)) return Fail(failure);
    // FmtSize through wBitsPerSample lie contiguous, so one read fills them in
    // their order. A file that ends inside them has a damaged format chunk;
    // the fields that did arrive stay as read.
    if (file.Read(image + kFmtFieldsAt, kFmtFieldsSize) < kFmtFieldsSize)
        return Fail(text::kBadFormatChunk);
    return -1;
}

WAVEFFT_API int32_t WAVEFFT_CALL ReadWaveData(const char* FileName, int16_t ByteCount,
                                              int32_t SkipBytes, WaveDataBlock* Block) {
    using namespace wavefft;
    WaveFile file;  // closed on every return below
    if (!file.Open(FileName)) return Fail(text::kCannotOpen);

    // The header is checked in a scratch image of its own; the caller's
    // WaveHeader plays no part.
    unsigned char scratch[sizeof(WaveHeader)];
    if (const char* failure = ReadRiffAndFmtIds(file, scratch)) return Fail(failure);
    // FmtSize (ignored) and the format tag, which must be 1 (PCM).
    if (file.Read(scratch + kFmtFieldsAt, 6) < 6 || scratch[kFormatTagAt] != 1 ||
        scratch[kFormatTagAt + 1] != 0)
        return Fail(text::kCompressed);
    // The rest of a 16-byte PCM format chunk (offsets 22-35) is passed over;
    // should the file end there, the data identifier below cannot match.
    file.Read(scratch + kFormatTagAt + 2, sizeof scratch - kFormatTagAt - 2);

    auto* block = reinterpret_cast<unsigned char*>(Block);
    unsigned char* data_id = block + offsetof(WaveDataBlock, DataId);
    if (!IsId(data_id, file.Read(data_id, 4), "data")) return Fail(text::kNoDataChunk);
    // A file that ends inside the data size has no data area either.
    if (file.Read(block + offsetof(WaveDataBlock, DataSize), 4) < 4) return Fail(text::kNoDataChunk);

    // The window starts SkipBytes into the sample bytes at offset 44. It is
    // copied up to the end of the file (DataSize does not limit it); bytes
    // beyond the end keep their previous content, and the result stays -1.
    if (SkipBytes > 0) file.Skip(static_cast<std::uint32_t>(SkipBytes));
    if (ByteCount > 0)
        file.Read(block + offsetof(WaveDataBlock, Samples), static_cast<std::size_t>(ByteCount));
    return -1;
}

}  // extern "C"
