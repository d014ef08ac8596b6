#pragma once
// How long a stream may stay silent: every next line, blank ones included, must come within it.

#include <chrono>
#include <optional>
#include <string_view>

namespace kestrelyn::cli::stream::client {

inline constexpr const char* heartbeat_variable = "KESTRELYN_CLI_HEARTBEAT_TIMEOUT_MS";
inline constexpr std::chrono::milliseconds default_heartbeat{30000};

// The limit a value of the variable gives: an optional "+" and decimal digits up to the largest
// u64 are milliseconds (0 included); anything else, or no value, is the default. Never fails.
std::chrono::milliseconds heartbeat_from(std::optional<std::string_view> value);

// Read from the environment at every call.
std::chrono::milliseconds heartbeat_timeout();

}  // namespace kestrelyn::cli::stream::client
