/*
 * Reads the daemon's tunable settings from environment variables. environment_variable fetches the
 * raw text, parse_unsigned_decimal turns it into a number, and saturating_millis turns it into a
 * clock duration. The idle timeout is strict and turns a bad value into a RunError. The shutdown
 * grace and server limits fall back to defaults. Each *_from_value function takes the raw values
 * directly, and its *_from_env partner only supplies them from the environment.
 */
#include "daemon/runtime/environment.hpp"

#include <cstdlib>
#include <limits>

#include <fmt/format.h>

#include "base/text/utf8.hpp"

namespace kestrelyn::runtime {

namespace {

constexpr std::string_view idle_timeout_variable = "KESTRELYN_DAEMON_IDLE_TIMEOUT_MS";
constexpr std::string_view shutdown_grace_variable = "KESTRELYN_DAEMON_SHUTDOWN_GRACE_MS";
constexpr std::string_view head_timeout_variable = "KESTRELYN_DAEMON_HEAD_TIMEOUT_MS";
constexpr std::string_view body_timeout_variable = "KESTRELYN_DAEMON_BODY_TIMEOUT_MS";
constexpr std::string_view max_connections_variable = "KESTRELYN_DAEMON_MAX_CONNECTIONS";

}  // namespace

std::string describe(NumberError error) {
  switch (error) {
    case NumberError::Empty: return "cannot parse integer from empty string";
    case NumberError::InvalidDigit: return "invalid digit found in string";
    case NumberError::TooLarge: return "number too large to fit in target type";
  }
  return "invalid number";
}

std::expected<std::uint64_t, NumberError> parse_unsigned_decimal(std::string_view text) {
  if (text.empty()) return std::unexpected(NumberError::Empty);
  // A lone "+" is reported as InvalidDigit, not Empty.
  if (text.front() == '+') {
    text.remove_prefix(1);
    if (text.empty()) return std::unexpected(NumberError::InvalidDigit);
  }
  std::uint64_t value = 0;
  constexpr auto max = std::numeric_limits<std::uint64_t>::max();
  for (char c : text) {
    if (c < '0' || c > '9') return std::unexpected(NumberError::InvalidDigit);
    auto digit = static_cast<std::uint64_t>(c - '0');
    // This checks that value * 10 + digit stays within max without computing it. For example,
    // value 1844674407370955161 with digit 6 exceeds (max - 6) / 10 = 1844674407370955160 and
    // fails. With digit 5 it passes and yields exactly max.
    if (value > (max - digit) / 10) return std::unexpected(NumberError::TooLarge);
    value = value * 10 + digit;
  }
  return value;
}

std::chrono::steady_clock::duration saturating_millis(std::uint64_t millis) {
  using Duration = std::chrono::steady_clock::duration;
  constexpr auto limit = std::chrono::duration_cast<std::chrono::milliseconds>(Duration::max());
  // Any count at or above the clock's whole-millisecond maximum becomes Duration::max. Below it,
  // the int64 cast and the conversion to clock ticks cannot overflow.
  if (millis >= static_cast<std::uint64_t>(limit.count())) return Duration::max();
  return std::chrono::milliseconds(static_cast<std::int64_t>(millis));
}

std::expected<std::chrono::steady_clock::duration, RunError> idle_timeout_from_value(
    std::optional<std::string_view> value) {
  using namespace std::chrono_literals;
  if (!value) return 300s;
  // Checked first because the parse error below quotes the value, so that message only ever holds
  // valid text.
  if (!base::text::is_valid_utf8(*value))
    return std::unexpected(RunError{fmt::format("{} must be valid unicode", idle_timeout_variable), {}});
  auto millis = parse_unsigned_decimal(*value);
  if (!millis)
    return std::unexpected(caused_by(
        fmt::format("invalid {} value: {}", idle_timeout_variable, *value), describe(millis.error())));
  // "0" is accepted and gives a zero timeout.
  return saturating_millis(*millis);
}

std::expected<std::chrono::steady_clock::duration, RunError> idle_timeout_from_env() {
  return idle_timeout_from_value(environment_variable(idle_timeout_variable));
}

std::chrono::steady_clock::duration shutdown_grace_from_value(std::optional<std::string_view> value) {
  using namespace std::chrono_literals;
  // Unset, invalid UTF-8 and unparsable values all give the same 5 s, with no error reported.
  if (!value || !base::text::is_valid_utf8(*value)) return 5s;
  auto millis = parse_unsigned_decimal(*value);
  if (!millis) return 5s;
  return saturating_millis(*millis);
}

std::chrono::steady_clock::duration shutdown_grace_from_env() {
  return shutdown_grace_from_value(environment_variable(shutdown_grace_variable));
}

}  // namespace kestrelyn::runtime

namespace kestrelyn::runtime {

ServerLimits server_limits_from_values(std::optional<std::string_view> head_timeout,
                                       std::optional<std::string_view> body_timeout,
                                       std::optional<std::string_view> max_connections) {
  ServerLimits limits;
  // No UTF-8 check is needed here, since any byte that is not a digit already fails the parse.
  const auto number = [](std::optional<std::string_view> value) -> std::optional<std::uint64_t> {
    if (!value) return std::nullopt;
    auto parsed = parse_unsigned_decimal(*value);
    if (!parsed) return std::nullopt;
    return *parsed;
  };
  if (auto millis = number(head_timeout)) limits.head_time = saturating_millis(*millis);
  if (auto millis = number(body_timeout)) limits.body_time = saturating_millis(*millis);
  // "+8" gives a cap of 8, while "0" leaves the default in place.
  if (auto cap = number(max_connections); cap && *cap > 0) limits.connections = *cap;
  return limits;
}

ServerLimits server_limits_from_env() {
  return server_limits_from_values(environment_variable(head_timeout_variable), environment_variable(body_timeout_variable),
                                   environment_variable(max_connections_variable));
}

std::optional<std::string_view> environment_variable(std::string_view name) {
  // The name is copied because a string_view need not end in a null. The returned view points into
  // the process environment, so it stays valid only while that variable is left unchanged.
  const char* value = std::getenv(std::string(name).c_str());
  if (value == nullptr) return std::nullopt;
  return std::string_view(value);
}

}  // namespace kestrelyn::runtime
