// UTF-8 checking for text that comes from outside, such as file names.
#pragma once

#include <cstddef>
#include <string>

namespace spectrum {

// The length of the well-formed UTF-8 sequence at s (n bytes left), or 0 for
// a byte that does not start one: a stray continuation byte, an overlong
// form, a surrogate, a code point past U+10FFFF or a sequence cut short.
inline std::size_t Utf8Length(const unsigned char* s, std::size_t n) {
    const unsigned char c = s[0];
    if (c < 0x80) return 1;
    std::size_t len = c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
    if (len == 0 || len > n) return 0;
    for (std::size_t j = 1; j < len; ++j)
        if ((s[j] & 0xC0) != 0x80) return 0;
    if (len == 3 && ((c == 0xE0 && s[1] < 0xA0) || (c == 0xED && s[1] >= 0xA0))) return 0;
    if (len == 4 && ((c == 0xF0 && s[1] < 0x90) || (c == 0xF4 && s[1] >= 0x90))) return 0;
    return len;
}

// The text with each byte that is not part of well-formed UTF-8 replaced by
// U+FFFD, the replacement character.
inline std::string ValidUtf8(const std::string& text) {
    std::string out;
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t len = Utf8Length(s + i, text.size() - i);
        if (len) {
            out.append(text, i, len);
            i += len;
        } else {
            out += "\xEF\xBF\xBD";
            ++i;
        }
    }
    return out;
}

}  // namespace spectrum
