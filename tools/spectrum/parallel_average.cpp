#include "parallel_average.h"

#include <tbb/enumerable_thread_specific.h>
#include <tbb/parallel_pipeline.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <exception>
#include <memory>
#include <vector>

namespace spectrum {
namespace {

// A chunk's samples, from the first sample of its first window to the last of
// its last, and the sum of its windows' power.
struct Chunk {
    std::int64_t first = 0;      // its first sample in the signal
    std::size_t count = 0;       // its samples
    std::size_t fresh = 0;       // of which not in the chunk before
    std::vector<double> samples;
    std::size_t windows = 0;
    std::vector<double> sum;
    std::exception_ptr error;    // what reading it threw
};

using ChunkPtr = std::shared_ptr<Chunk>;

// The samples a whole chunk spans: its windows start a hop apart and the last
// is a whole window long.
std::size_t Capacity(const SpectrumAverage& average) {
    return static_cast<std::size_t>(average.ChunkWindows() - 1) * average.Hop() + average.Size();
}

// Runs the pipeline: `next` makes the chunks in order (nullptr at the end),
// `fill` reads a chunk's samples on a worker (nothing to do if `next` did),
// and the sums join the mean in order.
template <typename Next, typename Fill>
void Run(SpectrumAverage& average, Next next, Fill fill, const std::function<void(std::size_t)>& done) {
    const std::size_t size = average.Size(), hop = average.Hop();
    tbb::enumerable_thread_specific<WindowPower> transforms([&] { return WindowPower(average.Size(), average.Kind()); });
    const auto make = [&](tbb::flow_control& control) -> ChunkPtr {
        ChunkPtr chunk = next();
        if (!chunk) control.stop();
        return chunk;
    };
    const auto transform = [&](ChunkPtr chunk) {
        try {
            fill(*chunk);
        } catch (...) {
            chunk->error = std::current_exception();
            return chunk;
        }
        WindowPower& power = transforms.local();
        chunk->sum.assign(size / 2 + 1, 0.0);
        for (std::size_t w = 0; w < chunk->windows; ++w) power.AddTo(chunk->samples.data() + w * hop, chunk->sum.data());
        chunk->samples = {};
        return chunk;
    };
    const auto join = [&](const ChunkPtr& chunk) {
        if (chunk->error) std::rethrow_exception(chunk->error);
        average.AddChunk(chunk->sum.data(), chunk->windows);
        if (done) done(chunk->fresh);
    };
    const auto tokens = static_cast<std::size_t>(2 * std::max(1, tbb::this_task_arena::max_concurrency()));
    tbb::parallel_pipeline(tokens, tbb::make_filter<void, ChunkPtr>(tbb::filter_mode::serial_in_order, make) &
                                       tbb::make_filter<ChunkPtr, ChunkPtr>(tbb::filter_mode::parallel, transform) &
                                       tbb::make_filter<ChunkPtr, void>(tbb::filter_mode::serial_in_order, join));
    average.Finish();
}

}  // namespace

void AverageInParallel(SpectrumAverage& average, const SampleSource& read) {
    const std::size_t size = average.Size(), hop = average.Hop(), capacity = Capacity(average);
    std::vector<double> carry;  // the samples the next chunk starts with
    bool ended = false, any_window = false;
    const auto next = [&]() -> ChunkPtr {
        if (ended) return nullptr;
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
            return nullptr;
        }
        any_window = true;
        chunk->windows = (filled - size) / hop + 1;
        const std::size_t next_start = chunk->windows * hop;
        carry.assign(chunk->samples.begin() + static_cast<std::ptrdiff_t>(next_start),
                     chunk->samples.begin() + static_cast<std::ptrdiff_t>(filled));
        return chunk;
    };
    Run(average, next, [](Chunk&) {}, nullptr);
}

void AverageInParallel(SpectrumAverage& average, std::int64_t length, const SampleReader& read,
                       const std::function<void(std::size_t)>& done) {
    const auto size = static_cast<std::int64_t>(average.Size()), hop = static_cast<std::int64_t>(average.Hop());
    const auto capacity = static_cast<std::int64_t>(Capacity(average));
    const auto step = static_cast<std::int64_t>(average.ChunkWindows()) * hop;  // from one chunk's start to the next
    if (length < size) {
        // No full window: the samples there are make the one short window.
        std::vector<double> samples(static_cast<std::size_t>(std::max<std::int64_t>(0, length)));
        read(0, samples.size(), samples.data());
        average.Push(samples);
        average.Finish();
        return;
    }
    std::int64_t start = 0;
    const auto next = [&]() -> ChunkPtr {
        if (start + size > length) return nullptr;
        auto chunk = std::make_shared<Chunk>();
        chunk->first = start;
        chunk->count = static_cast<std::size_t>(std::min(capacity, length - start));
        chunk->windows = static_cast<std::size_t>((static_cast<std::int64_t>(chunk->count) - size) / hop + 1);
        // The samples up to the next chunk's start are this one's alone; the
        // last chunk takes the rest of the signal.
        const std::int64_t following = start + step;
        chunk->fresh = static_cast<std::size_t>((following + size > length ? length : following) - start);
        start = following;
        return chunk;
    };
    const auto fill = [&](Chunk& chunk) {
        chunk.samples.resize(chunk.count);
        read(chunk.first, chunk.count, chunk.samples.data());
    };
    Run(average, next, fill, done);
}

}  // namespace spectrum
