/*
 * Reads the sampler's settings through an environment reader and keeps the per-host back-off.
 * sampler_config_from_env checks the disabling variable first and returns early when it is set, so
 * the interval is then neither read nor validated. Otherwise a set interval must be valid UTF-8
 * before parse_positive_seconds sees it. record_failure reads the host's current run of failures
 * from the table, derives the delay from it, and writes back the next attempt time with the run
 * one longer.
 */
#include "core/time_series/sampler_config.hpp"

#include <cstdlib>
#include <limits>

#include <fmt/format.h>

#include "base/text/utf8.hpp"

namespace kestrelyn::time_series {

namespace {

using Kind = TimeSeriesSamplerConfigErrorKind;

constexpr std::int64_t kFirstBackoffSeconds = 60;
constexpr std::int64_t kLongestBackoffSeconds = 900;

}  // namespace

std::string describe(const TimeSeriesSamplerConfigError& error) {
  // The value is left out of this message because it is not valid text.
  if (error.kind == Kind::NotUnicode) return fmt::format("{} must be valid unicode", error.variable);
  return fmt::format("invalid {} value '{}', expected a positive integer number of seconds", error.variable,
                     error.value);
}

std::optional<std::string> process_environment(std::string_view name) {
  // getenv needs a null-terminated string, and a string_view need not end in one, so the name is
  // copied first.
  const char* value = std::getenv(std::string(name).c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

std::expected<std::chrono::seconds, TimeSeriesSamplerConfigError> parse_positive_seconds(std::string_view variable,
                                                                                       std::string_view value) {
  auto invalid = [&] {
    return std::unexpected(TimeSeriesSamplerConfigError{Kind::InvalidValue, std::string(variable), std::string(value)});
  };
  std::string_view digits = value;
  // Only one "+" is dropped: "+" alone leaves nothing and is rejected, and "++5" fails on its
  // second "+".
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return invalid();
  std::uint64_t seconds = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return invalid();
    // Anything past 2^64 − 1 is rejected rather than wrapped round to a small number.
    if (__builtin_mul_overflow(seconds, std::uint64_t{10}, &seconds)) return invalid();
    if (__builtin_add_overflow(seconds, static_cast<std::uint64_t>(c - '0'), &seconds)) return invalid();
  }
  // "0", "000" and "+0" all end here.
  if (seconds == 0) return invalid();
  // Kept within what a duration of seconds holds; no interval that long is ever reached.
  constexpr auto most = static_cast<std::uint64_t>(std::numeric_limits<std::chrono::seconds::rep>::max());
  return std::chrono::seconds(static_cast<std::chrono::seconds::rep>(std::min(seconds, most)));
}

std::expected<TimeSeriesSamplerConfig, TimeSeriesSamplerConfigError> sampler_config_from_env(
    const EnvironmentReader& read) {
  TimeSeriesSamplerConfig config;
  if (auto disable = read(kDisableSamplingVariable)) {
    if (base::text::utf8_error(*disable)) {
      return std::unexpected(TimeSeriesSamplerConfigError{Kind::NotUnicode, std::string(kDisableSamplingVariable), {}});
    }
    // Only exactly "1" disables sampling; "true", "0" or "1 " leave it on and go on to the
    // interval.
    if (*disable == "1") {
      config.disabled = true;
      return config;
    }
  }
  auto interval = read(kSampleIntervalVariable);
  // An unset interval keeps the default of 5 seconds.
  if (!interval) return config;
  if (base::text::utf8_error(*interval)) {
    return std::unexpected(TimeSeriesSamplerConfigError{Kind::NotUnicode, std::string(kSampleIntervalVariable), {}});
  }
  auto seconds = parse_positive_seconds(kSampleIntervalVariable, *interval);
  if (!seconds) return std::unexpected(seconds.error());
  config.interval = *seconds;
  return config;
}

std::chrono::seconds record_failure(BackoffTable& table, std::string_view host_id,
                                    std::chrono::steady_clock::time_point now) {
  std::uint32_t failures = 0;
  // A host with no entry counts as having no failures yet.
  if (auto found = table.find(host_id); found != table.end()) failures = found->second.consecutive_failures;
  // 60 × 2^failures, reaching the ceiling long before the shift could overflow.
  std::int64_t delay = kLongestBackoffSeconds;
  // Failures 0, 1, 2 and 3 give 60, 120, 240 and 480 s; 4 gives 960, capped to 900; from 5 on the
  // 900 set above stands.
  if (failures < 5) delay = std::min(kFirstBackoffSeconds << failures, kLongestBackoffSeconds);
  auto entry = HostBackoff{now + std::chrono::seconds(delay),
                           failures == std::numeric_limits<std::uint32_t>::max() ? failures : failures + 1};
  table.insert_or_assign(std::string(host_id), entry);
  return std::chrono::seconds(delay);
}

}  // namespace kestrelyn::time_series
