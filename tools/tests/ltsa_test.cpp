// The long-term spectral average: the image of its columns without cairo,
// what it refuses, and the picture written as PNG.
#include "ltsa.h"

#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace spectrum {
namespace {

constexpr double kRate = 48000;
constexpr std::uint32_t kSize = 4096;
constexpr double kFloor = -100;

// A spectrum at kFloor dB with a tone of 0 dB in the bin of `tone` Hz.
LtsaColumn Tone(const std::string& label, double tone) {
    LtsaColumn c{label, std::vector<double>(kSize / 2 + 1, kFloor)};
    c.levels_db[static_cast<std::size_t>(std::lround(tone * kSize / kRate))] = 0;
    return c;
}

double BinFrequency(double tone) { return std::round(tone * kSize / kRate) * kRate / kSize; }

Ltsa ThreeTones() {
    Ltsa l;
    l.sample_rate = kRate;
    l.size = kSize;
    l.columns = {Tone("a.wav", 440), Tone("b.wav", 1000), Tone("c.wav", 3000)};
    l.width = 300;
    l.height = 200;
    return l;
}

TEST(LtsaImage, ShowsEachColumnsToneAtItsHeight) {
    struct Case {
        const char* name;
        double freq_lo, freq_hi;
        bool log;
    };
    const Case cases[] = {
        {"all frequencies", 0, 0, false},
        {"a band", 200, 5000, false},
        {"logarithmic", 0, 0, true},
        {"logarithmic, a band", 100, 10000, true},
    };
    const double tones[] = {440, 1000, 3000};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Ltsa l = ThreeTones();
        l.freq_lo = c.freq_lo;
        l.freq_hi = c.freq_hi;
        l.log_frequency = c.log;
        const View v = LtsaView(l);
        const std::vector<float> image = LtsaImage(l, v);
        const auto H = static_cast<std::size_t>(v.height);
        ASSERT_EQ(image.size(), static_cast<std::size_t>(v.width) * H);
        // The row of each tone, as the axis places it.
        std::vector<std::size_t> rows;
        for (const double tone : tones) {
            const double f = BinFrequency(tone);
            const double u = c.log ? std::log(f / v.f_lo) / std::log(v.f_hi / v.f_lo) : (f - v.f_lo) / (v.f_hi - v.f_lo);
            rows.push_back(static_cast<std::size_t>(u * static_cast<double>(H)));
        }
        // Every pixel column of a third of the width: its own tone bright at
        // its row (give or take one, for a bin on a row's edge), the others'
        // rows at the floor.
        for (std::size_t x = 0; x < static_cast<std::size_t>(v.width); ++x) {
            const std::size_t column = x * 3 / static_cast<std::size_t>(v.width);
            const float* pixels = &image[x * H];
            const std::size_t brightest = static_cast<std::size_t>(std::max_element(pixels, pixels + H) - pixels);
            ASSERT_NEAR(static_cast<double>(brightest), static_cast<double>(rows[column]), 1) << "pixel column " << x;
            ASSERT_NEAR(pixels[brightest], 0, 0.01) << "pixel column " << x;
            for (std::size_t other = 0; other < 3; ++other) {
                if (other == column) continue;
                ASSERT_NEAR(pixels[rows[other]], kFloor, 0.01) << "pixel column " << x;
            }
        }
    }
}

// More columns than pixels: a pixel column reads the mean power of those it
// covers, here -10 and -20 dB: 10 log10((0.1 + 0.01) / 2) = -12.596 dB.
TEST(LtsaImage, AveragesTheColumnsThatSharePixels) {
    Ltsa l;
    l.sample_rate = kRate;
    l.size = 64;
    for (int i = 0; i < 400; ++i) l.columns.push_back({"", std::vector<double>(33, i % 2 ? -20.0 : -10.0)});
    l.width = 200;
    l.height = 100;
    const View v = LtsaView(l);
    const std::vector<float> image = LtsaImage(l, v);
    for (const float level : image) ASSERT_NEAR(level, -12.596, 0.001);
}

TEST(LtsaView, RefusesWhatItCannotDraw) {
    struct Case {
        const char* name;
        void (*change)(Ltsa&);
        const char* says;
    };
    const Case cases[] = {
        {"no columns", [](Ltsa& l) { l.columns.clear(); }, "no spectra"},
        {"no sample rate", [](Ltsa& l) { l.sample_rate = 0; }, "no sample rate"},
        {"levels not of the size", [](Ltsa& l) { l.columns[1].levels_db.pop_back(); },
         "b.wav: 2048 levels, not the 2049 bins"},
        {"frequencies above the Nyquist frequency", [](Ltsa& l) { l.freq_lo = 30000, l.freq_hi = 40000; },
         "no frequencies between 30000 and 40000 Hz"},
        {"an empty level range", [](Ltsa& l) { l.db_lo = -10, l.db_hi = -20; }, "empty level range -10 to -20 dB"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Ltsa l = ThreeTones();
        c.change(l);
        try {
            LtsaView(l);
            ADD_FAILURE() << "drawn";
        } catch (const std::invalid_argument& e) {
            EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
        }
    }
}

// The PNG decoded: a picture larger than its plot area whose brightest
// pixels are the top of the colour scale, where the tones are.
TEST(DrawLtsaPng, WritesThePicture) {
    Ltsa l = ThreeTones();
    l.title = "three files";
    l.columns[0].label = "caf\xc3\xa9 \xff.wav";  // not UTF-8: drawn with U+FFFD
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::tmpfile(), std::fclose);
    ASSERT_TRUE(file);
    ASSERT_EQ(DrawLtsaPng(file.get(), l), "");
    std::rewind(file.get());
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    ASSERT_TRUE(png_image_begin_read_from_stdio(&png, file.get()));
    png.format = PNG_FORMAT_RGB;
    std::vector<unsigned char> pixels(PNG_IMAGE_SIZE(png));
    ASSERT_TRUE(png_image_finish_read(&png, nullptr, pixels.data(), 0, nullptr));
    EXPECT_GT(png.width, 300u);
    EXPECT_GT(png.height, 200u);
    std::size_t top_of_scale = 0;
    for (std::size_t i = 0; i + 2 < pixels.size(); i += 3)
        if (pixels[i] == 252 && pixels[i + 1] == 255 && pixels[i + 2] == 164) ++top_of_scale;
    // The three tones across their columns, and the top of the colour bar.
    EXPECT_GE(top_of_scale, 300u);
}

}  // namespace
}  // namespace spectrum
