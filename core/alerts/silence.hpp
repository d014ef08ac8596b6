#pragma once
// Silence windows: daily periods of local wall-clock time, optionally on some weekdays only,
// during which a rule does not fire. Saving a rule checks its windows; the alert paths ask
// whether one of them covers the present moment, skipping windows that do not read.

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <set>
#include <string_view>
#include <vector>

#include "core/alerts/error.hpp"
#include "ipc-types/alerts/alert_rule.hpp"
#include "ipc-types/alerts/silence_window.hpp"
#include "ipc-types/codec/utc_time.hpp"

namespace kestrelyn::alerts {

// A moment as the machine's wall clock shows it: what silence windows are written in.
struct LocalDateTime {
  std::chrono::weekday weekday{std::chrono::Sunday};
  unsigned minute_of_day{};  // hour × 60 + minute; seconds do not count

  friend bool operator==(const LocalDateTime&, const LocalDateTime&) = default;
};

// The system time zone's wall clock at `instant`, with the UTC offset in force then.
LocalDateTime local_date_time(ipc::UtcTime instant);

using Weekdays = std::set<unsigned>;  // c_encoding: 0 Sunday … 6 Saturday

struct NormalizedSilenceWindow {
  unsigned start_minute{};           // inclusive
  unsigned end_minute{};             // exclusive
  std::optional<Weekdays> days;      // none: every day; never empty when present

  friend bool operator==(const NormalizedSilenceWindow&, const NormalizedSilenceWindow&) = default;
};

// Minutes of the day (0 … 1439) of a time written "HH:MM" or as minutes; `label` names it in
// the error ("silence window start").
std::expected<unsigned, AlertError> silence_time_to_minutes(const ipc::SilenceTimeSpec& spec, std::string_view label);
std::expected<unsigned, AlertError> silence_window_start(const ipc::SilenceWindow& window);
std::expected<unsigned, AlertError> silence_window_end(const ipc::SilenceWindow& window);
// "weekdays" and "days" together; none when both are empty.
std::expected<std::optional<Weekdays>, AlertError> silence_window_days(const ipc::SilenceWindow& window);

// Nothing when any part of the window does not read.
std::optional<NormalizedSilenceWindow> normalize_silence_window(const ipc::SilenceWindow& window);

// The first fault of the first window that has one, start before end before days.
std::expected<void, AlertError> validate_silence_windows(const std::vector<ipc::SilenceWindow>& windows);

// Whether one of the rule's readable windows covers `now`. A window whose end comes before its
// start runs past midnight; the part after midnight belongs to the day it started on.
bool is_silenced(const ipc::AlertRuleRecord& rule, LocalDateTime now);

}  // namespace kestrelyn::alerts
