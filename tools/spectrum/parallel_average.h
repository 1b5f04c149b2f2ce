// The mean spectrum of a stream on every worker thread: the windows of fixed
// chunks are transformed and summed side by side, and the chunks' sums join
// the mean in the stream's order, so the result has the same bits on any
// number of threads.
#pragma once

#include <cstddef>
#include <functional>

#include "analysis.h"

namespace spectrum {

// Delivers up to `count` samples of the signal into `out`; 0 at its end.
using SampleSource = std::function<std::size_t(double* out, std::size_t count)>;

// Adds every full window of the signal `read` delivers to `average` (which
// holds none yet), as Push would, and then ends it as Finish does. Runs on the
// threads of the caller's TBB arena (one: the caller alone); at most two
// chunks per thread are in flight, each of about 2^18 samples plus a window.
void AverageInParallel(SpectrumAverage& average, const SampleSource& read);

}  // namespace spectrum
