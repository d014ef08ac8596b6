/*
 * Turns the heartbeat environment variable into a silence limit in milliseconds, falling back to
 * the default for anything that is not plain decimal.
 */
#include "cli/stream/heartbeat.hpp"

#include <cstdint>
#include <cstdlib>
#include <limits>

namespace kestrelyn::cli::stream::client {

std::chrono::milliseconds heartbeat_from(std::optional<std::string_view> value) {
  if (!value) return default_heartbeat;
  std::string_view digits = *value;
  // One leading '+' is allowed; "+" alone is then empty and gives the default.
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty()) return default_heartbeat;
  std::uint64_t ms = 0;
  constexpr std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  for (char c : digits) {
    if (c < '0' || c > '9') return default_heartbeat;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Checked before multiplying, so a value above the u64 maximum gives the default instead of
    // wrapping.
    if (ms > (max - digit) / 10) return default_heartbeat;
    ms = ms * 10 + digit;
  }
  // A limit beyond what a duration can hold waits without end, as an unrepresentable deadline.
  constexpr auto longest = static_cast<std::uint64_t>(std::numeric_limits<std::chrono::milliseconds::rep>::max());
  // Values above the signed rep's maximum are clamped to it; the u64 maximum, for one, becomes the
  // rep maximum.
  return std::chrono::milliseconds(static_cast<std::chrono::milliseconds::rep>(ms > longest ? longest : ms));
}

std::chrono::milliseconds heartbeat_timeout() {
  const char* value = std::getenv(heartbeat_variable);
  if (!value) return heartbeat_from(std::nullopt);
  return heartbeat_from(std::string_view(value));
}

}  // namespace kestrelyn::cli::stream::client
