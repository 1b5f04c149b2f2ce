// The mean spectrum of a stream on every worker thread: the windows of fixed
// chunks are transformed and summed side by side, and the chunks' sums join
// the mean in the stream's order, so the result has the same bits on any
// number of threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "analysis.h"

namespace spectrum {

// Delivers up to `count` samples of the signal into `out`; 0 at its end.
using SampleSource = std::function<std::size_t(double* out, std::size_t count)>;

// Writes the `count` samples of the signal from sample `first` on to `out`.
// Called on several worker threads at once.
using SampleReader = std::function<void(std::int64_t first, std::size_t count, double* out)>;

// Adds every full window of the signal `read` delivers to `average` (which
// holds none yet), as Push would, and then ends it as Finish does. Runs on the
// threads of the caller's TBB arena (one: the caller alone), reading on the
// caller's; at most two chunks per thread are in flight, each of about 2^18
// samples plus a window.
void AverageInParallel(SpectrumAverage& average, const SampleSource& read);

// The same for a signal of `length` samples that `read` reads anywhere, each
// chunk read on the thread that transforms it. An exception a chunk throws
// comes out of the first chunk in the signal's order that threw, whichever
// thread met it first. `done(samples)` is told of each chunk's new samples,
// in order.
void AverageInParallel(SpectrumAverage& average, std::int64_t length, const SampleReader& read,
                       const std::function<void(std::size_t)>& done);

}  // namespace spectrum
