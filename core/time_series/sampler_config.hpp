#pragma once
// The sampler's settings, read from the environment once at start-up, and the back-off that
// keeps a failing host out of the next passes.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace kestrelyn::time_series {

inline constexpr std::string_view kDisableSamplingVariable = "KESTRELYN_DAEMON_DISABLE_SAMPLING";
inline constexpr std::string_view kSampleIntervalVariable = "KESTRELYN_DAEMON_SAMPLE_INTERVAL_SECONDS";

struct TimeSeriesSamplerConfig {
  std::chrono::seconds interval{5};
  // Bounds each of the three steps of one host: resolving it, collecting, inserting.
  std::chrono::seconds step_timeout{5};
  // How long the shutdown waits for the sampler.
  std::chrono::seconds shutdown_grace{5};
  bool disabled{false};

  friend bool operator==(const TimeSeriesSamplerConfig&, const TimeSeriesSamplerConfig&) = default;
};

enum class TimeSeriesSamplerConfigErrorKind { NotUnicode, InvalidValue };

struct TimeSeriesSamplerConfigError {
  TimeSeriesSamplerConfigErrorKind kind{TimeSeriesSamplerConfigErrorKind::InvalidValue};
  std::string variable;
  std::string value;  // InvalidValue: exactly as found

  friend bool operator==(const TimeSeriesSamplerConfigError&, const TimeSeriesSamplerConfigError&) = default;
};

// "{} must be valid unicode", "invalid {} value '{}', expected a positive integer number of
// seconds".
std::string describe(const TimeSeriesSamplerConfigError& error);

// The variable's value, nothing when it is unset.
using EnvironmentReader = std::function<std::optional<std::string>(std::string_view name)>;

std::optional<std::string> process_environment(std::string_view name);

// Sampling is off when the disabling variable is exactly "1" (the interval is not read then);
// the interval is whole seconds, at least one, 5 when unset.
std::expected<TimeSeriesSamplerConfig, TimeSeriesSamplerConfigError> sampler_config_from_env(
    const EnvironmentReader& read = process_environment);

// An unsigned decimal with an optional leading "+", digits only, no overflow, not zero.
std::expected<std::chrono::seconds, TimeSeriesSamplerConfigError> parse_positive_seconds(std::string_view variable,
                                                                                       std::string_view value);

struct HostBackoff {
  std::chrono::steady_clock::time_point next_attempt;
  std::uint32_t consecutive_failures{};
};

using BackoffTable = std::map<std::string, HostBackoff, std::less<>>;

// Notes one more failure of the host and gives how long it is left out: 60 s after the first
// failure in a row, doubling up to 900 s.
std::chrono::seconds record_failure(BackoffTable& table, std::string_view host_id,
                                    std::chrono::steady_clock::time_point now);

}  // namespace kestrelyn::time_series
