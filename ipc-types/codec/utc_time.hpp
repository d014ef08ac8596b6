#pragma once
// An instant in UTC as a field type. On the wire it is RFC 3339 text ending in "Z", with a
// fraction only when the instant has one, in the fewest of 3, 6 or 9 digits that are exact:
// "2025-03-14T09:26:53Z", "2025-03-14T09:26:53.250Z".
//
// This is the one RFC 3339 writer and reader in the tree; core/time/rfc3339.hpp keeps the
// "+00:00" form for stored rows and the lenient reading of engine timestamps on top of it.

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace kestrelyn::ipc {

using UtcTime = std::chrono::sys_time<std::chrono::nanoseconds>;

// How the zone of a UTC instant is written: "Z" or "+00:00".
enum class UtcZone { Letter, Offset };

std::string format_utc_time(UtcTime time, UtcZone zone = UtcZone::Letter);

// Reads "YYYY-MM-DDTHH:MM:SS", an optional fraction of 1 to 9 digits, then "Z" or a "+HH:MM" /
// "-HH:MM" offset (the letters T and Z in either case); none for anything else.
std::optional<UtcTime> parse_utc_time(std::string_view text);

// Whole Unix seconds (rounded down, so an instant before 1970 with a fraction lands on the
// second below) and the nanoseconds past them; unlike UtcTime it holds every year 0000-9999.
struct Rfc3339Instant {
  std::int64_t unix_seconds{0};
  std::uint32_t nanoseconds{0};
  friend bool operator==(const Rfc3339Instant&, const Rfc3339Instant&) = default;
};

// Strict is the form above. Lenient also takes a space for the "T", reads a leap second (":60")
// as the second before it, and drops fraction digits past the ninth, as engines write them.
enum class Rfc3339Reading { Strict, Lenient };

// The error is a short description of the first fault.
std::expected<Rfc3339Instant, std::string> read_rfc3339(std::string_view text, Rfc3339Reading reading);

}  // namespace kestrelyn::ipc
