#pragma once
// The daemon's settings from its environment.

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "daemon/runtime/run_error.hpp"
#include "daemon/runtime/server_limits.hpp"

namespace kestrelyn::runtime {

// The value of environment variable NAME; absent when unset.
std::optional<std::string_view> environment_variable(std::string_view name);

enum class NumberError { Empty, InvalidDigit, TooLarge };

std::string describe(NumberError error);

// An unsigned 64-bit decimal: an optional leading "+", then digits only; no white space.
std::expected<std::uint64_t, NumberError> parse_unsigned_decimal(std::string_view text);

// Milliseconds as a clock duration; values beyond what the clock can hold saturate.
std::chrono::steady_clock::duration saturating_millis(std::uint64_t millis);

// KESTRELYN_DAEMON_IDLE_TIMEOUT_MS: 300 s when unset; a bad value stops the start.
std::expected<std::chrono::steady_clock::duration, RunError> idle_timeout_from_value(
    std::optional<std::string_view> value);
std::expected<std::chrono::steady_clock::duration, RunError> idle_timeout_from_env();

// KESTRELYN_DAEMON_SHUTDOWN_GRACE_MS: how long shutdown waits for work still running; 5 s when
// unset or unreadable.
std::chrono::steady_clock::duration shutdown_grace_from_value(std::optional<std::string_view> value);
std::chrono::steady_clock::duration shutdown_grace_from_env();

// KESTRELYN_DAEMON_HEAD_TIMEOUT_MS, KESTRELYN_DAEMON_BODY_TIMEOUT_MS and
// KESTRELYN_DAEMON_MAX_CONNECTIONS: the HTTP server's time limits and connection cap, each at
// its default (server_limits.hpp) when unset or unreadable; a cap of 0 counts as unreadable.
ServerLimits server_limits_from_values(std::optional<std::string_view> head_timeout,
                                       std::optional<std::string_view> body_timeout,
                                       std::optional<std::string_view> max_connections);
ServerLimits server_limits_from_env();

}  // namespace kestrelyn::runtime
