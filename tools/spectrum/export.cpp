/*
 * Builds a report's JSON and CSV text by appending to one string, with no JSON library. Every
 * string value written here goes through one escaping helper, and fractional numbers through
 * AppendNumber. The JSON is laid out over indented lines, a layout the one-line form relies on
 * when it removes breaks.
 */
#include "export.h"

#include <charconv>
#include <cmath>
#include <cstdio>

#include "json_number.h"
#include "utf8.h"

namespace spectrum {
namespace {

// A JSON string: bytes that are not UTF-8 become U+FFFD, quotes, backslashes
// and control characters are escaped.
void AppendString(std::string& out, const std::string& s) {
    out += '"';
    for (const char ch : ValidUtf8(s)) {
        const auto c = static_cast<unsigned char>(ch);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += ch;
        } else if (c < 0x20) {
            char buffer[8];
            std::snprintf(buffer, sizeof buffer, "\\u%04x", c);
            out += buffer;
        } else {
            out += ch;
        }
    }
    out += '"';
}

// Bin k lies at k * rate / size: at 48000 Hz and size 4096, bin 1 is 11.71875 Hz.
double BinFrequency(const Report& r, std::size_t k) {
    return static_cast<double>(k) * r.format.sample_rate / r.size;
}

}  // namespace

std::string ToJson(const Report& r) {
    std::string out = "{\n  \"schema_version\": " + std::to_string(kSchemaVersion) + ",\n  \"file\": ";
    AppendString(out, r.file);
    out += ",\n  \"format\": {\"sample_rate\": ";
    AppendNumber(out, r.format.sample_rate);
    out += ", \"channels\": " + std::to_string(r.format.channels) + ", \"frames\": ";
    out += std::to_string(r.format.frames);
    out += ", \"encoding\": ";
    AppendString(out, r.format.encoding);
    out += "},\n  \"settings\": {\"size\": " + std::to_string(r.size) + ", \"window\": ";
    AppendString(out, r.window);
    out += ", \"averaging\": ";
    AppendString(out, r.averaging);
    out += ", \"channel\": ";
    // Channels count from 0 inside and from 1 in the output; null stands for the mean of all
    // channels.
    out += r.channel >= 0 ? std::to_string(r.channel + 1) : "null";
    out += ", \"stream\": " + std::to_string(r.stream);
    out += ", \"from\": ";
    AppendNumber(out, r.from);
    out += ", \"to\": ";
    AppendNumber(out, r.to);
    out += ", \"at\": ";
    if (r.at)
        AppendNumber(out, *r.at);
    else
        out += "null";
    out += ", \"overlap\": ";
    out += r.at ? "0" : "0.5";
    out += ", \"windows\": " + std::to_string(r.windows);
    out += ", \"weighting\": ";
    AppendString(out, r.weighting);
    out += ", \"bands\": ";
    out += r.fraction ? std::to_string(r.fraction) : "null";
    out += ", \"peaks\": " + std::to_string(r.max_peaks) + ", \"min_prominence\": ";
    AppendNumber(out, r.min_prominence);
    out += ", \"threshold\": ";
    AppendNumber(out, r.threshold);
    out += "},\n  \"peaks\": [";
    for (std::size_t i = 0; i < r.peaks.size(); ++i) {
        out += i ? ",\n    {\"frequency\": " : "\n    {\"frequency\": ";
        AppendNumber(out, r.peaks[i].frequency);
        out += ", \"level\": ";
        AppendNumber(out, r.peaks[i].level);
        out += '}';
    }
    out += r.peaks.empty() ? "],\n" : "\n  ],\n";
    // The text before ends in a comma and line break and "spectrum" follows directly, so each of
    // these fragments must bring its own trailing comma.
    if (r.fraction) out += BandsJson(r.bands);
    if (r.measure) out += MeasurementsJson(r.measurements);
    out += "  \"spectrum\": {\n    \"frequency\": [";
    // Entry k here and entry k of "level" describe the same bin, so both loops must run over the
    // same count.
    for (std::size_t k = 0; k < r.levels_db.size(); ++k) {
        if (k) out += ", ";
        AppendNumber(out, BinFrequency(r, k));
    }
    out += "],\n    \"level\": [";
    for (std::size_t k = 0; k < r.levels_db.size(); ++k) {
        if (k) out += ", ";
        AppendNumber(out, r.levels_db[k]);
    }
    out += "]\n  }\n}\n";
    return out;
}

std::string OneLine(const std::string& json) {
    std::string out;
    out.reserve(json.size());
    bool in_string = false, escaped = false;
    for (std::size_t i = 0; i < json.size(); ++i) {
        const char c = json[i];
        if (in_string) {
            // A quote ends the string unless a backslash escapes it; a second backslash clears the
            // flag, so a string ending in an escaped backslash still closes at its quote.
            in_string = escaped || c != '"';
            escaped = !escaped && c == '\\';
        } else if (c == '"') {
            // Outside strings, a break and the spaces after it are dropped, the final one too, so
            // a caller writing JSON Lines must add the line end itself.
            in_string = true;
        } else if (c == '\n') {
            while (i + 1 < json.size() && json[i + 1] == ' ') ++i;
            continue;
        }
        out += c;
    }
    return out;
}

std::string JsonString(const std::string& text) {
    std::string out;
    AppendString(out, text);
    return out;
}

std::string ToCsv(const Report& r) {
    // With bands asked for, their rows replace the bins, whereas the JSON holds both.
    if (r.fraction) return BandsCsv(r.bands);
    std::string out = "frequency_hz,level_db\n";
    for (std::size_t k = 0; k < r.levels_db.size(); ++k) {
        AppendNumber(out, BinFrequency(r, k));
        out += ',';
        AppendNumber(out, r.levels_db[k]);
        out += '\n';
    }
    return out;
}

}  // namespace spectrum
