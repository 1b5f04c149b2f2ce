// The numbers of the spectrogram: windows of the source transformed, reduced
// to the rows of the image, averaged into its columns and turned into dB.
// Nothing here draws, so all of it can be checked without cairo.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "spectrogram.h"
#include "window.h"

namespace spectrum {

// The plot area of the image: one pixel per column of time and per row of
// frequency.
constexpr std::size_t kColumns = 1200, kRows = 560;

// The power spectra of windows of the source, two windows to a transform:
// with z = a + ib for real a and b, A[k] = (Z[k] + conj Z[N-k]) / 2 and
// B[k] = (Z[k] - conj Z[N-k]) / 2i, whichever sign the exponent has.
class Transformer {
public:
    Transformer(WindowKind kind, std::uint32_t size);

    std::size_t Bins() const { return size_ / 2 + 1; }

    // Power of bins 0 .. N/2 of the windows at a and b (b may be null), in
    // units of full scale squared, into PowerA() and PowerB().
    void Pair(const double* a, const double* b);

    // A source shorter than one window: its samples under a window of their own
    // length, padded with zeros, scaled for the samples actually windowed.
    void Short(const double* a, std::size_t length);

    const double* PowerA() const { return a_.data(); }
    const double* PowerB() const { return b_.data(); }

private:
    void Run(bool pair, const std::vector<double>& scales);

    std::uint32_t size_;
    WindowKind kind_;
    std::vector<double> window_;
    std::vector<double> scales_;
    std::vector<double> re_, im_, out_re_, out_im_;
    std::vector<double> a_, b_;
};

// Maps a power spectrum (bins 0 .. N/2) to the rows of the image, bottom row
// first: the strongest bin within a row's band, so that a tone keeps its level
// however many bins share a row; where a row is narrower than a bin, the power
// interpolated at the row's centre. Rows are of equal width in frequency, or,
// with `log`, in its logarithm (then f_lo > 0).
class RowMap {
public:
    RowMap(double bin_hz, std::size_t bins, double f_lo, double f_hi, bool log = false, std::size_t count = kRows);

    std::size_t Size() const { return rows_.size(); }

    // The Size() values of `power` times `factor` into `out`.
    void Reduce(const double* power, double factor, float* out) const;

private:
    struct Row {
        std::size_t begin, end;  // bins [begin, end), or interpolation when equal
        double frac = 0;
    };
    std::vector<Row> rows_;
};

// Columns of the image over time. Each slot holds the mean power of the
// windows it was given, reduced to rows. Windows arrive in order of their
// slots. Merge() halves the slots filled so far (slot i becomes the mean of
// 2i and 2i + 1), which bounds memory for a source of unknown length.
class Columns {
public:
    Columns(RowMap rows, std::size_t bins, std::size_t capacity);

    void Add(std::size_t slot, const double* power);
    void Finish() { Flush(current_); }
    void Merge();

    std::size_t Filled() const { return filled_; }
    bool Empty(std::size_t slot) const { return count_[slot] == 0; }
    const float* Rows(std::size_t slot) const { return &values_[slot * rows_.Size()]; }
    std::size_t Height() const { return rows_.Size(); }

private:
    void Flush(std::size_t next);

    RowMap rows_;
    std::vector<double> acc_;
    std::vector<float> values_;
    std::vector<std::uint32_t> count_;
    std::size_t current_ = 0, filled_ = 0;
    std::uint32_t pending_ = 0;
};

// The columns of a whole source and what places them in time.
struct SourceColumns {
    Columns columns;
    // The source's length was known: slot c is pixel column c. Otherwise
    // each slot holds `per_slot` windows, the first slot from frame 0.
    bool known = false;
    std::uint64_t per_slot = 1;
    double frames = 0;  // the source's length: as announced, else as delivered
    std::size_t width = kColumns;  // the image's columns
};

// Reads the source to its end in windows of s.size, one every s.hop frames
// (0: every half window), and averages their power into columns: with a
// known length (s.frames > 0) each window into the column its centre lies
// in, otherwise into slots of 1, 2, 4 ... windows merged as the source goes
// on. Calls s.on_window for each window at a multiple of half a window.
// Frequencies f_lo to f_hi make the rows. Throws std::runtime_error when the
// source delivers no samples.
SourceColumns CollectColumns(const SpectrogramSettings& s, const FrameSource& source, double f_lo, double f_hi);

// As CollectColumns, for each channel when s.separate (and the source has
// more than one): one SourceColumns per channel, all from the one pass.
std::vector<SourceColumns> CollectChannelColumns(const SpectrogramSettings& s, const FrameSource& source,
                                                 double f_lo, double f_hi);

// The image in dB of full scale: `width` columns of Height() levels each,
// column after column, bottom row first. A known length: one slot each, and a
// column no window is centred in takes the straight line between its nearest
// filled neighbours (or the nearest one, at the ends). An unknown length: the
// mean of the slots whose windows are centred in the column. `size` is the
// transform size the columns were collected with.
std::vector<float> ImageDb(const SourceColumns& source, std::uint32_t size);

}  // namespace spectrum
