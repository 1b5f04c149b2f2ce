// Start times from Broadcast Wave files written here with libsndfile, and
// times a number of seconds later.
#include "origination.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace spectrum {
namespace {

// A second of silence as 16-bit WAVE, with a bext chunk of this date and time
// unless both are null. The fields are copied as they are, without a NUL
// where they fill their width.
std::string WriteWave(const std::string& name, const char* date, const char* time) {
    const std::string path = ::testing::TempDir() + "origination_" + name + ".wav";
    SF_INFO info{};
    info.samplerate = 8000;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    // EXPECT rather than ASSERT, since a fatal assertion returns without a value and this function
    // returns a string; the next line leaves by hand, and the caller's comparison still runs on
    // the path.
    EXPECT_NE(file, nullptr) << sf_strerror(nullptr);
    if (!file) return path;
    if (date || time) {
        // make_unique zeroes the struct, so whatever the copies below leave uncovered reads as NUL
        // bytes: "" leaves a field all zero, and "2024-3-5" fills 8 of the date's 10 bytes.
        auto bext = std::make_unique<SF_BROADCAST_INFO>();
        std::strncpy(bext->description, "test", sizeof bext->description);
        std::memcpy(bext->origination_date, date, std::min(std::strlen(date), sizeof bext->origination_date));
        std::memcpy(bext->origination_time, time, std::min(std::strlen(time), sizeof bext->origination_time));
        // The chunk is set before any sample is written, because libsndfile places it in the
        // header ahead of the audio.
        EXPECT_EQ(sf_command(file, SFC_SET_BROADCAST_INFO, bext.get(), sizeof *bext), SF_TRUE);
    }
    const std::vector<short> silence(8000, 0);
    EXPECT_EQ(sf_write_short(file, silence.data(), static_cast<sf_count_t>(silence.size())), 8000);
    // Closing completes the header and flushes the data, so it has to come before the caller opens
    // the path.
    sf_close(file);
    return path;
}

TEST(OriginationTime, ReadsTheBextChunksDateAndTime) {
    struct Case {
        const char* name;
        const char* date;  // both null: no bext chunk
        const char* time;
        std::optional<std::string> expected;
    };
    // The first three rows differ in separators and calendar edge but must all come out in the one
    // form with dashes, T and colons. The rest must give no time at all, even where only one of
    // the two fields is unusable.
    const Case cases[] = {
        {"dashes_and_colons", "2024-03-05", "13:04:59", "2024-03-05T13:04:59"},
        {"other_separators", "2024_03.05", "13 04.59", "2024-03-05T13:04:59"},
        {"midnight_of_a_leap_day", "2024-02-29", "00:00:00", "2024-02-29T00:00:00"},
        {"no_bext_chunk", nullptr, nullptr, std::nullopt},
        {"blank", "", "", std::nullopt},
        {"zeros", "0000-00-00", "00:00:00", std::nullopt},
        {"no_time", "2024-03-05", "", std::nullopt},
        {"the_29th_of_february_of_a_common_year", "2023-02-29", "12:00:00", std::nullopt},
        {"the_13th_month", "2024-13-01", "12:00:00", std::nullopt},
        {"the_24th_hour", "2024-03-05", "24:00:00", std::nullopt},
        {"letters", "2024-O3-05", "12:00:00", std::nullopt},
        {"a_short_date", "2024-3-5", "12:00:00", std::nullopt},
        {"a_separator_not_allowed", "2024/03/05", "12:00:00", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The case's name becomes part of the file name, so each row reads a file of its own.
        EXPECT_EQ(OriginationTime(WriteWave(c.name, c.date, c.time)), c.expected);
    }
}

TEST(OriginationTime, IsNoneForWhatLibsndfileCannotOpen) {
    const std::string text = ::testing::TempDir() + "origination_text.wav";
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(text.c_str(), "w"), std::fclose);
    ASSERT_TRUE(file);
    std::fputs("not audio at all\n", file.get());
    // Closes the file now, not at the end of the scope: the text may still sit in the stdio
    // buffer, and the read below would find an empty file.
    file.reset();
    EXPECT_EQ(OriginationTime(text), std::nullopt);
    EXPECT_EQ(OriginationTime(::testing::TempDir() + "origination_no_such_file.wav"), std::nullopt);
}

TEST(TimeAfter, CountsSecondsAcrossTheCalendar) {
    struct Case {
        const char* time;
        double seconds;
        std::optional<std::string> expected;
    };
    // Fractions of a second are dropped, so 0.999 changes nothing. The two February rows differ
    // only in the leap year. From 5 March 2024 the next 29 February is beyond reach, so 365 days
    // make the year and the 366th lands on 6 March.
    const Case cases[] = {
        {"2024-03-05T13:04:59", 0, "2024-03-05T13:04:59"},
        {"2024-03-05T13:04:59", 0.999, "2024-03-05T13:04:59"},
        {"2024-03-05T13:04:59", 1, "2024-03-05T13:05:00"},
        {"2024-02-28T23:30:00", 3600, "2024-02-29T00:30:00"},
        {"2023-02-28T23:30:00", 3600, "2023-03-01T00:30:00"},
        {"2024-12-31T23:59:59", 1, "2025-01-01T00:00:00"},
        {"2024-03-05T13:04:59", 86400 * 366, "2025-03-06T13:04:59"},
        {"2024-03-05T13:04:59", -1, std::nullopt},
        {"2024-03-05 13:04:59", 1, std::nullopt},
        {"2024-02-30T00:00:00", 1, std::nullopt},
        {"", 1, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.time) + " + " + std::to_string(c.seconds));
        EXPECT_EQ(TimeAfter(c.time, c.seconds), c.expected);
    }
}

}  // namespace
}  // namespace spectrum
