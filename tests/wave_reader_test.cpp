// The wave readers: results, messages and record contents for well-formed,
// damaged and truncated files, and the way the readers treat the file itself.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "wave_image.h"
#include "wavefft.h"

namespace {

using namespace wavetest;

constexpr unsigned char kFill = 0xA5;  // what the records hold before a call

struct HeaderOutcome {
    std::int32_t result;
    std::string stderr_text;
    std::string image;  // the 36 bytes of the record after the call
};

struct DataOutcome {
    std::int32_t result;
    std::string stderr_text;
    std::string image;  // the whole record after the call
};

HeaderOutcome CallHeader(const std::string& path, const std::string& before) {
    WaveHeader header;
    std::memcpy(&header, before.data(), sizeof header);
    testing::internal::CaptureStderr();
    const std::int32_t result = ReadWaveHeader(path.c_str(), &header);
    std::string text = testing::internal::GetCapturedStderr();
    return {result, text, std::string(reinterpret_cast<const char*>(&header), sizeof header)};
}

DataOutcome CallData(const std::string& path, std::int16_t count, std::int32_t skip,
                     const std::string& before) {
    std::string block = before;
    testing::internal::CaptureStderr();
    const std::int32_t result =
        ReadWaveData(path.c_str(), count, skip, reinterpret_cast<WaveDataBlock*>(block.data()));
    std::string text = testing::internal::GetCapturedStderr();
    return {result, text, block};
}

// before, with file bytes [from, from + n) laid over it at offset at; n is cut
// at the end of the file.
std::string Overlay(std::string before, std::size_t at, const std::string& file, std::size_t from,
                    std::size_t n) {
    if (from < file.size()) before.replace(at, std::min(n, file.size() - from), file, from,
                                           std::min(n, file.size() - from));
    return before;
}

const std::string kHeaderFill(sizeof(WaveHeader), static_cast<char>(kFill));
const std::string kBlockFill(sizeof(WaveDataBlock), static_cast<char>(kFill));

enum class Where { kFile, kMissing, kDirectory };

struct Case {
    const char* name;
    std::string image;
    Where where;
    std::string header_message;  // empty: success
    std::size_t header_extent;   // header bytes taken from the file (cut at its end)
    std::int16_t count;
    std::int32_t skip;
    std::string data_message;
    std::size_t block_extent;    // 0: untouched, 4: DataId, 8: DataId and DataSize (and a window)
};

WaveLayout Canonical(std::size_t data_bytes = 400) {
    WaveLayout w;
    w.data = Pattern(data_bytes);
    return w;
}

std::string With(WaveLayout w, void (*change)(WaveLayout&)) {
    change(w);
    return Build(w);
}

std::string Patched(std::string image, std::size_t at, const char* bytes) {
    image.replace(at, std::strlen(bytes), bytes);
    return image;
}

TEST(WaveReaderTest, ResultsMessagesAndRecordsFollowTheFile) {
    const std::string canonical = Build(Canonical());
    const std::string big = Build(Canonical(40000));
    const std::vector<Case> cases = {
        {"canonical, window 4 at 0", canonical, Where::kFile, "", 36, 4, 0, "", 8},
        {"window 10 at 100", canonical, Where::kFile, "", 36, 10, 100, "", 8},
        {"largest window", big, Where::kFile, "", 36, 32767, 5000, "", 8},
        {"count 0", canonical, Where::kFile, "", 36, 0, 0, "", 8},
        {"count negative", canonical, Where::kFile, "", 36, -5, 3, "", 8},
        {"skip negative never moves back", canonical, Where::kFile, "", 36, 6, -10, "", 8},
        {"window past the end", canonical, Where::kFile, "", 36, 30, 390, "", 8},
        {"skip past the end", canonical, Where::kFile, "", 36, 10, 1000, "", 8},
        {"largest skip", canonical, Where::kFile, "", 36, 100, INT32_MAX, "", 8},
        {"trailing chunk delivered as samples",
         With(Canonical(8), [](WaveLayout& w) { w.trailing = wavetest::Chunk("LIST", "INFOabcd"); }),
         Where::kFile, "", 36, 100, 0, "", 8},
        {"RIFF size copied, not checked",
         With(Canonical(), [](WaveLayout& w) { w.riff_size = 0xFFFFFFF0; }), Where::kFile, "", 36, 4, 0,
         "", 8},
        {"format chunk of 18 bytes", With(Canonical(), [](WaveLayout& w) { w.fmt_size = 18; }),
         Where::kFile, "", 36, 4, 0, kNoData, 4},
        {"LIST chunk before data",
         With(Canonical(), [](WaveLayout& w) { w.chunks_before_data = {{"LIST", "INFOxy"}}; }),
         Where::kFile, "", 36, 4, 0, kNoData, 4},
        {"fact chunk before data",
         With(Canonical(), [](WaveLayout& w) { w.chunks_before_data = {{"fact", "\x10\0\0\0"}}; }),
         Where::kFile, "", 36, 4, 0, kNoData, 4},
        {"format tag 2", With(Canonical(), [](WaveLayout& w) { w.format_tag = 2; }), Where::kFile, "",
         36, 4, 0, kCompressed, 0},
        {"format tag 3", With(Canonical(), [](WaveLayout& w) { w.format_tag = 3; }), Where::kFile, "",
         36, 4, 0, kCompressed, 0},
        {"format tag 0x0101", With(Canonical(), [](WaveLayout& w) { w.format_tag = 0x0101; }),
         Where::kFile, "", 36, 4, 0, kCompressed, 0},
        {"missing file", "", Where::kMissing, kOpen, 0, 4, 0, kOpen, 0},
        {"directory", "", Where::kDirectory, kOpen, 0, 4, 0, kOpen, 0},
        {"empty file", "", Where::kFile, kNotRiff, 0, 4, 0, kNotRiff, 0},
        {"lower-case riff", Patched(canonical, 0, "riff"), Where::kFile, kNotRiff, 4, 4, 0, kNotRiff, 0},
        {"WAVE mismatch", Patched(canonical, 8, "WAVf"), Where::kFile, kNotWave, 12, 4, 0, kNotWave, 0},
        {"fmt mismatch", Patched(canonical, 12, "FMT "), Where::kFile, kBadFmt, 16, 4, 0, kBadFmt, 0},
        {"data mismatch", Patched(canonical, 36, "DATA"), Where::kFile, "", 36, 4, 0, kNoData, 4},
    };

    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = dir.path() + "/missing.wav";
        if (c.where == Where::kFile) path = dir.Write("case.wav", c.image);
        if (c.where == Where::kDirectory) path = dir.path();

        const HeaderOutcome h = CallHeader(path, kHeaderFill);
        EXPECT_EQ(h.result, c.header_message.empty() ? -1 : 0);
        EXPECT_EQ(h.stderr_text, ErrorLine(c.header_message));
        EXPECT_EQ(h.image, Overlay(kHeaderFill, 0, c.image, 0, c.header_extent));

        const DataOutcome d = CallData(path, c.count, c.skip, kBlockFill);
        EXPECT_EQ(d.result, c.data_message.empty() ? -1 : 0);
        EXPECT_EQ(d.stderr_text, ErrorLine(c.data_message));
        std::string expected = Overlay(kBlockFill, 0, c.image, 36, c.block_extent);
        if (c.data_message.empty() && c.count > 0)
            expected = Overlay(expected, 8, c.image, 44 + static_cast<std::size_t>(std::max(c.skip, 0)),
                               static_cast<std::size_t>(c.count));
        EXPECT_EQ(d.image, expected);
    }
}

TEST(WaveReaderTest, CanonicalFieldsReadAsNumbers) {
    WaveLayout w = Canonical(1000);
    w.channels = 1;
    w.samples_per_sec = 22050;
    w.bits_per_sample = 8;
    TempDir dir;
    const std::string path = dir.Write("mono.wav", Build(w));

    WaveHeader h{};
    ASSERT_EQ(ReadWaveHeader(path.c_str(), &h), -1);
    EXPECT_EQ(std::string(h.RiffId, 4) + std::string(h.WaveId, 4) + std::string(h.FmtId, 4), "RIFFWAVEfmt ");
    EXPECT_EQ(h.RiffSize, 1036u);
    EXPECT_EQ(h.FmtSize, 16u);
    EXPECT_EQ(h.wFormatTag, 1);
    EXPECT_EQ(h.nChannels, 1);
    EXPECT_EQ(h.nSamplesPerSec, 22050u);
    EXPECT_EQ(h.nAvgBytesPerSec, 22050u);
    EXPECT_EQ(h.nBlockAlign, 1);
    EXPECT_EQ(h.wBitsPerSample, 8);

    WaveDataBlock b{};
    ASSERT_EQ(ReadWaveData(path.c_str(), 3, 0, &b), -1);
    EXPECT_EQ(std::string(b.DataId, 4), "data");
    EXPECT_EQ(b.DataSize, 1000u);
}

// A canonical file cut after n bytes: every point gives a defined result and
// message, never a success from bytes the file does not hold.
TEST(WaveReaderTest, EveryTruncationPointIsDefined) {
    const std::string full = Build(Canonical(8));
    // First n at which each message stops applying.
    struct Until { std::size_t end; std::string message; };
    const std::vector<Until> header_rules = {{4, kNotRiff}, {12, kNotWave}, {36, kBadFmt}, {SIZE_MAX, ""}};
    const std::vector<Until> data_rules = {
        {4, kNotRiff}, {12, kNotWave}, {16, kBadFmt}, {22, kCompressed}, {44, kNoData}, {SIZE_MAX, ""}};
    auto rule = [](const std::vector<Until>& rules, std::size_t n) {
        for (const Until& u : rules)
            if (n < u.end) return u.message;
        return std::string();
    };

    // Records prefilled with the bytes of the whole file catch a reader that
    // trusts what a record held before the call.
    std::string full_block = kBlockFill;
    full_block.replace(0, 16, full, 36, 16);
    TempDir dir;
    for (std::size_t n = 0; n <= full.size(); ++n) {
        SCOPED_TRACE(n);
        const std::string cut = full.substr(0, n);
        const std::string path = dir.Write("cut.wav", cut);
        const std::string header_message = rule(header_rules, n);
        const std::string data_message = rule(data_rules, n);

        for (const std::string& before : {kHeaderFill, full.substr(0, 36)}) {
            const HeaderOutcome h = CallHeader(path, before);
            EXPECT_EQ(h.result, header_message.empty() ? -1 : 0);
            EXPECT_EQ(h.stderr_text, ErrorLine(header_message));
            EXPECT_EQ(h.image, Overlay(before, 0, cut, 0, 36));
        }
        for (const std::string& before : {kBlockFill, full_block}) {
            const DataOutcome d = CallData(path, 8, 0, before);
            EXPECT_EQ(d.result, data_message.empty() ? -1 : 0);
            EXPECT_EQ(d.stderr_text, ErrorLine(data_message));
            std::string expected = Overlay(before, 0, cut, 36, n >= 36 ? 8 : 0);
            if (data_message.empty()) expected = Overlay(expected, 8, cut, 44, 8);
            EXPECT_EQ(d.image, expected);
        }
    }
}

TEST(WaveReaderTest, NoDescriptorIsLeftOpenOnAnyPath) {
    TempDir dir;
    const std::string canonical = Build(Canonical());
    const std::vector<std::string> paths = {
        dir.Write("good.wav", canonical),
        dir.Write("riff.wav", Patched(canonical, 0, "RIFX")),
        dir.Write("wave.wav", Patched(canonical, 8, "AVI ")),
        dir.Write("fmt.wav", Patched(canonical, 12, "fmt_")),
        dir.Write("tag.wav", Patched(canonical, 20, "\x03")),
        dir.Write("data.wav", Patched(canonical, 36, "LIST")),
        dir.Write("short_fmt.wav", canonical.substr(0, 30)),
        dir.Write("short_size.wav", canonical.substr(0, 42)),
        dir.path() + "/missing.wav",
        dir.path(),
    };
    const std::size_t before = OpenDescriptors();
    testing::internal::CaptureStderr();
    WaveHeader h;
    std::string block = kBlockFill;
    for (int round = 0; round < 50; ++round) {
        for (const std::string& p : paths) {
            ReadWaveHeader(p.c_str(), &h);
            ReadWaveData(p.c_str(), 100, round * 3, reinterpret_cast<WaveDataBlock*>(block.data()));
        }
    }
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(OpenDescriptors(), before);
}

TEST(WaveReaderTest, TheFileIsNeverChanged) {
    TempDir dir;
    const std::string image = Build(Canonical(5000));
    const std::string path = dir.Write("keep.wav", image);
    ASSERT_EQ(chmod(path.c_str(), 0444), 0);
    struct stat before;
    ASSERT_EQ(stat(path.c_str(), &before), 0);

    WaveHeader h;
    std::string block = kBlockFill;
    for (std::int32_t skip : {0, 1000, 4990, 6000}) {
        EXPECT_EQ(ReadWaveHeader(path.c_str(), &h), -1);
        EXPECT_EQ(ReadWaveData(path.c_str(), 32767, skip, reinterpret_cast<WaveDataBlock*>(block.data())), -1);
    }

    struct stat after;
    ASSERT_EQ(stat(path.c_str(), &after), 0);
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    std::ifstream in(path, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), image);
}

TEST(WaveReaderTest, ConcurrentCallsOnOneFileAreCorrect) {
    TempDir dir;
    const std::string image = Build(Canonical(1 << 20));
    const std::string path = dir.Write("shared.wav", image);
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    threads.reserve(8);
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            std::string block(sizeof(WaveDataBlock), '\0');
            WaveHeader h;
            for (int i = 0; i < 100; ++i) {
                const std::int32_t skip = (t * 100 + i) * 1237;
                const std::int16_t count = static_cast<std::int16_t>(1000 + 317 * i);
                if (ReadWaveHeader(path.c_str(), &h) != -1 || std::memcmp(&h, image.data(), 36) != 0) ++wrong;
                if (ReadWaveData(path.c_str(), count, skip, reinterpret_cast<WaveDataBlock*>(block.data())) != -1 ||
                    block.compare(0, 8, image, 36, 8) != 0 ||
                    block.compare(8, count, image, 44 + skip, count) != 0)
                    ++wrong;
            }
        });
    }
    for (std::thread& th : threads) th.join();
    EXPECT_EQ(wrong.load(), 0);
}

// A FIFO cannot seek: the reader reads through to the window instead.
TEST(WaveReaderTest, WindowsFromAFifo) {
    TempDir dir;
    const std::string image = Build(Canonical(300000));
    const std::string fifo = dir.path() + "/pipe.wav";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // The reader closes the pipe before the writer is done; the writer then
    // gets EPIPE instead of a signal.
    struct sigaction ignore{}, previous{};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, &previous);

    // The writer never blocks for long, so that a reader which fails to open
    // or keeps the pipe open makes the test fail instead of hang.
    auto serve = [&] {
        return std::thread([&] {
            int fd = -1;
            for (int tries = 0; fd < 0 && tries < 10000; ++tries) {
                fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);  // fails until a reader opens
                if (fd < 0) usleep(1000);
            }
            if (fd < 0) return;
            for (std::size_t at = 0; at < image.size();) {
                pollfd p{fd, POLLOUT, 0};
                if (poll(&p, 1, 5000) <= 0) break;
                const ssize_t n = write(fd, image.data() + at, image.size() - at);
                if (n <= 0) break;
                at += static_cast<std::size_t>(n);
            }
            close(fd);
        });
    };

    {
        std::thread writer = serve();
        const HeaderOutcome h = CallHeader(fifo, kHeaderFill);
        writer.join();
        EXPECT_EQ(h.result, -1);
        EXPECT_EQ(h.image, image.substr(0, 36));
    }
    struct Window { std::int16_t count; std::int32_t skip; };
    for (const Window w : {Window{32767, 200001}, Window{100, 299990}, Window{5, 400000}}) {
        SCOPED_TRACE(w.skip);
        std::thread writer = serve();
        const DataOutcome d = CallData(fifo, w.count, w.skip, kBlockFill);
        writer.join();
        EXPECT_EQ(d.result, -1);
        EXPECT_EQ(d.stderr_text, "");
        EXPECT_EQ(d.image, Overlay(Overlay(kBlockFill, 0, image, 36, 8), 8, image, 44 + w.skip, w.count));
    }
    sigaction(SIGPIPE, &previous, nullptr);
}

}  // namespace
