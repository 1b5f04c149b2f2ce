#include "spectrogram.h"

#include <cairo.h>
#include <png.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <vector>

#include "mix.h"
#include "output_file.h"
#include "ticks.h"
#include "utf8.h"
#include "wavefft.h"

namespace spectrum {
namespace {

// Image layout in pixels: the plot area, one pixel per column of time and per
// row of frequency, inside margins for the title, the axes and the colour bar.
constexpr int kPlotW = 1200, kPlotH = 560;
constexpr int kLeft = 76, kRight = 112, kTop = 62, kBottom = 56;
constexpr int kWidth = kLeft + kPlotW + kRight, kHeight = kTop + kPlotH + kBottom;
constexpr int kBarX = kLeft + kPlotW + 22, kBarW = 16;
constexpr std::size_t kCols = kPlotW, kRows = kPlotH;

// A dark-to-bright colour scale: black through violet, red and orange to pale
// yellow, rising steadily in lightness so that level reads as brightness in
// colour and in grey alike.
constexpr std::array<std::array<double, 4>, 9> kScale{{
    {0.000, 0, 0, 4},
    {0.125, 31, 12, 72},
    {0.250, 85, 15, 109},
    {0.375, 136, 34, 106},
    {0.500, 186, 54, 85},
    {0.625, 227, 89, 51},
    {0.750, 249, 140, 10},
    {0.875, 249, 201, 50},
    {1.000, 252, 255, 164},
}};

using Palette = std::array<std::uint32_t, 256>;

Palette MakePalette() {
    Palette p{};
    for (int i = 0; i < 256; ++i) {
        const double t = i / 255.0;
        std::size_t s = 1;
        while (s + 1 < kScale.size() && kScale[s][0] < t) ++s;
        const auto& a = kScale[s - 1];
        const auto& b = kScale[s];
        const double u = (t - a[0]) / (b[0] - a[0]);
        std::uint32_t rgb = 0;
        for (int c = 1; c <= 3; ++c)
            rgb = rgb << 8 | static_cast<std::uint32_t>(std::lround(a[c] + u * (b[c] - a[c])));
        p[static_cast<std::size_t>(i)] = rgb;
    }
    return p;
}

// The power spectra of windows of the source, two windows to a transform:
// with z = a + ib for real a and b, A[k] = (Z[k] + conj Z[N-k]) / 2 and
// B[k] = (Z[k] - conj Z[N-k]) / 2i, whichever sign the exponent has.
class Transformer {
public:
    Transformer(WindowKind kind, std::uint32_t size)
        : size_(size), kind_(kind), window_(MakeWindow(kind, size)), scales_(PowerScales(kind, size, size)),
          re_(size), im_(size), out_re_(size), out_im_(size), a_(Bins()), b_(Bins()) {}

    std::size_t Bins() const { return size_ / 2 + 1; }

    // Power of bins 0 .. N/2 of the windows at a and b (b may be null), in
    // units of full scale squared, into PowerA() and PowerB().
    void Pair(const double* a, const double* b) {
        const double* w = window_.data();
        for (std::uint32_t i = 0; i < size_; ++i) re_[i] = a[i] * w[i];
        if (b)
            for (std::uint32_t i = 0; i < size_; ++i) im_[i] = b[i] * w[i];
        Run(b != nullptr, scales_);
    }

    // A source shorter than one window: its samples under a window of their own
    // length, padded with zeros, scaled for the samples actually windowed.
    void Short(const double* a, std::size_t length) {
        const std::vector<double> w = MakeWindow(kind_, length);
        std::fill(re_.begin(), re_.end(), 0.0);
        for (std::size_t i = 0; i < length; ++i) re_[i] = a[i] * w[i];
        Run(false, PowerScales(kind_, length, size_));
    }

    const double* PowerA() const { return a_.data(); }
    const double* PowerB() const { return b_.data(); }

private:
    void Run(bool pair, const std::vector<double>& scales) {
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
// interpolated at the row's centre.
class RowMap {
public:
    RowMap(double bin_hz, std::size_t bins, double f_lo, double f_hi) {
        const double row_hz = (f_hi - f_lo) / kRows;
        for (std::size_t r = 0; r < kRows; ++r) {
            const double lo = (f_lo + static_cast<double>(r) * row_hz) / bin_hz;
            const double hi = (f_lo + static_cast<double>(r + 1) * row_hz) / bin_hz;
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

    void Reduce(const double* power, double factor, float* out) const {
        for (std::size_t r = 0; r < kRows; ++r) {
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
    Columns(const RowMap& rows, std::size_t bins, std::size_t capacity)
        : rows_(rows), acc_(bins, 0.0), values_(capacity * kRows), count_(capacity, 0) {}

    void Add(std::size_t slot, const double* power) {
        if (slot != current_) Flush(slot);
        for (std::size_t k = 0; k < acc_.size(); ++k) acc_[k] += power[k];
        ++pending_;
    }

    void Finish() { Flush(current_); }

    void Merge() {
        Flush(current_);
        const std::size_t n = (filled_ + 1) / 2;
        for (std::size_t i = 0; i < n; ++i) {
            const std::size_t a = 2 * i, b = 2 * i + 1;
            const double ca = count_[a], cb = b < filled_ ? count_[b] : 0;
            for (std::size_t r = 0; r < kRows; ++r) {
                const double va = values_[a * kRows + r] * ca;
                const double vb = cb > 0 ? values_[b * kRows + r] * cb : 0.0;
                values_[i * kRows + r] = static_cast<float>((va + vb) / (ca + cb));
            }
            count_[i] = static_cast<std::uint32_t>(ca + cb);
        }
        std::fill(count_.begin() + static_cast<std::ptrdiff_t>(n), count_.end(), 0);
        filled_ = n;
    }

    std::size_t Filled() const { return filled_; }
    bool Empty(std::size_t slot) const { return count_[slot] == 0; }
    const float* Rows(std::size_t slot) const { return &values_[slot * kRows]; }

private:
    void Flush(std::size_t next) {
        if (pending_) {
            rows_.Reduce(acc_.data(), 1.0 / pending_, &values_[current_ * kRows]);
            count_[current_] = pending_;
            filled_ = std::max(filled_, current_ + 1);
            std::fill(acc_.begin(), acc_.end(), 0.0);
            pending_ = 0;
        }
        current_ = next;
    }

    const RowMap& rows_;
    std::vector<double> acc_;
    std::vector<float> values_;
    std::vector<std::uint32_t> count_;
    std::size_t current_ = 0, filled_ = 0;
    std::uint32_t pending_ = 0;
};

struct CairoDeleter {
    void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
    void operator()(cairo_t* c) const { cairo_destroy(c); }
};

void SetColour(cairo_t* cr, std::uint32_t rgb) {
    cairo_set_source_rgb(cr, (rgb >> 16 & 255) / 255.0, (rgb >> 8 & 255) / 255.0, (rgb & 255) / 255.0);
}

enum class Align { Left, Centre, Right };

void Text(cairo_t* cr, double x, double y, const std::string& s, Align align) {
    cairo_text_extents_t e;
    cairo_text_extents(cr, s.c_str(), &e);
    const double dx = align == Align::Left ? 0 : align == Align::Centre ? -e.x_advance / 2 : -e.x_advance;
    cairo_move_to(cr, x + dx, y);
    cairo_show_text(cr, s.c_str());
}

void Font(cairo_t* cr, double size, bool bold = false) {
    cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL,
                           bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, size);
}

constexpr std::uint32_t kInk = 0x1e293b, kMuted = 0x64748b, kFrame = 0x94a3b8, kPaper = 0xffffff;

struct View {
    double t0, t1;      // seconds across the plot
    double f_lo, f_hi;  // Hz up the plot
    double db_lo, db_hi;
};

void DrawFrame(cairo_t* cr, const View& v, const SpectrogramSettings& s, const std::string& note) {
    cairo_set_line_width(cr, 1);
    Font(cr, 16, true);
    SetColour(cr, kInk);
    Text(cr, kLeft, 26, ValidUtf8(s.title), Align::Left);
    Font(cr, 12);
    SetColour(cr, kMuted);
    Text(cr, kLeft, 46, note, Align::Left);

    SetColour(cr, kFrame);
    cairo_rectangle(cr, kLeft - 0.5, kTop - 0.5, kPlotW + 1, kPlotH + 1);
    cairo_stroke(cr);

    Font(cr, 11);
    // Time ticks below the plot.
    const double t_step = NiceStep(v.t1 - v.t0, 10);
    for (const double t : Ticks(v.t0, v.t1, t_step)) {
        const double x = std::round(kLeft + (t - v.t0) / (v.t1 - v.t0) * kPlotW) + 0.5;
        SetColour(cr, kFrame);
        cairo_move_to(cr, x, kTop + kPlotH + 1);
        cairo_line_to(cr, x, kTop + kPlotH + 6);
        cairo_stroke(cr);
        SetColour(cr, kInk);
        Text(cr, x, kTop + kPlotH + 19, TickLabel(t, t_step), Align::Centre);
    }
    // Frequency ticks left of the plot.
    const double f_step = NiceStep(v.f_hi - v.f_lo, 10);
    for (const double f : Ticks(v.f_lo, v.f_hi, f_step)) {
        const double y = std::round(kTop + kPlotH - (f - v.f_lo) / (v.f_hi - v.f_lo) * kPlotH) + 0.5;
        SetColour(cr, kFrame);
        cairo_move_to(cr, kLeft - 6, y);
        cairo_line_to(cr, kLeft - 1, y);
        cairo_stroke(cr);
        SetColour(cr, kInk);
        Text(cr, kLeft - 9, y + 4, TickLabel(f, f_step), Align::Right);
    }
    // Level ticks right of the colour bar.
    const double db_step = NiceStep(v.db_hi - v.db_lo, 12);
    for (const double d : Ticks(v.db_lo, v.db_hi, db_step)) {
        const double y = std::round(kTop + kPlotH - (d - v.db_lo) / (v.db_hi - v.db_lo) * kPlotH) + 0.5;
        SetColour(cr, kFrame);
        cairo_move_to(cr, kBarX + kBarW, y);
        cairo_line_to(cr, kBarX + kBarW + 5, y);
        cairo_stroke(cr);
        SetColour(cr, kInk);
        Text(cr, kBarX + kBarW + 8, y + 4, TickLabel(d, db_step), Align::Left);
    }
    SetColour(cr, kFrame);
    cairo_rectangle(cr, kBarX - 0.5, kTop - 0.5, kBarW + 1, kPlotH + 1);
    cairo_stroke(cr);

    Font(cr, 12);
    SetColour(cr, kMuted);
    Text(cr, kLeft + kPlotW / 2.0, kHeight - 14, "time (s)", Align::Centre);
    Text(cr, kBarX + kBarW / 2.0, kTop - 10, "dBFS", Align::Centre);
    cairo_save(cr);
    cairo_translate(cr, 18, kTop + kPlotH / 2.0);
    cairo_rotate(cr, -M_PI / 2);
    Text(cr, 0, 0, "frequency (Hz)", Align::Centre);
    cairo_restore(cr);
}

// Encodes the drawing (cairo's RGB24: one native-endian 0x00RRGGBB word per
// pixel) as an 8-bit RGB PNG. zlib level 3 with the Sub and Up filters writes
// a noisy spectrogram about four times as fast as the defaults, for a file
// from the same size to a sixth larger. Returns false on an encoder or write
// error, errno telling which. Only plain values live across setjmp.
bool WritePng(std::FILE* file, const unsigned char* pixels, int width, int height, int stride) {
    png_structp png = png_create_write_struct(
        PNG_LIBPNG_VER_STRING, nullptr, [](png_structp p, png_const_charp) { png_longjmp(p, 1); },
        [](png_structp, png_const_charp) {});
    if (!png) return false;
    png_infop info = png_create_info_struct(png);
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, info ? &info : nullptr);
        return false;
    }
    png_init_io(png, file);
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
                 PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_compression_level(png, 3);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_SUB | PNG_FILTER_UP);
    png_write_info(png, info);
    if constexpr (std::endian::native == std::endian::little) {
        png_set_bgr(png);
        png_set_filler(png, 0, PNG_FILLER_AFTER);
    } else {
        png_set_filler(png, 0, PNG_FILLER_BEFORE);
    }
    for (int y = 0; y < height; ++y) png_write_row(png, pixels + static_cast<std::ptrdiff_t>(y) * stride);
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return true;
}

std::string Format(const char* format, double a, double b = 0) {
    char buffer[96];
    std::snprintf(buffer, sizeof buffer, format, a, b);
    return buffer;
}

}  // namespace

void WriteSpectrogram(const SpectrogramSettings& s, const FrameSource& source) {
    const std::uint32_t n = s.size;
    if (n < 4 || (n & (n - 1)) || !(s.sample_rate > 0) || s.channels == 0)
        throw std::runtime_error("spectrogram: the transform size must be a power of two of at least 4");
    const double nyquist = s.sample_rate / 2;
    double f_lo = 0, f_hi = nyquist;
    if (s.freq_lo != 0 || s.freq_hi != 0) {
        f_lo = std::max(0.0, s.freq_lo);
        f_hi = std::min(nyquist, s.freq_hi);
    }
    if (!(f_hi > f_lo))
        throw std::runtime_error(Format("spectrogram: no frequencies between %g and %g Hz", s.freq_lo, s.freq_hi));
    if ((s.db_lo != 0 || s.db_hi != 0) && !(s.db_hi > s.db_lo))
        throw std::runtime_error(Format("spectrogram: empty level range %g to %g dB", s.db_lo, s.db_hi));

    // The output is opened first, so that a path that cannot be written fails
    // before the source is read; it appears only once the image is complete.
    OutputFile file(s.output);
    auto fail = [&](const std::string& why) { file.Fail(why); };

    // Windows start every half window, which weighs every sample alike under
    // the usual windows. With a known length, slot c is pixel column c and
    // holds the mean of the windows centred in it; columns between windows
    // (a source of fewer windows than columns) are interpolated. With an
    // unknown length, slots of 1, 2, 4 ... windows are merged as the source
    // goes on, and mapped to columns at the end.
    const bool known = s.frames > 0;
    const std::size_t hop = n / 2;
    const std::size_t capacity = known ? kCols : 2 * kCols;

    Transformer fft(s.window, n);
    const RowMap rows(s.sample_rate / n, fft.Bins(), f_lo, f_hi);
    Columns columns(rows, fft.Bins(), capacity);
    std::uint64_t windows = 0, per_slot = 1;
    auto add = [&](const double* power, std::size_t windowed) {
        if (s.on_window) s.on_window(power, windowed);
        std::size_t slot;
        if (known) {
            const double centre = static_cast<double>(windows) * static_cast<double>(hop) + n / 2.0;
            slot = std::min(static_cast<std::size_t>(centre * kCols / static_cast<double>(s.frames)), kCols - 1);
        } else {
            if (windows / per_slot >= capacity) {
                columns.Merge();
                per_slot *= 2;
            }
            slot = static_cast<std::size_t>(windows / per_slot);
        }
        columns.Add(slot, power);
        ++windows;
    };

    // The mono signal: the chosen channel, or the mean of all. `samples` holds
    // what the next windows need, from `pos` on.
    constexpr std::size_t kBlock = 4096;
    std::vector<double> block(kBlock * s.channels);
    std::vector<double> samples;
    samples.reserve(n + 2 * hop + kBlock);
    std::size_t pos = 0;
    std::uint64_t delivered = 0;
    for (;;) {
        const std::size_t got = source(block.data(), kBlock);
        if (got == 0) break;
        delivered += got;
        const std::size_t at = samples.size();
        samples.resize(at + got);
        MixDown(block.data(), got, s.channels, s.channel, samples.data() + at);
        while (samples.size() - pos >= n + hop) {
            fft.Pair(&samples[pos], &samples[pos + hop]);
            add(fft.PowerA(), n);
            add(fft.PowerB(), n);
            pos += 2 * hop;
        }
        samples.erase(samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(pos));
        pos = 0;
    }
    if (samples.size() >= n) {
        fft.Pair(samples.data(), nullptr);
        add(fft.PowerA(), n);
    } else if (windows == 0 && !samples.empty()) {
        fft.Short(samples.data(), samples.size());
        add(fft.PowerA(), samples.size());
    }
    if (windows == 0) throw std::runtime_error("spectrogram: the input has no samples");
    columns.Finish();

    // Pixel columns from slots, in dB. A known length: one slot each, and a
    // column no window is centred in takes the straight line between its
    // nearest filled neighbours (or the nearest one, at the ends). An unknown
    // length: the mean of the slots centred in the column.
    const double frames = known ? static_cast<double>(s.frames) : static_cast<double>(delivered);
    std::vector<float> image(kCols * kRows);
    auto to_db = [](double power) { return static_cast<float>(10 * std::log10(std::max(power, 1e-30))); };
    if (known) {
        std::size_t left = kCols;  // the last filled column so far
        for (std::size_t c = 0; c <= kCols; ++c) {
            if (c < kCols && columns.Empty(c)) continue;
            if (c < kCols)
                for (std::size_t r = 0; r < kRows; ++r) image[c * kRows + r] = to_db(columns.Rows(c)[r]);
            // Fill the gap (left, c).
            const std::size_t from = left == kCols ? 0 : left + 1;
            for (std::size_t g = from; g < c; ++g) {
                const float* a = &image[(left == kCols ? c : left) * kRows];
                const float* b = &image[(c == kCols ? left : c) * kRows];
                const double u = left == kCols || c == kCols
                                     ? 0.0
                                     : static_cast<double>(g - left) / static_cast<double>(c - left);
                for (std::size_t r = 0; r < kRows; ++r)
                    image[g * kRows + r] = static_cast<float>(a[r] + u * (b[r] - a[r]));
            }
            left = c;
        }
    } else {
        const double slot_frames = static_cast<double>(per_slot * hop);
        auto slot_at = [&](double frame) {
            const double w = std::max(0.0, frame - n / 2.0) / slot_frames;
            return std::min(static_cast<std::size_t>(w), columns.Filled() - 1);
        };
        for (std::size_t c = 0; c < kCols; ++c) {
            const std::size_t a = slot_at(frames * static_cast<double>(c) / kCols);
            const std::size_t b = std::max(a + 1, slot_at(frames * static_cast<double>(c + 1) / kCols));
            for (std::size_t r = 0; r < kRows; ++r) {
                double sum = 0;
                for (std::size_t d = a; d < b; ++d) sum += columns.Rows(d)[r];
                image[c * kRows + r] = to_db(sum / static_cast<double>(b - a));
            }
        }
    }

    // Levels: the range asked for, or 120 dB below the strongest pixel
    // rounded up to 10 dB.
    View view{s.start_seconds, s.start_seconds + frames / s.sample_rate, f_lo, f_hi, s.db_lo, s.db_hi};
    if (s.db_lo == 0 && s.db_hi == 0) {
        view.db_hi = std::ceil(*std::max_element(image.begin(), image.end()) / 10 - 1e-9) * 10;
        view.db_lo = view.db_hi - 120;
    }

    std::unique_ptr<cairo_surface_t, CairoDeleter> surface(
        cairo_image_surface_create(CAIRO_FORMAT_RGB24, kWidth, kHeight));
    std::unique_ptr<cairo_t, CairoDeleter> context(cairo_create(surface.get()));
    cairo_t* cr = context.get();
    SetColour(cr, kPaper);
    cairo_paint(cr);
    cairo_surface_flush(surface.get());
    {
        static const Palette palette = MakePalette();
        unsigned char* data = cairo_image_surface_get_data(surface.get());
        const std::ptrdiff_t stride = cairo_image_surface_get_stride(surface.get());
        const double to_index = 255 / (view.db_hi - view.db_lo);
        auto colour = [&](double db) {
            const double i = std::clamp((db - view.db_lo) * to_index, 0.0, 255.0);
            return palette[static_cast<std::size_t>(std::lround(i))];
        };
        for (std::size_t r = 0; r < kRows; ++r) {
            const auto y = static_cast<std::ptrdiff_t>(kTop + kPlotH - 1) - static_cast<std::ptrdiff_t>(r);
            auto* line = reinterpret_cast<std::uint32_t*>(data + y * stride);
            for (std::size_t c = 0; c < kCols; ++c) line[kLeft + c] = colour(image[c * kRows + r]);
            const double level = view.db_lo + (static_cast<double>(r) + 0.5) / kRows * (view.db_hi - view.db_lo);
            const std::uint32_t bar = colour(level);
            for (int x = 0; x < kBarW; ++x) line[kBarX + x] = bar;
        }
        cairo_surface_mark_dirty(surface.get());
    }

    const double column_s = frames / s.sample_rate / kCols;
    std::string note = std::string(WindowName(s.window)) + " window of " + std::to_string(n) + " points" +
                       Format(" (%.1f ms, %.4g Hz bins), half overlapping", 1000.0 * n / s.sample_rate,
                              s.sample_rate / n);
    // Columns of one window or more: say how much time each one averages.
    if (frames >= static_cast<double>(kCols * hop))
        note += column_s >= 1 ? Format(", %.3g s per column", column_s)
                              : Format(", %.3g ms per column", column_s * 1000);
    if (s.channel >= 0)
        note += ", channel " + std::to_string(s.channel + 1);
    else if (s.channels > 1)
        note += ", channels mixed";
    DrawFrame(cr, view, s, note);

    cairo_surface_flush(surface.get());
    if (cairo_status(cr) != CAIRO_STATUS_SUCCESS) fail(cairo_status_to_string(cairo_status(cr)));
    errno = 0;
    if (!WritePng(file.Stream(), cairo_image_surface_get_data(surface.get()), kWidth, kHeight,
                  cairo_image_surface_get_stride(surface.get())))
        fail(std::strerror(errno ? errno : EIO));
    file.Commit();
}

}  // namespace spectrum
