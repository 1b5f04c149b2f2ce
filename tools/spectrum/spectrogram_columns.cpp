#include "spectrogram_columns.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <utility>

#include "mix.h"
#include "wavefft.h"

namespace spectrum {

Transformer::Transformer(WindowKind kind, std::uint32_t size)
    : size_(size), kind_(kind), window_(MakeWindow(kind, size)), scales_(PowerScales(kind, size, size)),
      re_(size), im_(size), out_re_(size), out_im_(size), a_(Bins()), b_(Bins()) {}

void Transformer::Pair(const double* a, const double* b) {
    const double* w = window_.data();
    for (std::uint32_t i = 0; i < size_; ++i) re_[i] = a[i] * w[i];
    if (b)
        for (std::uint32_t i = 0; i < size_; ++i) im_[i] = b[i] * w[i];
    Run(b != nullptr, scales_);
}

void Transformer::Short(const double* a, std::size_t length) {
    const std::vector<double> w = MakeWindow(kind_, length);
    std::fill(re_.begin(), re_.end(), 0.0);
    for (std::size_t i = 0; i < length; ++i) re_[i] = a[i] * w[i];
    Run(false, PowerScales(kind_, length, size_));
}

void Transformer::Run(bool pair, const std::vector<double>& scales) {
    FftDouble(size_, 0, re_.data(), pair ? im_.data() : nullptr, out_re_.data(), out_im_.data());
    const double* zr = out_re_.data();
    const double* zi = out_im_.data();
    if (!pair) {
        for (std::size_t k = 0; k < Bins(); ++k) a_[k] = scales[k] * (zr[k] * zr[k] + zi[k] * zi[k]);
        return;
    }
    for (std::size_t k = 0; k < Bins(); ++k) {
        const double q = scales[k] / 4;
        const std::size_t m = k ? size_ - k : 0;
        const double sr = zr[k] + zr[m], dr = zr[k] - zr[m];
        const double si = zi[k] + zi[m], di = zi[k] - zi[m];
        a_[k] = q * (sr * sr + di * di);
        b_[k] = q * (si * si + dr * dr);
    }
}

RowMap::RowMap(double bin_hz, std::size_t bins, double f_lo, double f_hi, bool log, std::size_t count) {
    // The frequency of the edge below row r, in bins.
    const auto edge = [&](std::size_t r) {
        const double u = static_cast<double>(r) / static_cast<double>(count);
        return (log ? f_lo * std::pow(f_hi / f_lo, u) : f_lo + u * (f_hi - f_lo)) / bin_hz;
    };
    for (std::size_t r = 0; r < count; ++r) {
        const double lo = edge(r);
        const double hi = edge(r + 1);
        Row row;
        row.begin = static_cast<std::size_t>(std::ceil(lo));
        row.end = std::min(static_cast<std::size_t>(std::ceil(hi)), bins);
        if (row.begin >= row.end) {
            const double c = std::min((lo + hi) / 2, static_cast<double>(bins - 1));
            row.begin = std::min(static_cast<std::size_t>(c), bins - 2);
            row.end = row.begin;
            row.frac = c - static_cast<double>(row.begin);
        }
        rows_.push_back(row);
    }
}

void RowMap::Reduce(const double* power, double factor, float* out) const {
    for (std::size_t r = 0; r < rows_.size(); ++r) {
        const Row& row = rows_[r];
        double v;
        if (row.end > row.begin) {
            v = power[row.begin];
            for (std::size_t k = row.begin + 1; k < row.end; ++k) v = std::max(v, power[k]);
        } else {
            v = power[row.begin] + row.frac * (power[row.begin + 1] - power[row.begin]);
        }
        out[r] = static_cast<float>(v * factor);
    }
}

Columns::Columns(RowMap rows, std::size_t bins, std::size_t capacity)
    : rows_(std::move(rows)), acc_(bins, 0.0), values_(capacity * rows_.Size()), count_(capacity, 0) {}

void Columns::Add(std::size_t slot, const double* power) {
    if (slot != current_) Flush(slot);
    for (std::size_t k = 0; k < acc_.size(); ++k) acc_[k] += power[k];
    ++pending_;
}

void Columns::Merge() {
    Flush(current_);
    const std::size_t n = (filled_ + 1) / 2;
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t a = 2 * i, b = 2 * i + 1;
        const double ca = count_[a], cb = b < filled_ ? count_[b] : 0;
        for (std::size_t r = 0; r < rows_.Size(); ++r) {
            const double va = values_[a * rows_.Size() + r] * ca;
            const double vb = cb > 0 ? values_[b * rows_.Size() + r] * cb : 0.0;
            values_[i * rows_.Size() + r] = static_cast<float>((va + vb) / (ca + cb));
        }
        count_[i] = static_cast<std::uint32_t>(ca + cb);
    }
    std::fill(count_.begin() + static_cast<std::ptrdiff_t>(n), count_.end(), 0);
    filled_ = n;
}

void Columns::Flush(std::size_t next) {
    if (pending_) {
        rows_.Reduce(acc_.data(), 1.0 / pending_, &values_[current_ * rows_.Size()]);
        count_[current_] = pending_;
        filled_ = std::max(filled_, current_ + 1);
        std::fill(acc_.begin(), acc_.end(), 0.0);
        pending_ = 0;
    }
    current_ = next;
}

namespace {

// Reads the source to its end and calls add(stream, power, samples windowed)
// with fft's power of each window of each mono stream (with s.separate each
// channel, else the chosen channel or the mean of all), one every hop, or of
// the one window of the samples there are when the source is shorter than a
// window. Returns the frames delivered.
template <class Add>
std::uint64_t ReadWindows(const SpectrogramSettings& s, const FrameSource& source, Transformer& fft,
                          std::size_t streams, Add add) {
    const std::uint32_t n = s.size;
    const std::size_t hop = s.hop ? s.hop : n / 2;
    // `samples[k]` holds what stream k's next windows need, from `pos` on.
    constexpr std::size_t kBlock = 4096;
    std::vector<double> block(kBlock * s.channels);
    std::vector<std::vector<double>> samples(streams);
    for (auto& v : samples) v.reserve(n + 2 * hop + kBlock);
    std::uint64_t delivered = 0, windows = 0;
    for (;;) {
        const std::size_t got = source(block.data(), kBlock);
        if (got == 0) break;
        delivered += got;
        std::uint64_t made = 0;
        for (std::size_t k = 0; k < streams; ++k) {
            std::vector<double>& v = samples[k];
            const std::size_t at = v.size();
            v.resize(at + got);
            const int channel = streams > 1 ? static_cast<int>(k) : s.channel;
            MixDown(block.data(), got, s.channels, channel, v.data() + at);
            std::size_t pos = 0;
            made = 0;
            while (v.size() - pos >= n + hop) {
                fft.Pair(&v[pos], &v[pos + hop]);
                add(k, fft.PowerA(), n);
                add(k, fft.PowerB(), n);
                made += 2;
                pos += 2 * hop;
            }
            v.erase(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(pos));
        }
        windows += made;
    }
    for (std::size_t k = 0; k < streams; ++k) {
        const std::vector<double>& v = samples[k];
        if (v.size() >= n) {
            fft.Pair(v.data(), nullptr);
            add(k, fft.PowerA(), n);
        } else if (windows == 0 && !v.empty()) {
            fft.Short(v.data(), v.size());
            add(k, fft.PowerA(), v.size());
        }
    }
    return delivered;
}

}  // namespace

std::vector<SourceColumns> CollectChannelColumns(const SpectrogramSettings& s, const FrameSource& source,
                                                 double f_lo, double f_hi) {
    // Windows start every hop: half a window weighs every sample alike under
    // the usual windows. With a known length, slot c is pixel column c and
    // holds the mean of the windows centred in it; columns between windows
    // (a source of fewer windows than columns) stay empty, for ImageDb to
    // interpolate. With an unknown length, slots of 1, 2, 4 ... windows are
    // merged as the source goes on, and ImageDb maps them to columns.
    const std::uint32_t n = s.size;
    const bool known = s.frames > 0;
    const std::size_t width = s.columns ? s.columns : kColumns, height = s.rows ? s.rows : kRows;
    const std::size_t hop = s.hop ? s.hop : n / 2;
    const std::size_t capacity = known ? width : 2 * width;
    const std::size_t streams = s.separate && s.channels > 1 ? s.channels : 1;
    Transformer fft(s.window, n);
    std::vector<Columns> columns;
    for (std::size_t k = 0; k < streams; ++k)
        columns.emplace_back(RowMap(s.sample_rate / n, fft.Bins(), f_lo, f_hi, s.log_frequency, height), fft.Bins(),
                             capacity);
    std::vector<std::uint64_t> windows(streams, 0), per_slot(streams, 1);
    const auto add = [&](std::size_t k, const double* power, std::size_t windowed) {
        // The mean spectrum's windows: those at multiples of half a window.
        if (s.on_window && streams == 1 && windows[k] * hop % (n / 2) == 0) s.on_window(power, windowed);
        std::size_t slot;
        if (known) {
            const double centre = static_cast<double>(windows[k]) * static_cast<double>(hop) + n / 2.0;
            slot = std::min(static_cast<std::size_t>(centre * width / static_cast<double>(s.frames)), width - 1);
        } else {
            if (windows[k] / per_slot[k] >= capacity) {
                columns[k].Merge();
                per_slot[k] *= 2;
            }
            slot = static_cast<std::size_t>(windows[k] / per_slot[k]);
        }
        columns[k].Add(slot, power);
        ++windows[k];
    };
    const std::uint64_t delivered = ReadWindows(s, source, fft, streams, add);
    if (windows[0] == 0) throw std::runtime_error("spectrogram: the input has no samples");
    const double frames = known ? static_cast<double>(s.frames) : static_cast<double>(delivered);
    std::vector<SourceColumns> out;
    for (std::size_t k = 0; k < streams; ++k) {
        columns[k].Finish();
        out.push_back(SourceColumns{std::move(columns[k]), known, per_slot[k], frames, width});
    }
    return out;
}

SourceColumns CollectColumns(const SpectrogramSettings& s, const FrameSource& source, double f_lo, double f_hi) {
    SpectrogramSettings one = s;
    one.separate = false;
    return std::move(CollectChannelColumns(one, source, f_lo, f_hi).front());
}

namespace {

float ToDb(double power) { return static_cast<float>(10 * std::log10(std::max(power, 1e-30))); }

// One column per slot; the columns between two filled ones on the straight
// line between them, those before the first and after the last as that one.
void InterpolateColumns(const Columns& columns, std::size_t W, std::vector<float>& image) {
    const std::size_t H = columns.Height();
    std::size_t left = W;  // the last filled column so far
    for (std::size_t c = 0; c <= W; ++c) {
        if (c < W && columns.Empty(c)) continue;
        if (c < W)
            for (std::size_t r = 0; r < H; ++r) image[c * H + r] = ToDb(columns.Rows(c)[r]);
        // Fill the gap (left, c).
        const std::size_t from = left == W ? 0 : left + 1;
        for (std::size_t g = from; g < c; ++g) {
            const float* a = &image[(left == W ? c : left) * H];
            const float* b = &image[(c == W ? left : c) * H];
            const double u = left == W || c == W
                                 ? 0.0
                                 : static_cast<double>(g - left) / static_cast<double>(c - left);
            for (std::size_t r = 0; r < H; ++r) image[g * H + r] = static_cast<float>(a[r] + u * (b[r] - a[r]));
        }
        left = c;
    }
}

// Each column the mean of the slots whose windows are centred in it: from the
// slot of the column's start up to that of its end, and at least one.
void MeanOfSlots(const SourceColumns& source, std::uint32_t n, std::vector<float>& image) {
    const Columns& columns = source.columns;
    const std::size_t W = source.width, H = columns.Height();
    const double slot_frames = static_cast<double>(source.per_slot * (n / 2));
    auto slot_at = [&](double frame) {
        const double w = std::max(0.0, frame - n / 2.0) / slot_frames;
        return std::min(static_cast<std::size_t>(w), columns.Filled() - 1);
    };
    for (std::size_t c = 0; c < W; ++c) {
        const std::size_t a = slot_at(source.frames * static_cast<double>(c) / W);
        const std::size_t b = std::max(a + 1, slot_at(source.frames * static_cast<double>(c + 1) / W));
        for (std::size_t r = 0; r < H; ++r) {
            double sum = 0;
            for (std::size_t d = a; d < b; ++d) sum += columns.Rows(d)[r];
            image[c * H + r] = ToDb(sum / static_cast<double>(b - a));
        }
    }
}

}  // namespace

std::vector<float> ImageDb(const SourceColumns& source, std::uint32_t size) {
    const std::size_t W = source.width, H = source.columns.Height();
    std::vector<float> image(W * H);
    if (source.known)
        InterpolateColumns(source.columns, W, image);
    else
        MeanOfSlots(source, size, image);
    return image;
}

}  // namespace spectrum
