// The wave readers: results, messages and record contents for well-formed,
// damaged and truncated files, and the way the readers treat the file itself:
// what they leave open, allocate and read, FIFOs, and the order of closing the
// file and showing the box.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "wave_image.h"
#include "wavefft.h"

// Allocations are counted by this program's own malloc, calloc and realloc,
// which forward to the C library's allocator and replace its entry points for
// the whole process, the C library's own callers (fopen's FILE) included. The
// sanitizers replace malloc themselves; there nothing is counted.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define WAVEFFT_TEST_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define WAVEFFT_TEST_SANITIZED 1
#endif
#endif
#if defined(__GLIBC__) && !defined(WAVEFFT_TEST_SANITIZED)
#define WAVEFFT_TEST_COUNTS_ALLOCATIONS 1
namespace {
// Allocations by this thread while counting; -1 while not counting.
thread_local long t_allocations = -1;
void CountAllocation() {
    if (t_allocations >= 0) ++t_allocations;
}
}  // namespace

extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* block, std::size_t size);
void __libc_free(void* block);

void* malloc(std::size_t size) noexcept {
    CountAllocation();
    return __libc_malloc(size);
}
void* calloc(std::size_t count, std::size_t size) noexcept {
    CountAllocation();
    return __libc_calloc(count, size);
}
void* realloc(void* block, std::size_t size) noexcept {
    CountAllocation();
    return __libc_realloc(block, size);
}
void free(void* block) noexcept { __libc_free(block); }
}  // extern "C"
#endif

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

// A name for every way a call can end: success, each failed check, a file cut
// short, a missing file and a directory.
std::vector<std::string> NamesForEveryPath(const TempDir& dir) {
    const std::string canonical = Build(Canonical());
    return {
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
}

TEST(WaveReaderTest, NoDescriptorIsLeftOpenOnAnyPath) {
    TempDir dir;
    const std::vector<std::string> paths = NamesForEveryPath(dir);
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

// Nothing on the heap on any path, the error box included. The counter is
// shown to see the C library's own allocations first.
TEST(WaveReaderTest, NothingIsAllocatedOnAnyPath) {
#if !defined(WAVEFFT_TEST_COUNTS_ALLOCATIONS)
    GTEST_SKIP() << "the sanitizer's allocator cannot be counted";
#else
    TempDir dir;
    const std::vector<std::string> paths = NamesForEveryPath(dir);
    const auto allocations = [](auto&& work) {
        t_allocations = 0;
        work();
        const long n = t_allocations;
        t_allocations = -1;
        return n;
    };
    ASSERT_GT(allocations([&] {
                  if (std::FILE* f = std::fopen(paths[0].c_str(), "rb")) std::fclose(f);
              }),
              0);

    WaveHeader h;
    std::string block = kBlockFill;
    for (const std::string& p : paths) {
        SCOPED_TRACE(p);
        for (const std::int32_t skip : {0, 100, INT32_MAX}) {
            testing::internal::CaptureStderr();
            const long header = allocations([&] { ReadWaveHeader(p.c_str(), &h); });
            const long data = allocations([&] {
                ReadWaveData(p.c_str(), 200, skip, reinterpret_cast<WaveDataBlock*>(block.data()));
            });
            testing::internal::GetCapturedStderr();
            EXPECT_EQ(header, 0);
            EXPECT_EQ(data, 0);
        }
    }
#endif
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
    {
        FifoWriter writer(fifo, image);
        const HeaderOutcome h = CallHeader(fifo, kHeaderFill);
        writer.Join();
        EXPECT_EQ(h.result, -1);
        EXPECT_EQ(h.image, image.substr(0, 36));
    }
    struct Window { std::int16_t count; std::int32_t skip; };
    for (const Window w : {Window{32767, 200001}, Window{100, 299990}, Window{5, 400000}}) {
        SCOPED_TRACE(w.skip);
        FifoWriter writer(fifo, image);
        const DataOutcome d = CallData(fifo, w.count, w.skip, kBlockFill);
        writer.Join();
        EXPECT_EQ(d.result, -1);
        EXPECT_EQ(d.stderr_text, "");
        EXPECT_EQ(d.image, Overlay(Overlay(kBlockFill, 0, image, 36, 8), 8, image, 44 + w.skip, w.count));
    }
}

// Runs call on a thread of its own and reports a call that has not returned
// after 20 seconds; a writer then opens and closes the FIFO at fifo to release
// it, so that the test fails instead of hanging.
template <typename Call>
void ExpectReturnsUnaided(const std::string& fifo, Call&& call) {
    std::promise<void> returned;
    std::future<void> done = returned.get_future();
    std::thread caller([&] {
        call();
        returned.set_value();
    });
    if (done.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
        ADD_FAILURE() << "the reader waits for a writer of " << fifo;
        const int fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0) close(fd);
    }
    caller.join();
}

// A FIFO that no program writes to is an empty file, at once: the reader does
// not wait for a writer that may never come. So is one whose writer leaves
// without sending anything.
TEST(WaveReaderTest, AFifoWithoutAWriterIsAnEmptyFile) {
    TempDir dir;
    const std::string fifo = dir.path() + "/pipe.wav";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    for (const bool silent_writer : {false, true}) {
        SCOPED_TRACE(silent_writer ? "writer sends nothing" : "no writer");
        std::optional<FifoWriter> writer;
        if (silent_writer) writer.emplace(fifo, "");
        HeaderOutcome h{};
        DataOutcome d{};
        ExpectReturnsUnaided(fifo, [&] { h = CallHeader(fifo, kHeaderFill); });
        ExpectReturnsUnaided(fifo, [&] { d = CallData(fifo, 100, 0, kBlockFill); });
        EXPECT_EQ(h.result, 0);
        EXPECT_EQ(h.stderr_text, ErrorLine(kNotRiff));
        EXPECT_EQ(h.image, kHeaderFill);
        EXPECT_EQ(d.result, 0);
        EXPECT_EQ(d.stderr_text, ErrorLine(kNotRiff));
        EXPECT_EQ(d.image, kBlockFill);
    }
}

// This process's descriptors that are open on path (a canonical path).
std::vector<int> DescriptorsOn(const std::string& path) {
    std::vector<int> fds;
    if (DIR* d = opendir("/proc/self/fd")) {
        while (const dirent* entry = readdir(d)) {
            char target[PATH_MAX];
            const std::string link = std::string("/proc/self/fd/") + entry->d_name;
            const ssize_t n = readlink(link.c_str(), target, sizeof target);
            if (n > 0 && std::string(target, static_cast<std::size_t>(n)) == path)
                fds.push_back(std::atoi(entry->d_name));
        }
        closedir(d);
    }
    return fds;
}

// Whether thread tid of this process sleeps in the kernel (state S).
bool Sleeping(pid_t tid) {
    std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/stat");
    const std::string stat{std::istreambuf_iterator<char>(in), {}};
    const std::size_t name_end = stat.rfind(')');
    return name_end != std::string::npos && name_end + 2 < stat.size() && stat[name_end + 2] == 'S';
}

// Set by a signal handler on the reader's thread, read on the test's (lock-free).
std::atomic<bool> g_signalled{false};

// A FIFO whose writer is there but has not written yet is waited for, through
// a signal, on a descriptor that is blocking again and that a program started
// meanwhile would not inherit; what the writer then sends is read as from any
// FIFO.
TEST(WaveReaderTest, AFifoWithAWriterIsWaitedFor) {
    TempDir dir;
    const std::string image = Build(Canonical(5000));
    const std::string fifo = dir.path() + "/pipe.wav";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string name = std::filesystem::canonical(fifo).string();
    FifoWriter writer(fifo);
    const std::vector<int> writers_own = DescriptorsOn(name);

    std::atomic<pid_t> tid{0};
    std::atomic<bool> returned{false};
    DataOutcome d{};
    std::thread reader([&] {
        tid = gettid();
        d = CallData(fifo, 1000, 2000, kBlockFill);
        returned = true;
    });
    // The reader waits once its own descriptor is open and its thread sleeps.
    int fd = -1;
    for (int tries = 0; fd < 0 && !returned && tries < 60000; ++tries) {
        for (int candidate : DescriptorsOn(name))
            if (std::find(writers_own.begin(), writers_own.end(), candidate) == writers_own.end())
                fd = candidate;
        if (fd < 0 || tid == 0 || !Sleeping(tid)) {
            fd = -1;
            usleep(1000);
        }
    }
    const int fd_flags = fd >= 0 ? fcntl(fd, F_GETFD) : -1;
    const int status_flags = fd >= 0 ? fcntl(fd, F_GETFL) : -1;
    // A signal does not end the wait: its handler comes without SA_RESTART,
    // so the read it interrupts fails with EINTR and must be made again.
    g_signalled = false;
    struct sigaction on_signal {}, previous {};
    on_signal.sa_handler = [](int) { g_signalled = true; };
    sigaction(SIGUSR1, &on_signal, &previous);
    if (fd >= 0) {
        pthread_kill(reader.native_handle(), SIGUSR1);
        for (int tries = 0; !g_signalled && tries < 60000; ++tries) usleep(1000);
    }
    writer.Send(image);
    reader.join();
    writer.Join();
    sigaction(SIGUSR1, &previous, nullptr);

    ASSERT_GE(fd, 0) << "the reader did not wait for the writer";
    EXPECT_TRUE(g_signalled);
    EXPECT_NE(fd_flags & FD_CLOEXEC, 0);
    EXPECT_EQ(status_flags & O_ACCMODE, O_RDONLY);
    EXPECT_EQ(status_flags & O_NONBLOCK, 0);
    EXPECT_EQ(d.result, -1);
    EXPECT_EQ(d.stderr_text, "");
    EXPECT_EQ(d.image, Overlay(Overlay(kBlockFill, 0, image, 36, 8), 8, image, 44 + 2000, 1000));
}

// Whether thread tid sleeps in a FIFO's open, waiting for the other side; where
// the kernel does not name the place a thread sleeps, whether it sleeps at all.
bool WaitsInFifoOpen(pid_t tid) {
    std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/wchan");
    std::string where;
    std::getline(in, where);
    return Sleeping(tid) && (where == "wait_for_partner" || where.empty() || where == "0");
}

// A writer that opens the FIFO before any reader does, as a shell's
// redirection does, waits inside its open; it counts as a writer, and what it
// sends once the reader comes is read.
TEST(WaveReaderTest, AFifoWriterWaitingInItsOpenIsReadFrom) {
    TempDir dir;
    const std::string image = Build(Canonical(5000));
    const std::string fifo = dir.path() + "/pipe.wav";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    NoSigpipe no_sigpipe;
    std::atomic<pid_t> tid{0};
    std::atomic<bool> done{false};
    std::thread writer([&] {
        tid = gettid();
        const int fd = open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
        if (fd >= 0) {
            WriteAll(fd, image);
            close(fd);
        }
        done = true;
    });
    for (int tries = 0; tries < 60000 && (tid == 0 || !WaitsInFifoOpen(tid)); ++tries) usleep(1000);
    const DataOutcome d = CallData(fifo, 1000, 2000, kBlockFill);
    // A writer that never met its reader is let go by a reader of our own.
    while (!done) {
        const int fd = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
        if (fd >= 0) close(fd);
        usleep(1000);
    }
    writer.join();
    EXPECT_EQ(d.result, -1);
    EXPECT_EQ(d.stderr_text, "");
    EXPECT_EQ(d.image, Overlay(Overlay(kBlockFill, 0, image, 36, 8), 8, image, 44 + 2000, 1000));
}

// A file under another program's write lease (a file server's, say) is read
// once that program has given the lease up, as a blocking open waits for.
TEST(WaveReaderTest, AFileUnderAWriteLeaseIsReadOnceTheLeaseIsGivenUp) {
    TempDir dir;
    const std::string image = Build(Canonical(100));
    const std::string path = dir.Write("leased.wav", image);
    // The holder of a lease hears of a wish to break it by SIGIO, which would
    // otherwise end the process.
    struct sigaction ignore {}, previous {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGIO, &ignore, &previous);
    const int holder = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    if (fcntl(holder, F_SETLEASE, F_WRLCK) != 0) {
        const int error = errno;
        close(holder);
        sigaction(SIGIO, &previous, nullptr);
        GTEST_SKIP() << "no write lease here: " << std::strerror(error);
    }
    // The holder gives the lease up as soon as the reader's open asks for it.
    std::thread give_up([holder] {
        for (int tries = 0; fcntl(holder, F_GETLEASE) == F_WRLCK && tries < 60000; ++tries) usleep(1000);
        fcntl(holder, F_SETLEASE, F_UNLCK);
    });
    const HeaderOutcome h = CallHeader(path, kHeaderFill);
    give_up.join();
    close(holder);
    sigaction(SIGIO, &previous, nullptr);
    EXPECT_EQ(h.result, -1);
    EXPECT_EQ(h.stderr_text, "");
    EXPECT_EQ(h.image, image.substr(0, 36));
}

// The file is closed before the box: a user may rename or delete it while the
// box waits. The order shows in one inotify queue over the directory, which
// holds both the file and the one that standard error goes to.
TEST(WaveReaderTest, TheFileIsClosedBeforeTheBox) {
    TempDir dir;
    const std::string canonical = Build(Canonical());
    ASSERT_EQ(mkdir((dir.path() + "/folder").c_str(), 0700), 0);
    struct Case {
        const char* name;   // in dir
        std::string image;  // written to name unless empty
        bool header_fails;  // else only ReadWaveData fails
    };
    const Case cases[] = {
        {"riff.wav", Patched(canonical, 0, "RIFX"), true}, {"wave.wav", Patched(canonical, 8, "AVI "), true},
        {"fmt.wav", Patched(canonical, 12, "fmt_"), true}, {"tag.wav", Patched(canonical, 20, "\x03"), false},
        {"data.wav", Patched(canonical, 36, "LIST"), false}, {"short.wav", canonical.substr(0, 30), true},
        {"folder", "", true},
    };
    for (const Case& c : cases)
        if (!c.image.empty()) dir.Write(c.name, c.image);
    const std::string box_name = "box.txt";
    const int box = open((dir.path() + "/" + box_name).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(box, 0);
    const int events = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(events, 0);
    ASSERT_GE(inotify_add_watch(events, dir.path().c_str(), IN_OPEN | IN_CLOSE | IN_MODIFY), 0);

    // The events since the last call: mask and name of each.
    const auto drain = [events] {
        std::vector<std::pair<std::uint32_t, std::string>> seen;
        alignas(inotify_event) char buffer[4096];
        for (ssize_t n; (n = read(events, buffer, sizeof buffer)) > 0;) {
            for (char* at = buffer; at < buffer + n;) {
                const auto* e = reinterpret_cast<const inotify_event*>(at);
                seen.emplace_back(e->mask & ~IN_ISDIR, e->len > 0 ? e->name : "");
                at += sizeof(inotify_event) + e->len;
            }
        }
        return seen;
    };
    for (const Case& c : cases) {
        for (const bool header : {true, false}) {
            if (header && !c.header_fails) continue;
            SCOPED_TRACE(testing::Message() << c.name << (header ? " header" : " data"));
            const std::string path = dir.path() + "/" + c.name;
            drain();
            std::fflush(stderr);
            const int saved = dup(2);
            ASSERT_GE(saved, 0);
            ASSERT_EQ(dup2(box, 2), 2);
            WaveHeader h;
            std::string block = kBlockFill;
            const std::int32_t result =
                header ? ReadWaveHeader(path.c_str(), &h)
                       : ReadWaveData(path.c_str(), 10, 0, reinterpret_cast<WaveDataBlock*>(block.data()));
            dup2(saved, 2);
            close(saved);
            EXPECT_EQ(result, 0);

            const auto seen = drain();
            const auto at = [&](std::uint32_t mask, const std::string& name) {
                return std::find(seen.begin(), seen.end(), std::make_pair(mask, name)) - seen.begin();
            };
            const auto opened = at(IN_OPEN, c.name), closed = at(IN_CLOSE_NOWRITE, c.name),
                       shown = at(IN_MODIFY, box_name), none = std::ssize(seen);
            EXPECT_LT(opened, closed);
            EXPECT_LT(closed, shown);
            EXPECT_LT(shown, none);
        }
    }
    close(events);
    close(box);
}

// Reaching a window costs its own bytes: a whole 64 MiB file read as a host
// reads it, in consecutive windows of the largest size, each call reopening
// the file, reads about each window once (not everything before it) and in a
// few system calls, not byte by byte.
TEST(WaveReaderTest, EachWindowReadsAboutItsOwnBytes) {
    if (!ThreadReadCounts()) GTEST_SKIP() << "this kernel does not count a thread's reads";
    TempDir dir;
    constexpr std::uint32_t kDataBytes = 64u << 20;
    const std::string path = dir.Write("long.wav", Build(Canonical(0)));
    // Sparse, so that making it costs nothing; the data size field is not read.
    ASSERT_EQ(truncate(path.c_str(), 44 + static_cast<off_t>(kDataBytes)), 0);

    // Per call: the header's 44 bytes with what the reader reads ahead, and
    // the window. Reading through to the window would read the file up to it.
    constexpr std::uint64_t kOverhead = 4096;
    constexpr std::uint64_t kMostCalls = 8;
    WaveHeader h;
    const auto header = ReadsDuring([&] { EXPECT_EQ(ReadWaveHeader(path.c_str(), &h), -1); });
    ASSERT_TRUE(header);
    EXPECT_LE(header->bytes, kOverhead);
    EXPECT_LE(header->calls, kMostCalls);

    std::string block(sizeof(WaveDataBlock), '\0');
    for (std::uint32_t skip = 0; skip <= kDataBytes; skip += WAVEFFT_MAX_WINDOW) {
        const auto window = ReadsDuring([&] {
            EXPECT_EQ(ReadWaveData(path.c_str(), WAVEFFT_MAX_WINDOW, static_cast<std::int32_t>(skip),
                                   reinterpret_cast<WaveDataBlock*>(block.data())),
                      -1);
        });
        ASSERT_TRUE(window);
        ASSERT_LE(window->bytes, WAVEFFT_MAX_WINDOW + kOverhead) << "skip " << skip;
        ASSERT_LE(window->calls, kMostCalls) << "skip " << skip;
    }
}

}  // namespace
