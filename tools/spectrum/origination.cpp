#include "origination.h"

#include <sndfile.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <string_view>

namespace spectrum {
namespace {

// The fields of "NNNN?NN?NN" or "NN?NN?NN", each separator one of those the
// bext chunk allows; false where the text is not of that form.
bool Fields(std::string_view text, std::size_t first, int (&out)[3]) {
    const std::size_t length = first + 6;
    if (text.size() != length) return false;
    std::size_t at = 0;
    for (int f = 0; f < 3; ++f) {
        if (f > 0 && std::string_view("-_: .").find(text[at++]) == std::string_view::npos) return false;
        const std::size_t digits = f == 0 ? first : 2;
        out[f] = 0;
        for (std::size_t i = 0; i < digits; ++i, ++at) {
            if (text[at] < '0' || text[at] > '9') return false;
            out[f] = out[f] * 10 + (text[at] - '0');
        }
    }
    return true;
}

int DaysIn(int year, int month) {
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : kDays[month - 1];
}

// The broken-down time of an ISO 8601 "YYYY-MM-DDTHH:MM:SS" of a real date
// and time, or false.
bool Parse(std::string_view date, std::string_view time, std::tm& tm) {
    int d[3], t[3];
    if (!Fields(date, 4, d) || !Fields(time, 2, t)) return false;
    if (d[0] < 1 || d[1] < 1 || d[1] > 12 || d[2] < 1 || d[2] > DaysIn(d[0], d[1])) return false;
    if (t[0] > 23 || t[1] > 59 || t[2] > 59) return false;
    tm = std::tm{};
    tm.tm_year = d[0] - 1900;
    tm.tm_mon = d[1] - 1;
    tm.tm_mday = d[2];
    tm.tm_hour = t[0];
    tm.tm_min = t[1];
    tm.tm_sec = t[2];
    return true;
}

std::string Iso(const std::tm& tm) {
    char buffer[80];
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    return buffer;
}

// A fixed-width field of the chunk: up to its first NUL, if any.
std::string_view Field(const char* field, std::size_t width) {
    const void* nul = std::memchr(field, 0, width);
    return {field, nul ? static_cast<std::size_t>(static_cast<const char*>(nul) - field) : width};
}

}  // namespace

std::optional<std::string> OriginationTime(const std::string& path) {
    SF_INFO info{};
    std::unique_ptr<SNDFILE, int (*)(SNDFILE*)> file(sf_open(path.c_str(), SFM_READ, &info), sf_close);
    if (!file) return std::nullopt;
    // Heap-allocated: the record carries 256 bytes of coding history.
    auto bext = std::make_unique<SF_BROADCAST_INFO>();
    if (sf_command(file.get(), SFC_GET_BROADCAST_INFO, bext.get(), sizeof *bext) != SF_TRUE) return std::nullopt;
    std::tm tm;
    if (!Parse(Field(bext->origination_date, sizeof bext->origination_date),
               Field(bext->origination_time, sizeof bext->origination_time), tm))
        return std::nullopt;
    return Iso(tm);
}

std::optional<std::string> TimeAfter(const std::string& time, double seconds) {
    std::tm tm;
    if (time.size() != 19 || time[10] != 'T' || !Parse(std::string_view(time).substr(0, 10),
                                                       std::string_view(time).substr(11), tm))
        return std::nullopt;
    if (!(seconds >= 0) || seconds > 1e11) return std::nullopt;
    // Counted as UTC, which has no changes of the clock, so that adding
    // seconds is plain arithmetic whatever zone the recorder was in.
    const std::time_t t = timegm(&tm) + static_cast<std::time_t>(std::floor(seconds));
    std::tm later{};
    if (!gmtime_r(&t, &later)) return std::nullopt;
    return Iso(later);
}

}  // namespace spectrum
