#pragma once
// Instants as RFC 3339 text, the form our records and stored rows carry.

#include <chrono>
#include <string>

namespace kestrelyn::time {

// UTC with the offset written "+00:00" and 0, 3, 6 or 9 fraction digits as the instant needs,
// e.g. "2024-03-05T07:08:09.120+00:00".
std::string rfc3339_utc(std::chrono::system_clock::time_point instant);

}  // namespace kestrelyn::time
