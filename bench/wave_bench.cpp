// Reading a long WAVE file as a host does, through consecutive windows of the
// largest size, each call reopening the file, against one plain sequential
// pass over the same file. Prints the ratio of the two; the windows should cost
// at most 3 times the plain pass, whatever the length of the file. Besides, the
// fixed cost of a call: ReadWaveHeader opens, checks and closes the file.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "wavefft.h"

namespace {

constexpr std::int64_t kDataBytes = std::int64_t{64} << 20;
constexpr std::int16_t kWindow = WAVEFFT_MAX_WINDOW;

std::string g_path;
WaveDataBlock g_block;

void PutLe32(std::FILE* f, std::uint32_t v) {
    const unsigned char b[4] = {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8),
                                static_cast<unsigned char>(v >> 16), static_cast<unsigned char>(v >> 24)};
    std::fwrite(b, 1, 4, f);
}

// A canonical 16-bit stereo PCM file with a 64 MiB data chunk.
bool WriteFile(const std::string& path) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return false;
    std::fwrite("RIFF", 1, 4, f);
    PutLe32(f, static_cast<std::uint32_t>(36 + kDataBytes));
    std::fwrite("WAVEfmt ", 1, 8, f);
    const unsigned char fmt[20] = {16, 0, 0, 0, 1, 0, 2, 0, 0x44, 0xAC, 0, 0, 0x10, 0xB1, 2, 0, 4, 0, 16, 0};
    std::fwrite(fmt, 1, sizeof fmt, f);
    std::fwrite("data", 1, 4, f);
    PutLe32(f, static_cast<std::uint32_t>(kDataBytes));
    std::vector<unsigned char> chunk(1 << 20);
    for (std::size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<unsigned char>(i * 131 + (i >> 9));
    for (std::int64_t written = 0; written < kDataBytes; written += static_cast<std::int64_t>(chunk.size()))
        std::fwrite(chunk.data(), 1, chunk.size(), f);
    return std::fclose(f) == 0;
}

void BM_ConsecutiveWindows(benchmark::State& state) {
    for (auto _ : state) {
        for (std::int64_t skip = 0; skip < kDataBytes; skip += kWindow) {
            if (ReadWaveData(g_path.c_str(), kWindow, static_cast<std::int32_t>(skip), &g_block) != -1) {
                state.SkipWithError("ReadWaveData failed");
                return;
            }
            benchmark::DoNotOptimize(g_block.Samples[0]);
        }
    }
    state.SetBytesProcessed(state.iterations() * kDataBytes);
}
BENCHMARK(BM_ConsecutiveWindows)->Unit(benchmark::kMillisecond);

void BM_PlainSequentialPass(benchmark::State& state) {
    for (auto _ : state) {
        std::FILE* f = std::fopen(g_path.c_str(), "rb");
        if (f == nullptr) {
            state.SkipWithError("cannot open");
            return;
        }
        while (std::fread(g_block.Samples, 1, kWindow, f) == static_cast<std::size_t>(kWindow))
            benchmark::DoNotOptimize(g_block.Samples[0]);
        std::fclose(f);
    }
    state.SetBytesProcessed(state.iterations() * kDataBytes);
}
BENCHMARK(BM_PlainSequentialPass)->Unit(benchmark::kMillisecond);

void BM_HeaderCall(benchmark::State& state) {
    WaveHeader header;
    for (auto _ : state) {
        if (ReadWaveHeader(g_path.c_str(), &header) != -1) {
            state.SkipWithError("ReadWaveHeader failed");
            return;
        }
        benchmark::DoNotOptimize(header);
    }
}
BENCHMARK(BM_HeaderCall)->Unit(benchmark::kMicrosecond);

// The console output, and the real time per iteration of each benchmark.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    double windows = 0, plain = 0;
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.run_type != Run::RT_Iteration || run.error_occurred) continue;
            const std::string name = run.benchmark_name();
            if (name.rfind("BM_ConsecutiveWindows", 0) == 0) windows = run.GetAdjustedRealTime();
            if (name.rfind("BM_PlainSequentialPass", 0) == 0) plain = run.GetAdjustedRealTime();
        }
    }
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    const char* tmp = std::getenv("TMPDIR");
    g_path = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/wave_bench_" +
             std::to_string(getpid()) + ".wav";
    if (!WriteFile(g_path)) {
        std::fprintf(stderr, "wave_bench: cannot write %s\n", g_path.c_str());
        return 1;
    }
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::remove(g_path.c_str());
    if (reporter.windows > 0 && reporter.plain > 0)
        std::printf("windows / plain pass = %.2f (target <= 3)\n", reporter.windows / reporter.plain);
    benchmark::Shutdown();
    return 0;
}
