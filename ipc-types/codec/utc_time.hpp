#pragma once
// An instant in UTC as a field type. On the wire it is RFC 3339 text ending in "Z", with a
// fraction only when the instant has one, in the fewest of 3, 6 or 9 digits that are exact:
// "2025-03-14T09:26:53Z", "2025-03-14T09:26:53.250Z".

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace kestrelyn::ipc {

using UtcTime = std::chrono::sys_time<std::chrono::nanoseconds>;

std::string format_utc_time(UtcTime time);

// Reads "YYYY-MM-DDTHH:MM:SS", an optional fraction of 1 to 9 digits, then "Z" or a "+HH:MM" /
// "-HH:MM" offset (the letters T and Z in either case); none for anything else.
std::optional<UtcTime> parse_utc_time(std::string_view text);

}  // namespace kestrelyn::ipc
