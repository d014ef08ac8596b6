#pragma once
// Instants as RFC 3339 text, the form our records and stored rows carry. The writer and reader
// live with the codec (ipc-types/codec/utc_time.hpp); this is the form core code asks for.

#include <chrono>
#include <expected>
#include <string>
#include <string_view>

#include "ipc-types/codec/utc_time.hpp"

namespace kestrelyn::time {

// UTC with the offset written "+00:00" and 0, 3, 6 or 9 fraction digits as the instant needs,
// e.g. "2024-03-05T07:08:09.120+00:00".
std::string rfc3339_utc(std::chrono::system_clock::time_point instant);

using Rfc3339Instant = ipc::Rfc3339Instant;

// Reads "YYYY-MM-DDTHH:MM:SS[.fraction](Z|+HH:MM|-HH:MM)"; "t", "z" and a space for the "T"
// are taken too, and a leap second (":60") reads as the second before it. Fraction digits past
// the ninth are dropped. The error is a short description of the first fault.
std::expected<Rfc3339Instant, std::string> parse_rfc3339(std::string_view text);

}  // namespace kestrelyn::time
