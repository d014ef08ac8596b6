#pragma once
// Instants as RFC 3339 text, the form our records and stored rows carry.

#include <chrono>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace kestrelyn::time {

// UTC with the offset written "+00:00" and 0, 3, 6 or 9 fraction digits as the instant needs,
// e.g. "2024-03-05T07:08:09.120+00:00".
std::string rfc3339_utc(std::chrono::system_clock::time_point instant);

// An instant read from RFC 3339 text: whole Unix seconds (rounded down, so an instant before
// 1970 with a fraction lands on the second below) and the nanoseconds past them.
struct Rfc3339Instant {
  std::int64_t unix_seconds{0};
  std::uint32_t nanoseconds{0};
  friend bool operator==(const Rfc3339Instant&, const Rfc3339Instant&) = default;
};

// Reads "YYYY-MM-DDTHH:MM:SS[.fraction](Z|+HH:MM|-HH:MM)"; "t", "z" and a space for the "T"
// are taken too, and a leap second (":60") reads as the second before it. Fraction digits past
// the ninth are dropped. The error is a short description of the first fault.
std::expected<Rfc3339Instant, std::string> parse_rfc3339(std::string_view text);

}  // namespace kestrelyn::time
