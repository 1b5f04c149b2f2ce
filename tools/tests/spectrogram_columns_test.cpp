// The spectrogram's numbers without its drawing: rows of a spectrum, columns
// over time, the image in dB, and a whole source through them.
#include "spectrogram_columns.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <stdexcept>
#include <utility>
#include <vector>

namespace spectrum {
namespace {

TEST(RowMap, PutsEachBinInItsRowAtItsLevel) {
    struct Case {
        const char* name;
        double bin_hz;
        std::size_t bins;
        double f_lo, f_hi;
        std::vector<std::pair<std::size_t, double>> power;  // bins that are not 0
        std::vector<std::pair<std::size_t, double>> rows;   // rows and what they read
    };
    const Case cases[] = {
        // 5 bins to a row: the strongest bin, not their mean, so that a tone
        // and its leakage into neighbouring bins read the tone's level.
        {"many bins to a row", 1, 4097, 0, 2800, {{999, 0.25}, {1000, 1}, {1001, 0.25}},
         {{199, 0.25}, {200, 1}, {201, 0}}},
        {"the last bin of a row", 1, 4097, 0, 2800, {{1004, 0.5}}, {{200, 0.5}, {201, 0}}},
        {"the first bin of a row", 1, 4097, 0, 2800, {{1005, 0.5}}, {{200, 0}, {201, 0.5}}},
        {"a band from above 0 Hz", 1, 4097, 1000, 1560, {{1100, 1}}, {{99, 0}, {100, 1}, {101, 0}}},
        // Rows of 1 Hz over bins of 10 Hz: a row holding bin 20 reads it, the
        // others the power interpolated at their centre.
        {"rows narrower than a bin", 10, 2049, 0, 560, {{20, 1}},
         {{190, 0}, {191, 0.15}, {195, 0.55}, {199, 0.95}, {200, 1}, {201, 0.85}, {209, 0.05}, {210, 0}}},
        {"the top row", 1, 4097, 0, 2800, {{2799, 1}}, {{558, 0}, {559, 1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<double> power(c.bins, 0.0);
        for (const auto& [bin, value] : c.power) power[bin] = value;
        const RowMap map(c.bin_hz, c.bins, c.f_lo, c.f_hi);
        std::vector<float> rows(kRows, -1.0f);
        map.Reduce(power.data(), 1.0, rows.data());
        for (const auto& [row, value] : c.rows) EXPECT_NEAR(rows[row], value, 1e-6) << "row " << row;
        // The factor scales every row alike.
        std::vector<float> scaled(kRows);
        map.Reduce(power.data(), 0.5, scaled.data());
        for (std::size_t r = 0; r < kRows; ++r) ASSERT_FLOAT_EQ(scaled[r], rows[r] * 0.5f) << "row " << r;
    }
}

// Columns whose windows read one level in every bin, so that each slot holds
// the mean of its windows' levels in every row.
Columns FlatColumns(std::size_t capacity) { return Columns(RowMap(1, 65, 0, 32), 65, capacity); }

void AddFlat(Columns& columns, std::size_t slot, double level) {
    const std::vector<double> power(65, level);
    columns.Add(slot, power.data());
}

TEST(Columns, MergeHalvesTheSlotsAndKeepsTheirMeans) {
    struct Case {
        const char* name;
        std::vector<std::vector<double>> slots;  // the windows' levels, slot by slot
        int merges;
        std::vector<double> means;  // the slots after merging
    };
    const Case cases[] = {
        {"pairs of one window", {{1}, {3}, {5}, {7}}, 1, {2, 6}},
        {"means weighted by windows", {{1}, {2, 3, 4}}, 1, {2.5}},
        {"an odd slot stays alone", {{2, 4}, {6}, {8}}, 1, {4, 8}},
        {"twice: quarters", {{1}, {2}, {3}, {4}, {5}, {6}, {7}, {8}, {9}}, 2, {2.5, 6.5, 9}},
        {"twice: the mean of every window", {{1}, {2}, {3}}, 2, {2}},
        {"one slot", {{0.5, 1.5}}, 3, {1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Columns columns = FlatColumns(16);
        for (std::size_t slot = 0; slot < c.slots.size(); ++slot)
            for (const double level : c.slots[slot]) AddFlat(columns, slot, level);
        for (int m = 0; m < c.merges; ++m) columns.Merge();
        ASSERT_EQ(columns.Filled(), c.means.size());
        for (std::size_t slot = 0; slot < c.means.size(); ++slot) {
            EXPECT_FALSE(columns.Empty(slot));
            for (std::size_t r = 0; r < kRows; ++r)
                ASSERT_FLOAT_EQ(columns.Rows(slot)[r], c.means[slot]) << "slot " << slot << ", row " << r;
        }
        for (std::size_t slot = c.means.size(); slot < c.slots.size(); ++slot) EXPECT_TRUE(columns.Empty(slot));
    }
}

TEST(ImageDb, ColumnsBetweenFilledOnesLieOnTheStraightLineInDb) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::size_t, double>> filled;  // columns and their power
        std::vector<std::pair<std::size_t, double>> db;      // columns and their level
    };
    const Case cases[] = {
        {"one column fills all", {{600, 1e-3}}, {{0, -30}, {599, -30}, {601, -30}, {1199, -30}}},
        {"a gap", {{0, 1e-2}, {10, 1e-4}}, {{0, -20}, {1, -22}, {5, -30}, {9, -38}, {10, -40}, {1199, -40}}},
        {"the ends take the nearest",
         {{3, 1e-1}, {6, 1e-4}, {1000, 1}},
         {{0, -10}, {2, -10}, {4, -20}, {5, -30}, {503, -20}, {1000, 0}, {1199, 0}}},
        {"no gaps", {{0, 1}, {1, 1e-1}, {2, 1e-2}}, {{0, 0}, {1, -10}, {2, -20}, {3, -20}}},
        {"silence at the floor", {{0, 0}}, {{0, -300}, {1199, -300}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SourceColumns source{FlatColumns(kColumns), true, 1, 1e6};
        for (const auto& [column, power] : c.filled) AddFlat(source.columns, column, power);
        source.columns.Finish();
        const std::vector<float> image = ImageDb(source, 64);
        ASSERT_EQ(image.size(), kColumns * kRows);
        for (const auto& [column, db] : c.db)
            for (const std::size_t r : {std::size_t{0}, kRows / 2, kRows - 1})
                EXPECT_NEAR(image[column * kRows + r], db, 1e-4) << "column " << column << ", row " << r;
    }
}

// A mono source of these samples, delivered in blocks of at most `block`.
FrameSource Source(const std::vector<double>& samples, std::size_t block) {
    return [&samples, block, at = std::size_t{0}](double* out, std::size_t frames) mutable {
        const std::size_t n = std::min({frames, block, samples.size() - at});
        std::copy_n(samples.begin() + static_cast<std::ptrdiff_t>(at), n, out);
        at += n;
        return n;
    };
}

SpectrogramSettings Settings(double rate, std::uint32_t size, std::int64_t frames) {
    SpectrogramSettings s;
    s.sample_rate = rate;
    s.channels = 1;
    s.size = size;
    s.frames = frames;
    return s;
}

TEST(CollectColumns, WindowsEveryHalfWindowOrOneOfTheSamplesThereAre) {
    struct Case {
        std::size_t frames, size, block;
        std::size_t windows, windowed;  // how many, of how many samples each
    };
    const Case cases[] = {
        {4096, 256, 4096, 31, 256},  {4096 + 127, 256, 1000, 31, 256}, {4096 + 128, 256, 1, 32, 256},
        {256, 256, 4096, 1, 256},    {384, 256, 100, 2, 256},         {255, 256, 4096, 1, 255},
        {1, 64, 4096, 1, 1},         {65536, 65536, 4096, 1, 65536},  {327680, 256, 4096, 2559, 256},
        {1048576, 64, 4096, 32767, 64},
    };
    for (const Case& c : cases) {
        for (const bool known : {true, false}) {
            SCOPED_TRACE(testing::Message() << c.frames << " frames, size " << c.size << ", blocks of " << c.block
                                            << (known ? ", length known" : ", length unknown"));
            const std::vector<double> samples(c.frames, 0.25);
            const std::int64_t length = known ? static_cast<std::int64_t>(c.frames) : -1;
            SpectrogramSettings s = Settings(8000, static_cast<std::uint32_t>(c.size), length);
            std::size_t windows = 0;
            s.on_window = [&](const double*, std::size_t windowed) {
                ++windows;
                EXPECT_EQ(windowed, c.windowed);
            };
            const SourceColumns columns = CollectColumns(s, Source(samples, c.block), 0, 4000);
            EXPECT_EQ(windows, c.windows);
            EXPECT_EQ(columns.frames, static_cast<double>(c.frames));
            // With the length, a slot per column; without it, slots of 1, 2,
            // 4 ... windows, as few to a slot as keep them within twice the
            // columns.
            const std::uint64_t per_slot = columns.per_slot;
            if (known) {
                EXPECT_LE(columns.columns.Filled(), kColumns);
            } else {
                EXPECT_EQ(columns.columns.Filled(), (windows + per_slot - 1) / per_slot);
                EXPECT_LE(columns.columns.Filled(), 2 * kColumns);
                EXPECT_TRUE(per_slot == 1 || (windows + per_slot / 2 - 1) / (per_slot / 2) > 2 * kColumns);
            }
        }
    }
}

// Windows every `hop` frames: the mean spectrum is still given those at
// multiples of half a window, the same ones as without a hop of its own.
TEST(CollectColumns, AHopOfItsOwnKeepsTheMeanSpectrumsWindows) {
    struct Case {
        std::size_t frames, size, hop;
        std::size_t windows;  // given to on_window
    };
    const Case cases[] = {
        {4096, 256, 32, 31}, {4096, 256, 1, 31}, {4096 + 100, 256, 64, 31}, {256, 256, 8, 1}, {100, 256, 32, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.frames << " frames, size " << c.size << ", hop " << c.hop);
        const std::vector<double> samples(c.frames, 0.25);
        SpectrogramSettings s = Settings(8000, static_cast<std::uint32_t>(c.size), static_cast<std::int64_t>(c.frames));
        s.hop = c.hop;
        std::size_t windows = 0;
        s.on_window = [&](const double*, std::size_t) { ++windows; };
        CollectColumns(s, Source(samples, 1000), 0, 4000);
        EXPECT_EQ(windows, c.windows);
    }
}

// With s.separate, one set of columns per channel, each with its own tone as
// its loudest row; without it, one of the channels' mean.
TEST(CollectChannelColumns, AStreamPerChannel) {
    constexpr double kRate = 8000;
    struct Case {
        unsigned channels;
        bool separate;
        std::vector<std::size_t> tone_rows;  // the loudest row of each set
    };
    const std::size_t row_of_1k = static_cast<std::size_t>(1000 / (kRate / 2 / kRows));
    const std::size_t row_of_2k = static_cast<std::size_t>(2000 / (kRate / 2 / kRows));
    const Case cases[] = {
        {2, true, {row_of_1k, row_of_2k}},
        {2, false, {row_of_1k}},  // the stronger of the mean's two tones
        {1, true, {row_of_1k}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.channels << " channels" << (c.separate ? ", separate" : ", mixed"));
        constexpr std::size_t kFrames = 16384;
        std::vector<double> interleaved(kFrames * c.channels);
        for (std::size_t t = 0; t < kFrames; ++t)
            for (unsigned k = 0; k < c.channels; ++k)
                interleaved[t * c.channels + k] = (k ? 0.5 : 1.0) * std::sin(2 * std::numbers::pi * 1000.0 *
                                                                            (k + 1) * static_cast<double>(t) / kRate);
        SpectrogramSettings s = Settings(kRate, 256, static_cast<std::int64_t>(kFrames));
        s.channels = c.channels;
        s.separate = c.separate;
        const FrameSource source = [&, at = std::size_t{0}](double* out, std::size_t frames) mutable {
            const std::size_t n = std::min(frames, kFrames - at);
            std::copy_n(interleaved.begin() + static_cast<std::ptrdiff_t>(at * c.channels), n * c.channels, out);
            at += n;
            return n;
        };
        const std::vector<SourceColumns> sets = CollectChannelColumns(s, source, 0, kRate / 2);
        ASSERT_EQ(sets.size(), c.tone_rows.size());
        for (std::size_t k = 0; k < sets.size(); ++k) {
            const std::vector<float> image = ImageDb(sets[k], 256);
            const float* column = &image[(kColumns / 2) * kRows];
            const auto loudest = static_cast<std::size_t>(std::max_element(column, column + kRows) - column);
            EXPECT_NEAR(static_cast<double>(loudest), static_cast<double>(c.tone_rows[k]), 1) << "set " << k;
        }
    }
}

TEST(CollectColumns, NoSamplesIsAnError) {
    const std::vector<double> none;
    EXPECT_THROW(CollectColumns(Settings(8000, 64, -1), Source(none, 64), 0, 4000), std::runtime_error);
}

// A sine at the centre of a bin whose amplitude steps from 0.1 to 1 halfway
// through is the loudest row of every column, at -20 dB in the columns of the
// windows before the step and at 0 dB in those of the windows after it. With
// a known length each window goes to the column its centre lies in, and the
// columns between windows lie on the line between them; with an unknown one
// each column takes the mean of the slots whose windows are centred in it.
TEST(CollectColumns, EachWindowInTheColumnOfItsCentre) {
    constexpr double kRate = 8192, kToneHz = kRate / 8;
    struct Case {
        std::size_t frames, size;
        bool known;
        std::size_t last_quiet, first_loud;  // the columns at -20 dB and at 0 dB either side of the step
    };
    const Case cases[] = {
        // One window to a column: window w is centred in column w + 1.
        {38400, 64, true, 599, 601},
        {38400, 64, false, 599, 601},
        // Fewer windows than columns: window w in column (w + 1) * 9.375.
        {16384, 256, true, 590, 609},
        {16384, 256, false, 599, 610},
        // Several windows to a column; without the length, slots of 4 windows.
        {std::size_t{1} << 20, 256, true, 599, 601},
        {std::size_t{1} << 20, 256, false, 599, 601},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.frames << " frames, size " << c.size
                                        << (c.known ? ", length known" : ", length unknown"));
        std::vector<double> samples(c.frames);
        for (std::size_t t = 0; t < c.frames; ++t)
            samples[t] = (t < c.frames / 2 ? 0.1 : 1.0) *
                         std::sin(2 * std::numbers::pi * kToneHz * static_cast<double>(t) / kRate);
        const auto size = static_cast<std::uint32_t>(c.size);
        const SourceColumns columns = CollectColumns(
            Settings(kRate, size, c.known ? static_cast<std::int64_t>(c.frames) : -1), Source(samples, 4096), 0,
            kRate / 2);
        const std::vector<float> image = ImageDb(columns, size);
        const auto tone_row = static_cast<std::size_t>(kToneHz / (kRate / 2 / kRows));
        for (std::size_t col = 0; col < kColumns; ++col) {
            const float* column = &image[col * kRows];
            const auto loudest = std::max_element(column, column + kRows) - column;
            ASSERT_NEAR(static_cast<double>(loudest), static_cast<double>(tone_row), 1) << "column " << col;
            const double level = column[loudest];
            if (col > c.last_quiet && col < c.first_loud) {
                ASSERT_TRUE(level > -19.99 && level < -0.01) << "column " << col << ": " << level;
                continue;
            }
            ASSERT_NEAR(level, col <= c.last_quiet ? -20 : 0, 0.01) << "column " << col;
            // A steady tone under the window leaks into no distant row.
            ASSERT_LT(column[tone_row / 2], level - 100) << "column " << col;
        }
    }
}

}  // namespace
}  // namespace spectrum
