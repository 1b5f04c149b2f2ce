// A number in the spectrum tool's JSON documents.
#pragma once

#include <charconv>
#include <cmath>
#include <string>

namespace spectrum {

// The shortest text that reads back as the same double. The tool's numbers
// are finite (the input holds finite samples, silent bins read the floor);
// null keeps the document valid should one not be (an SNR without noise).
inline void AppendNumber(std::string& out, double value) {
    if (!std::isfinite(value)) {
        out += "null";
        return;
    }
    char buffer[32];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, result.ptr);
}

}  // namespace spectrum
