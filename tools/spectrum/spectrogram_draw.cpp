#include "spectrogram_draw.h"

#include <cairo.h>
#include <png.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cmath>
#include <csetjmp>
#include <cstdint>
#include <cstring>
#include <memory>

#include "spectrogram_columns.h"
#include "ticks.h"
#include "utf8.h"

namespace spectrum {
namespace {

// Image layout in pixels: the plot area, one pixel per column of time and per
// row of frequency, inside margins for the title, the axes and the colour bar.
// Panels stack with a gap between them that holds the name of the one below.
constexpr int kLeft = 76, kRight = 112, kTop = 62, kBottom = 56, kBarW = 16, kGap = 20;
struct Layout {
    explicit Layout(const View& v)
        : plot_w(v.width), plot_h(v.height), width(kLeft + plot_w + kRight),
          height(kTop + v.panels * plot_h + (v.panels - 1) * kGap + kBottom), bar_x(kLeft + plot_w + 22),
          top(kTop + v.panel * (plot_h + kGap)), last(v.panel + 1 == v.panels) {}
    int plot_w, plot_h, width, height, bar_x;
    int top;    // the first row of view.panel's plot area
    bool last;  // the bottom panel, with the time axis
};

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

// The levels in the plot area and the colour bar's scale beside it, written
// straight into the surface's pixels.
void PaintLevels(cairo_surface_t* surface, const std::vector<float>& image, const View& view) {
    static const Palette palette = MakePalette();
    unsigned char* data = cairo_image_surface_get_data(surface);
    const std::ptrdiff_t stride = cairo_image_surface_get_stride(surface);
    const double to_index = 255 / (view.db_hi - view.db_lo);
    auto colour = [&](double db) {
        const double i = std::clamp((db - view.db_lo) * to_index, 0.0, 255.0);
        return palette[static_cast<std::size_t>(std::lround(i))];
    };
    const Layout L(view);
    const auto rows = static_cast<std::size_t>(L.plot_h), columns = static_cast<std::size_t>(L.plot_w);
    for (std::size_t r = 0; r < rows; ++r) {
        const auto y = static_cast<std::ptrdiff_t>(L.top + L.plot_h - 1) - static_cast<std::ptrdiff_t>(r);
        auto* line = reinterpret_cast<std::uint32_t*>(data + y * stride);
        for (std::size_t c = 0; c < columns; ++c) line[kLeft + c] = colour(image[c * rows + r]);
        const double u = (static_cast<double>(r) + 0.5) / static_cast<double>(rows);
        const double level = view.db_lo + u * (view.db_hi - view.db_lo);
        const std::uint32_t bar = colour(level);
        for (int x = 0; x < kBarW; ++x) line[L.bar_x + x] = bar;
    }
    cairo_surface_mark_dirty(surface);
}

// A tick mark from (x0, y0) to (x1, y1) and its label at (tx, ty).
void Tick(cairo_t* cr, double x0, double y0, double x1, double y1, double tx, double ty, const std::string& label,
          Align align) {
    SetColour(cr, kFrame);
    cairo_move_to(cr, x0, y0);
    cairo_line_to(cr, x1, y1);
    cairo_stroke(cr);
    SetColour(cr, kInk);
    Text(cr, tx, ty, label, align);
}

// The names of labelled columns below the plot, each under its column's
// middle, and a mark at each border between columns that are wide enough to
// tell apart. Where names would meet, every second, third ... column is named
// (the first always), so that the ones named stay readable.
void ColumnTicks(cairo_t* cr, const View& v) {
    const Layout L(v);
    const auto n = static_cast<double>(v.column_labels.size());
    const double column_w = L.plot_w / n, below = L.top + L.plot_h;
    std::vector<std::string> names;
    double widest = 0;
    for (const std::string& label : v.column_labels) {
        names.push_back(ValidUtf8(label));
        cairo_text_extents_t e;
        cairo_text_extents(cr, names.back().c_str(), &e);
        widest = std::max(widest, e.x_advance);
    }
    const auto stride = static_cast<std::size_t>(std::ceil((widest + 12) / column_w));
    SetColour(cr, kFrame);
    if (column_w >= 4)
        for (std::size_t i = 1; i < names.size(); ++i) {
            const double x = std::round(kLeft + static_cast<double>(i) * column_w) + 0.5;
            cairo_move_to(cr, x, below + 1);
            cairo_line_to(cr, x, below + 6);
        }
    cairo_stroke(cr);
    SetColour(cr, kInk);
    for (std::size_t i = 0; i < names.size(); i += stride)
        Text(cr, kLeft + (static_cast<double>(i) + 0.5) * column_w, below + 19, names[i], Align::Centre);
}

// Time below the plot, frequency left of it, level right of the colour bar.
void DrawTicks(cairo_t* cr, const View& v) {
    const Layout L(v);
    Font(cr, 11);
    if (!v.column_labels.empty()) {
        if (L.last) ColumnTicks(cr, v);
    } else {
        // About a tick every 120 pixels across and 56 up, as many as fit.
        const double t_step = NiceStep(v.t1 - v.t0, std::max(2.0, L.plot_w / 120.0));
        for (const double t : L.last ? Ticks(v.t0, v.t1, t_step) : std::vector<double>{}) {
            const double x = std::round(kLeft + (t - v.t0) / (v.t1 - v.t0) * L.plot_w) + 0.5;
            Tick(cr, x, L.top + L.plot_h + 1, x, L.top + L.plot_h + 6, x, L.top + L.plot_h + 19,
                 TickLabel(t, t_step), Align::Centre);
        }
    }
    const auto f_tick = [&](double f, double step) {
        const double u = v.log_frequency ? std::log(f / v.f_lo) / std::log(v.f_hi / v.f_lo)
                                         : (f - v.f_lo) / (v.f_hi - v.f_lo);
        const double y = std::round(L.top + L.plot_h - u * L.plot_h) + 0.5;
        Tick(cr, kLeft - 6, y, kLeft - 1, y, kLeft - 9, y + 4, TickLabel(f, step), Align::Right);
    };
    if (v.log_frequency) {
        // 1, 2 and 5 times each power of ten within the range.
        for (double decade = std::pow(10.0, std::floor(std::log10(v.f_lo))); decade <= v.f_hi; decade *= 10)
            for (const double m : {1.0, 2.0, 5.0})
                if (const double f = m * decade; f >= v.f_lo * (1 - 1e-9) && f <= v.f_hi * (1 + 1e-9))
                    f_tick(f, decade);
    } else {
        const double f_step = NiceStep(v.f_hi - v.f_lo, std::max(2.0, L.plot_h / 56.0));
        for (const double f : Ticks(v.f_lo, v.f_hi, f_step)) f_tick(f, f_step);
    }
    const double db_step = NiceStep(v.db_hi - v.db_lo, std::max(2.0, L.plot_h * 12 / 560.0));
    for (const double d : Ticks(v.db_lo, v.db_hi, db_step)) {
        const double y = std::round(L.top + L.plot_h - (d - v.db_lo) / (v.db_hi - v.db_lo) * L.plot_h) + 0.5;
        Tick(cr, L.bar_x + kBarW, y, L.bar_x + kBarW + 5, y, L.bar_x + kBarW + 8, y + 4, TickLabel(d, db_step),
             Align::Left);
    }
}

void DrawFrame(cairo_t* cr, const View& v, const std::string& title, const std::string& note,
               const std::string& label) {
    const Layout L(v);
    cairo_set_line_width(cr, 1);
    if (v.panel == 0) {
        Font(cr, 16, true);
        SetColour(cr, kInk);
        Text(cr, kLeft, 26, ValidUtf8(title), Align::Left);
        Font(cr, 12);
        SetColour(cr, kMuted);
        Text(cr, kLeft, 46, note, Align::Left);
    }

    SetColour(cr, kFrame);
    cairo_rectangle(cr, kLeft - 0.5, L.top - 0.5, L.plot_w + 1, L.plot_h + 1);
    cairo_stroke(cr);
    DrawTicks(cr, v);
    SetColour(cr, kFrame);
    cairo_rectangle(cr, L.bar_x - 0.5, L.top - 0.5, kBarW + 1, L.plot_h + 1);
    cairo_stroke(cr);

    Font(cr, 12);
    SetColour(cr, kMuted);
    if (L.last)
        Text(cr, kLeft + L.plot_w / 2.0, L.height - 14, v.time_title.empty() ? "time (s)" : ValidUtf8(v.time_title),
             Align::Centre);
    if (v.panel == 0) Text(cr, L.bar_x + kBarW / 2.0, L.top - 10, "dBFS", Align::Centre);
    if (!label.empty()) {
        SetColour(cr, kInk);
        Text(cr, kLeft + L.plot_w, L.top - 6, label, Align::Right);
        SetColour(cr, kMuted);
    }
    cairo_save(cr);
    cairo_translate(cr, 18, L.top + L.plot_h / 2.0);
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

}  // namespace

void ChooseImageLevels(View& view, const std::vector<std::vector<float>>& images) {
    float strongest = -300;
    for (const auto& image : images)
        if (!image.empty()) strongest = std::max(strongest, *std::max_element(image.begin(), image.end()));
    view.db_hi = strongest <= -299.5f ? 0.0 : std::ceil(strongest / 10 - 1e-9) * 10;
    view.db_lo = view.db_hi - 120;
}

std::string DrawPng(std::FILE* file, const std::vector<std::vector<float>>& panels, const View& view,
                    const std::string& title, const std::string& note, const std::vector<std::string>& labels) {
    View all = view;
    all.panels = static_cast<int>(panels.size());
    const Layout L(all);
    std::unique_ptr<cairo_surface_t, CairoDeleter> surface(
        cairo_image_surface_create(CAIRO_FORMAT_RGB24, L.width, L.height));
    std::unique_ptr<cairo_t, CairoDeleter> context(cairo_create(surface.get()));
    cairo_t* cr = context.get();
    SetColour(cr, kPaper);
    cairo_paint(cr);
    cairo_surface_flush(surface.get());
    for (std::size_t p = 0; p < panels.size(); ++p) {
        View v = view;
        v.panel = static_cast<int>(p);
        v.panels = static_cast<int>(panels.size());
        PaintLevels(surface.get(), panels[p], v);
        DrawFrame(cr, v, title, note, p < labels.size() ? labels[p] : std::string());
    }

    cairo_surface_flush(surface.get());
    if (cairo_status(cr) != CAIRO_STATUS_SUCCESS) return cairo_status_to_string(cairo_status(cr));
    errno = 0;
    if (!WritePng(file, cairo_image_surface_get_data(surface.get()), L.width, L.height,
                  cairo_image_surface_get_stride(surface.get())))
        return std::strerror(errno ? errno : EIO);
    return "";
}

}  // namespace spectrum
