#include "parallel_average.h"

#include <tbb/enumerable_thread_specific.h>
#include <tbb/parallel_pipeline.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace spectrum {
namespace {

// A chunk's samples, from the first sample of its first window to the last of
// its last, and the sum of its windows' power.
struct Chunk {
    std::vector<double> samples;
    std::size_t windows = 0;
    std::vector<double> sum;
};

}  // namespace

void AverageInParallel(SpectrumAverage& average, const SampleSource& read) {
    const std::size_t size = average.Size(), hop = average.Hop();
    const std::size_t per_chunk = average.ChunkWindows();
    // A whole chunk: its windows start hop apart and the last is size long.
    const std::size_t capacity = (per_chunk - 1) * hop + size;
    std::vector<double> carry;  // the samples the next chunk starts with
    bool ended = false, any_window = false;
    tbb::enumerable_thread_specific<WindowPower> transforms([&] { return WindowPower(average.Size(), average.Kind()); });

    const auto next = [&](tbb::flow_control& control) -> std::shared_ptr<Chunk> {
        if (ended) {
            control.stop();
            return nullptr;
        }
        auto chunk = std::make_shared<Chunk>();
        chunk->samples.resize(capacity);
        std::copy(carry.begin(), carry.end(), chunk->samples.begin());
        std::size_t filled = carry.size();
        while (filled < capacity) {
            const std::size_t got = read(chunk->samples.data() + filled, capacity - filled);
            if (got == 0) {
                ended = true;
                break;
            }
            filled += got;
        }
        if (filled < size) {
            // No full window left: a stream of fewer samples than a window
            // makes its one short window, as Finish does.
            if (!any_window && filled) average.Push({chunk->samples.data(), filled});
            control.stop();
            return nullptr;
        }
        any_window = true;
        chunk->windows = (filled - size) / hop + 1;
        const std::size_t next_start = chunk->windows * hop;
        carry.assign(chunk->samples.begin() + static_cast<std::ptrdiff_t>(next_start),
                     chunk->samples.begin() + static_cast<std::ptrdiff_t>(filled));
        return chunk;
    };
    const auto transform = [&](std::shared_ptr<Chunk> chunk) {
        WindowPower& power = transforms.local();
        chunk->sum.assign(size / 2 + 1, 0.0);
        for (std::size_t w = 0; w < chunk->windows; ++w) power.AddTo(chunk->samples.data() + w * hop, chunk->sum.data());
        return chunk;
    };
    const auto join = [&](const std::shared_ptr<Chunk>& chunk) {
        average.AddChunk(chunk->sum.data(), chunk->windows);
    };
    const auto tokens = static_cast<std::size_t>(2 * std::max(1, tbb::this_task_arena::max_concurrency()));
    tbb::parallel_pipeline(tokens, tbb::make_filter<void, std::shared_ptr<Chunk>>(tbb::filter_mode::serial_in_order, next) &
                                       tbb::make_filter<std::shared_ptr<Chunk>, std::shared_ptr<Chunk>>(tbb::filter_mode::parallel, transform) &
                                       tbb::make_filter<std::shared_ptr<Chunk>, void>(tbb::filter_mode::serial_in_order, join));
    average.Finish();
}

}  // namespace spectrum
