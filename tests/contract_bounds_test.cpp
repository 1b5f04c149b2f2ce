// The edges of what a host may pass: the extreme ByteCount and SkipBytes
// values, records of exactly the size the caller must provide with an
// inaccessible page right after them, files of every length up to 100 bytes, a
// file that changes size while it is read, names that are not regular files,
// transforms and reads running in several threads at once, and the stack the
// library needs.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <filesystem>
#include <fstream>
#include <functional>
#include <vector>

#include "reference_fft.h"
#include "transform/paths.h"
#include "transform/radix2.h"
#include "wave_image.h"
#include "wavefft.h"

namespace {

using wavetest::ErrorLine;
using wavetest::FifoWriter;
using wavetest::Le32;
using wavetest::OpenDescriptors;
using wavetest::TempDir;
using wavetest::kBadFmt;
using wavetest::kCompressed;
using wavetest::kNoData;
using wavetest::kNotRiff;
using wavetest::kNotWave;
using wavetest::kOpen;

constexpr unsigned char kFill = 0xA5;

// Sample bytes without 0x00 and without kFill, so that a byte of the file, a
// zero a growing file shows, and an untouched byte of a record are told apart.
std::string Samples(std::size_t n) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>(1 + (i * 131 + i / 251) % 0xA4);
    return s;
}

// A PCM file with the 44-byte header (16-bit stereo, 44100 Hz) and
// data_bytes sample bytes.
std::string Canonical(std::size_t data_bytes) {
    const auto size = static_cast<std::uint32_t>(data_bytes);
    return "RIFF" + Le32(36 + size) + "WAVEfmt " + Le32(16) + std::string("\x01\x00\x02\x00", 4) +
           Le32(44100) + Le32(176400) + std::string("\x04\x00\x10\x00", 4) + "data" + Le32(size) +
           Samples(data_bytes);
}

// A caller's record of exactly `size` bytes that ends where an inaccessible
// page begins: a write or read past its end faults at once. Filled with kFill.
class GuardedRecord {
public:
    explicit GuardedRecord(std::size_t size)
        : size_(size), page_(static_cast<std::size_t>(sysconf(_SC_PAGESIZE))) {
        mapped_ = (size + page_ - 1) / page_ * page_ + page_;
        void* p = mmap(nullptr, mapped_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) {
            ADD_FAILURE() << "mmap failed";
            return;
        }
        base_ = static_cast<unsigned char*>(p);
        EXPECT_EQ(mprotect(base_ + mapped_ - page_, page_, PROT_NONE), 0);
        std::memset(base_, kFill, mapped_ - page_);
    }
    ~GuardedRecord() {
        if (base_ != nullptr) munmap(base_, mapped_);
    }
    GuardedRecord(const GuardedRecord&) = delete;
    GuardedRecord& operator=(const GuardedRecord&) = delete;

    unsigned char* data() const { return base_ + mapped_ - page_ - size_; }
    std::string bytes() const { return std::string(reinterpret_cast<const char*>(data()), size_); }
    WaveHeader* header() const { return reinterpret_cast<WaveHeader*>(data()); }
    WaveDataBlock* block() const { return reinterpret_cast<WaveDataBlock*>(data()); }

private:
    std::size_t size_;
    std::size_t page_;
    std::size_t mapped_ = 0;
    unsigned char* base_ = nullptr;
};

std::size_t RecordSize(std::int16_t count) { return 8 + static_cast<std::size_t>(count > 0 ? count : 0); }

// `before` with file bytes [from, from + n) laid over it at `at`, as far as
// the file reaches.
std::string Overlay(std::string before, std::size_t at, const std::string& file, std::size_t from,
                    std::size_t n) {
    if (from < file.size()) {
        const std::size_t k = std::min(n, file.size() - from);
        before.replace(at, k, file, from, k);
    }
    return before;
}

struct Outcome {
    std::int32_t result;
    std::string error_line;
    std::string record;
};

Outcome ReadHeader(const std::string& path) {
    GuardedRecord record(sizeof(WaveHeader));
    testing::internal::CaptureStderr();
    const std::int32_t result = ReadWaveHeader(path.c_str(), record.header());
    const std::string line = testing::internal::GetCapturedStderr();
    return {result, line, record.bytes()};
}

Outcome ReadData(const std::string& path, std::int16_t count, std::int32_t skip) {
    GuardedRecord record(RecordSize(count));
    testing::internal::CaptureStderr();
    const std::int32_t result = ReadWaveData(path.c_str(), count, skip, record.block());
    const std::string line = testing::internal::GetCapturedStderr();
    return {result, line, record.bytes()};
}

// A window starting at 44 + max(SkipBytes, 0), ByteCount bytes or up to the end.
std::string ExpectedBlock(const std::string& file, std::int16_t count, std::int32_t skip) {
    const std::string fill(RecordSize(count), static_cast<char>(kFill));
    const std::size_t start = 44 + static_cast<std::size_t>(skip > 0 ? skip : 0);
    return Overlay(Overlay(fill, 0, file, 36, 8), 8, file, start, RecordSize(count) - 8);
}

TEST(ContractBounds, ExtremeCountsAndSkipsReadExactlyTheirWindow) {
    TempDir dir;
    const std::string image = Canonical(70000);
    const std::string path = dir.Write("bounds.wav", image);

    // Over 2 GiB, sparse: only its header and the bytes around file offset
    // 44 + INT32_MAX hold anything, so that windows near the largest SkipBytes
    // have something to deliver. The 64-bit calls make it on 32-bit Linux too.
    const std::string big = dir.path() + "/big.wav";
    const std::uint64_t far = 44 + std::uint64_t{INT32_MAX} - 20;
    const std::string far_bytes = Samples(71);  // up to file offset 44 + 2^31 + 50
    {
        const int fd = open64(big.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(pwrite64(fd, image.data(), 44, 0), 44);
        ASSERT_EQ(pwrite64(fd, far_bytes.data(), far_bytes.size(), static_cast<off64_t>(far)),
                  static_cast<ssize_t>(far_bytes.size()));
        close(fd);
    }

    struct Case {
        std::int16_t count;
        std::int32_t skip;
    };
    const Case cases[] = {
        {32767, 0},           {32767, 70000 - 100}, {32767, 70000},      {-32768, 0},
        {-32768, INT32_MAX},  {-1, 5},              {32767, INT32_MIN},  {100, INT32_MIN + 1},
        {10, -1},             {32767, INT32_MAX},   {1, INT32_MAX - 1},  {32767, 70000 - 32767},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "count=" << c.count << " skip=" << c.skip);
        const Outcome got = ReadData(path, c.count, c.skip);
        EXPECT_EQ(got.result, -1);
        EXPECT_EQ(got.error_line, "");
        EXPECT_TRUE(got.record == ExpectedBlock(image, c.count, c.skip));
    }

    // Beyond 2 GiB: the window is reached, not wrapped around or cut short.
    for (const Case& c : {Case{32767, INT32_MAX - 20}, Case{8, INT32_MAX}, Case{-32768, INT32_MAX}}) {
        SCOPED_TRACE(testing::Message() << "big file, count=" << c.count << " skip=" << c.skip);
        std::string want(RecordSize(c.count), static_cast<char>(kFill));
        want.replace(0, 8, image, 36, 8);
        const std::size_t offset = static_cast<std::size_t>(c.skip) - (INT32_MAX - 20);
        if (c.count > 0) want = Overlay(want, 8, far_bytes, offset, static_cast<std::size_t>(c.count));
        // Reached by seeking: reading through would read 2 GiB of zeros.
        Outcome got{};
        const auto reads = wavetest::ReadsDuring([&] { got = ReadData(big, c.count, c.skip); });
        EXPECT_EQ(got.result, -1);
        EXPECT_TRUE(got.record == want);
        if (reads) {
            EXPECT_LT(reads->bytes, std::uint64_t{1} << 20);
        }
    }

    const Outcome header = ReadHeader(path);
    EXPECT_EQ(header.result, -1);
    EXPECT_EQ(header.record, image.substr(0, 36));
}

// Every length from 0 to 100 bytes: the first check the short file cannot
// pass decides, and the records hold exactly the bytes that were there.
TEST(ContractBounds, FilesOfZeroToHundredBytes) {
    TempDir dir;
    const std::string full = Canonical(56);
    ASSERT_EQ(full.size(), 100u);
    const std::string header_fill(36, static_cast<char>(kFill));
    for (std::size_t length = 0; length <= 100; ++length) {
        SCOPED_TRACE(length);
        const std::string file = full.substr(0, length);
        const std::string path = dir.Write("short.wav", file);

        const std::string header_message = length < 4    ? kNotRiff
                                           : length < 12 ? kNotWave
                                           : length < 36 ? kBadFmt
                                                         : "";
        const Outcome header = ReadHeader(path);
        EXPECT_EQ(header.result, header_message.empty() ? -1 : 0);
        EXPECT_EQ(header.error_line, ErrorLine(header_message));
        EXPECT_EQ(header.record, Overlay(header_fill, 0, file, 0, 36));

        const std::string data_message = length < 4    ? kNotRiff
                                         : length < 12 ? kNotWave
                                         : length < 16 ? kBadFmt
                                         : length < 22 ? kCompressed
                                         : length < 44 ? kNoData
                                                       : "";
        for (std::int16_t count : {std::int16_t{0}, std::int16_t{32767}}) {
            SCOPED_TRACE(count);
            const Outcome data = ReadData(path, count, 0);
            EXPECT_EQ(data.result, data_message.empty() ? -1 : 0);
            EXPECT_EQ(data.error_line, ErrorLine(data_message));
            const std::string untouched(RecordSize(count), static_cast<char>(kFill));
            EXPECT_TRUE(data.record == (length < 22 ? untouched : ExpectedBlock(file, count, 0)));
        }
    }
}

TEST(ContractBounds, NamesThatAreNotRegularFiles) {
    TempDir dir;
    const std::string canonical = Canonical(1000);
    const std::string fifo = dir.path() + "/pipe";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string dangling = dir.path() + "/dangling";
    ASSERT_EQ(symlink((dir.path() + "/nowhere").c_str(), dangling.c_str()), 0);
    const std::string socket_path = dir.path() + "/socket";
    const int sock = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(sock, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(socket_path.size(), sizeof address.sun_path);
    std::memcpy(address.sun_path, socket_path.c_str(), socket_path.size() + 1);
    ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);

    struct Case {
        const char* what;
        std::string name;
        const std::string* fifo_bytes;  // non-null: served through the FIFO
        std::int32_t skip;
        std::string header_message, data_message;
    };
    const std::string twenty = canonical.substr(0, 20);
    const Case cases[] = {
        {"directory", dir.path(), nullptr, 0, kOpen, kOpen},
        {"/dev/null", "/dev/null", nullptr, 0, kNotRiff, kNotRiff},
        {"/dev/zero", "/dev/zero", nullptr, 0, kNotRiff, kNotRiff},
        {"dangling symlink", dangling, nullptr, 0, kOpen, kOpen},
        {"socket", socket_path, nullptr, 0, kOpen, kOpen},
        {"empty name", "", nullptr, 0, kOpen, kOpen},
        {"name too long", "/" + std::string(PATH_MAX + 10, 'x'), nullptr, 0, kOpen, kOpen},
        {"FIFO, 20 bytes", fifo, &twenty, 0, kBadFmt, kCompressed},
        {"FIFO, skip to INT32_MAX", fifo, &canonical, INT32_MAX, "", ""},
        {"FIFO, skip within", fifo, &canonical, 999, "", ""},
    };
    const std::size_t descriptors = OpenDescriptors();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::unique_ptr<FifoWriter> writer;
        if (c.fifo_bytes) writer = std::make_unique<FifoWriter>(fifo, *c.fifo_bytes);
        const Outcome header = ReadHeader(c.name);
        if (writer) writer->Join();
        EXPECT_EQ(header.result, c.header_message.empty() ? -1 : 0);
        EXPECT_EQ(header.error_line, ErrorLine(c.header_message));

        if (c.fifo_bytes) writer = std::make_unique<FifoWriter>(fifo, *c.fifo_bytes);
        const Outcome data = ReadData(c.name, 32767, c.skip);
        if (writer) writer->Join();
        EXPECT_EQ(data.result, c.data_message.empty() ? -1 : 0);
        EXPECT_EQ(data.error_line, ErrorLine(c.data_message));
        const std::string untouched(RecordSize(32767), static_cast<char>(kFill));
        if (c.fifo_bytes == &canonical)
            EXPECT_TRUE(data.record == ExpectedBlock(canonical, 32767, c.skip));
        else
            EXPECT_TRUE(data.record == untouched);
    }
    EXPECT_EQ(OpenDescriptors(), descriptors);
    close(sock);
}

// While one thread reads the file over and over, another cuts it short and
// lets it grow again (by zeros, or by its own bytes), so that every byte of
// the file is at any time its original byte or a zero. Every call must give a
// defined result: success with records that hold such bytes, the window up to
// some point and untouched after it; or a failure with one of the header
// messages and an untouched window; never a byte past the record.
TEST(ContractBounds, ConcurrentResizingWhileReading) {
    TempDir dir;
    const std::string image = Canonical(200000);
    const std::string path = dir.Write("moving.wav", image);
    const int fd = open(path.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);

    std::atomic<bool> stop{false};
    std::thread mover([&] {
        const off_t full = static_cast<off_t>(image.size());
        const off_t lengths[] = {full, 44 + 5000, full, 0, 44 + 70000, full, 20, 44 + 30000, 44};
        off_t length = full;
        for (unsigned step = 0; !stop.load(); ++step) {
            const off_t target = lengths[(step * 4 + step / 9) % 9];
            if (target < length) {
                if (ftruncate(fd, target) != 0) break;
            } else {
                // Every other time the file grows by zeros, though never inside
                // its header, so that not all calls fail.
                const off_t own = step % 2 != 0 ? target : std::min(target, std::max<off_t>(length, 44));
                if (own > length && pwrite(fd, image.data() + length, static_cast<std::size_t>(own - length),
                                           length) != own - length)
                    break;
                if (own < target && ftruncate(fd, target) != 0) break;
            }
            length = target;
        }
    });

    const std::string allowed[] = {"", ErrorLine(kNotRiff), ErrorLine(kNotWave), ErrorLine(kBadFmt),
                                   ErrorLine(kCompressed), ErrorLine(kNoData)};
    int bad = 0;
    for (int call = 0; call < 400; ++call) {
        const std::int32_t skip = (call % 4) * 20000;
        const Outcome got = ReadData(path, 32767, skip);
        bool ok = std::find(std::begin(allowed), std::end(allowed), got.error_line) != std::end(allowed);
        ok = ok && (got.result == -1) == got.error_line.empty();
        const auto from_file = [&](const std::string& record, std::size_t i, std::size_t at) {
            return record[i] == image[at] || record[i] == '\0';
        };
        if (got.result == -1) {
            // From the first untouched sample byte on, everything untouched.
            for (std::size_t i = 0; i < 8; ++i) ok = ok && from_file(got.record, i, 36 + i);
            std::size_t i = 8;
            for (; i < got.record.size() && static_cast<unsigned char>(got.record[i]) != kFill; ++i)
                ok = ok && from_file(got.record, i, 36 + i + static_cast<std::size_t>(skip));
            for (; i < got.record.size(); ++i) ok = ok && static_cast<unsigned char>(got.record[i]) == kFill;
        } else {
            ok = ok && got.record.find_first_not_of(static_cast<char>(kFill), 8) == std::string::npos;
        }
        if (!ok) ++bad;

        const Outcome header = ReadHeader(path);
        for (std::size_t i = 0; i < 36 && header.result == -1; ++i)
            if (!from_file(header.record, i, i)) ++bad;
    }
    stop = true;
    mover.join();
    close(fd);
    EXPECT_EQ(bad, 0);
}

// The transforms keep no state: threads transforming the same read-only input
// into their own arrays all get the plain steps' result, while others read.
TEST(ContractBounds, ConcurrentTransformsAndReadsShareNothing) {
    TempDir dir;
    const std::string image = Canonical(40000);
    const std::string path = dir.Write("shared.wav", image);

    std::vector<std::vector<double>> re_in, im_in, want_re, want_im;
    std::vector<std::vector<float>> re_in_f, want_re_f, want_im_f;
    const std::uint32_t sizes[] = {2, 64, 1024, 4096, 65536};
    for (std::uint32_t n : sizes) {
        std::vector<double> re(n), im(n);
        for (std::uint32_t i = 0; i < n; ++i) {
            re[i] = static_cast<double>((i * 7919u) % 1000) / 997.0 - 0.5;
            im[i] = static_cast<double>((i * 104729u) % 1000) / 991.0 - 0.5;
        }
        std::vector<double> wr(n), wi(n);
        ReferenceFft<double>(n, n % 2048 == 0, re.data(), im.data(), wr.data(), wi.data());
        std::vector<float> rf(re.begin(), re.end()), wrf(n), wif(n);
        ReferenceFft<float>(n, false, rf.data(), nullptr, wrf.data(), wif.data());
        re_in.push_back(re), im_in.push_back(im), want_re.push_back(wr), want_im.push_back(wi);
        re_in_f.push_back(rf), want_re_f.push_back(wrf), want_im_f.push_back(wif);
    }

    const auto same = [](const auto& a, const auto& b) {
        return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof a[0]) == 0;
    };
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < 6; ++round) {
                const std::size_t s = static_cast<std::size_t>(t + round) % std::size(sizes);
                const std::uint32_t n = sizes[s];
                std::vector<double> re(n), im(n);
                FftDouble(n, n % 2048 == 0, re_in[s].data(), im_in[s].data(), re.data(), im.data());
                if (!same(re, want_re[s]) || !same(im, want_im[s])) ++wrong;
                std::vector<float> rf(n), imf(n);
                FftFloat(n, 0, re_in_f[s].data(), nullptr, rf.data(), imf.data());
                if (!same(rf, want_re_f[s]) || !same(imf, want_im_f[s])) ++wrong;
                std::string block(8 + 1000, '\0');
                if (ReadWaveData(path.c_str(), 1000, t * 1000,
                                 reinterpret_cast<WaveDataBlock*>(block.data())) != -1 ||
                    block.compare(8, 1000, image, 44 + t * 1000, 1000) != 0)
                    ++wrong;
            }
        });
    }
    for (std::thread& th : threads) th.join();
    EXPECT_EQ(wrong.load(), 0);
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

// How many bytes of stack `work` uses: it runs on a thread whose stack is
// given here and painted beforehand; the deepest changed byte marks the use.
// The thread's own start-up, measured with empty work, is subtracted.
std::size_t StackBytesUsed(const std::function<void()>& work) {
    constexpr std::size_t kSize = 512 * 1024;
    constexpr unsigned char kPaint = 0xCD;
    const auto deepest = [&](const std::function<void()>& fn) -> std::size_t {
        void* stack = mmap(nullptr, kSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (stack == MAP_FAILED) return ADD_FAILURE() << "mmap failed", 0;
        std::memset(stack, kPaint, kSize);
        pthread_attr_t attr;
        pthread_attr_init(&attr);
        pthread_attr_setstack(&attr, stack, kSize);
        pthread_t thread;
        auto run = [](void* f) -> void* {
            (*static_cast<const std::function<void()>*>(f))();
            return nullptr;
        };
        const bool started = pthread_create(&thread, &attr, run, const_cast<std::function<void()>*>(&fn)) == 0;
        if (started) pthread_join(thread, nullptr);
        pthread_attr_destroy(&attr);
        EXPECT_TRUE(started);
        const auto* bytes = static_cast<const unsigned char*>(stack);
        std::size_t low = 0;
        while (low < kSize && bytes[low] == kPaint) ++low;
        munmap(stack, kSize);
        return kSize - low;
    };
    const std::size_t baseline = deepest([] {});
    const std::size_t used = deepest(work);
    return used > baseline ? used - baseline : 0;
}

// At most 16 KiB of stack on every path: each transform path at sizes that
// take each of its regimes, and the readers on success and on failure (with
// the error line). Frames grow under the sanitizers, so they skip this.
TEST(ContractBounds, StackUseStaysWithin16KiB) {
    if (kSanitized) GTEST_SKIP() << "sanitizer builds enlarge every stack frame";
    constexpr std::size_t kLimit = 16 * 1024;
    for (std::uint32_t n : {2u, 16u, 512u, 4096u, 1u << 16}) {
        std::vector<double> re(n, 0.25), im(n, -0.5), out_re(n), out_im(n);
        std::vector<float> re_f(re.begin(), re.end()), out_re_f(n), out_im_f(n);
        for (wavefft::Path path : {wavefft::Path::kScalar, wavefft::Path::kSse2, wavefft::Path::kAvx2,
                                   wavefft::Path::kAvx512}) {
            if (!wavefft::PathAvailable(path)) continue;
            for (std::int32_t inverse : {0, 1}) {
                SCOPED_TRACE(testing::Message() << "N=" << n << " path=" << static_cast<int>(path)
                                                << " inverse=" << inverse);
                EXPECT_LE(StackBytesUsed([&] {
                              wavefft::Radix2Transform(path, n, inverse, re.data(), im.data(),
                                                       out_re.data(), out_im.data());
                          }),
                          kLimit);
                EXPECT_LE(StackBytesUsed([&] {
                              wavefft::Radix2Transform(path, n, inverse, re_f.data(), static_cast<const float*>(nullptr),
                                                       out_re_f.data(), out_im_f.data());
                          }),
                          kLimit);
            }
        }
        EXPECT_LE(StackBytesUsed([&] { FftDouble(n, 0, re.data(), im.data(), re.data(), im.data()); }), kLimit);
    }

    TempDir dir;
    const std::string good = dir.Write("good.wav", Canonical(40000));
    const std::string bad = dir.Write("bad.wav", Canonical(10).replace(36, 4, "LIST"));
    for (const std::string* path : {&good, &bad}) {
        std::string block(sizeof(WaveDataBlock), '\0');
        WaveHeader header;
        testing::internal::CaptureStderr();
        const std::size_t header_use = StackBytesUsed([&] { ReadWaveHeader(path->c_str(), &header); });
        const std::size_t data_use = StackBytesUsed([&] {
            ReadWaveData(path->c_str(), 32767, 5, reinterpret_cast<WaveDataBlock*>(block.data()));
        });
        const std::size_t missing_use = StackBytesUsed([&] {
            ReadWaveData((*path + ".missing").c_str(), 10, 0, reinterpret_cast<WaveDataBlock*>(block.data()));
        });
        testing::internal::GetCapturedStderr();
        EXPECT_LE(header_use, kLimit) << *path;
        EXPECT_LE(data_use, kLimit) << *path;
        EXPECT_LE(missing_use, kLimit) << *path;
    }
}

}  // namespace
