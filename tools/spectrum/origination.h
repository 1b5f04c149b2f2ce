// The time a recording started, as the file itself records it.
#pragma once

#include <optional>
#include <string>

namespace spectrum {

// The origination date and time of a Broadcast Wave file's bext chunk, as
// ISO 8601 "YYYY-MM-DDTHH:MM:SS" (local time of the recorder, no zone), read
// through libsndfile. nullopt for a file libsndfile cannot open, one with no
// bext chunk, and one whose date or time is blank or not a real one. The
// chunk's separators may be any of '-', '_', ':', ' ' and '.'.
std::optional<std::string> OriginationTime(const std::string& path);

// The ISO 8601 time `seconds` (0 or more, whole seconds counted) after
// `time`, which is as OriginationTime gives it; nullopt where it is not.
std::optional<std::string> TimeAfter(const std::string& time, double seconds);

}  // namespace spectrum
