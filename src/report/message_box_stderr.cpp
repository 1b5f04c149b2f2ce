// Where there is no ANSI message box, the box is one line on standard error:
// "<caption>: <text>", converted from code page 1252 to UTF-8 and ending in a
// single line feed (a text that already ends in one gets no second).
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "message_box.h"

namespace wavefft {
namespace {

// Unicode code points of bytes 0x80-0x9F in code page 1252. The five bytes the
// code page leaves undefined map to the C1 control with the same number, as
// Windows' own conversion does.
constexpr std::uint16_t kHighControls[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

// Appends the UTF-8 form of one code page 1252 byte; returns the new length.
std::size_t AppendUtf8(char* out, std::size_t len, unsigned char byte) {
    std::uint32_t cp = byte;
    if (byte >= 0x80 && byte < 0xA0) cp = kHighControls[byte - 0x80];
    if (cp < 0x80) {
        out[len++] = static_cast<char>(cp);
    } else if (cp < 0x800) {
        out[len++] = static_cast<char>(0xC0 | (cp >> 6));
        out[len++] = static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out[len++] = static_cast<char>(0xE0 | (cp >> 12));
        out[len++] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out[len++] = static_cast<char>(0x80 | (cp & 0x3F));
    }
    return len;
}

}  // namespace

void ShowErrorBox(const char* text, const char* caption) {
    // Written under the stream's lock in buffer-sized pieces, so that boxes from
    // concurrent threads do not interleave and nothing is allocated.
    char line[1024];
    std::size_t len = 0;
    bool ends_in_newline = false;
    flockfile(stderr);
    auto put = [&](const char* s) {
        for (; *s != '\0'; ++s) {
            if (len > sizeof line - 3) {
                fwrite(line, 1, len, stderr);
                len = 0;
            }
            len = AppendUtf8(line, len, static_cast<unsigned char>(*s));
            ends_in_newline = *s == '\n';
        }
    };
    put(caption);
    put(": ");
    put(text);
    if (!ends_in_newline) put("\n");
    fwrite(line, 1, len, stderr);
    fflush(stderr);
    funlockfile(stderr);
}

}  // namespace wavefft
