/*
 * Turns the silence windows stored on an alert rule into minute-of-day ranges and weekday sets,
 * and decides whether a local time falls in any of them. Start and end arrive as plain minutes or
 * "HH:MM" text, days as numbers or English names; each accessor checks one part and fails with a
 * validation error naming the field. validate_silence_windows reports the first bad part, while
 * is_silenced skips any window that does not normalize.
 */
#include "core/alerts/silence.hpp"

#include <ctime>
#include <limits>
#include <string>
#include <utility>

#include <fmt/format.h>

namespace kestrelyn::alerts {

namespace {

// Minutes of a day run from 0 to 1439; 1440 and above are refused.
constexpr unsigned kMinutesPerDay = 1440;

// An unsigned 32-bit decimal as users type it: an optional "+", then digits only. The error is
// the text integer readers give for that fault.
std::expected<unsigned, std::string> read_u32(std::string_view text) {
  if (text.empty()) return std::unexpected("cannot parse integer from empty string");
  std::string_view digits = text;
  if (digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return std::unexpected("invalid digit found in string");
  // Every character is checked before any value is built, so "99999999999x" reports the bad digit
  // rather than the size. The 64-bit accumulator cannot overflow: it is checked after each digit,
  // so at most 4294967295 * 10 + 9 is reached.
  std::uint64_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::unexpected("invalid digit found in string");
  }
  for (char c : digits) {
    value = value * 10 + static_cast<unsigned>(c - '0');
    if (value > std::numeric_limits<std::uint32_t>::max()) {
      return std::unexpected("number too large to fit in target type");
    }
  }
  return static_cast<unsigned>(value);
}

std::expected<unsigned, AlertError> minutes_in_day(std::int64_t minutes, std::string_view label) {
  if (minutes < 0 || minutes >= kMinutesPerDay) {
    return std::unexpected(AlertError::validation(fmt::format("{} must be between 0 and 1439 minutes", label)));
  }
  return static_cast<unsigned>(minutes);
}

// Sunday is 0, the same numbering as std::tm's tm_wday and std::chrono::weekday::c_encoding, which
// is_silenced compares against.
constexpr std::pair<std::string_view, unsigned> kDayNames[] = {
    {"mon", 1}, {"monday", 1},
    {"tue", 2}, {"tues", 2}, {"tuesday", 2},
    {"wed", 3}, {"wednesday", 3},
    {"thu", 4}, {"thur", 4}, {"thurs", 4}, {"thursday", 4},
    {"fri", 5}, {"friday", 5},
    {"sat", 6}, {"saturday", 6},
    {"sun", 0}, {"sunday", 0},
};

std::expected<unsigned, AlertError> day_of(const ipc::SilenceDaySpec& spec) {
  if (const auto* number = std::get_if<std::uint8_t>(&spec.value)) {
    if (*number > 7) {
      return std::unexpected(
          AlertError::validation(fmt::format("Unsupported silence window weekday number: {}", *number)));
    }
    // Both 0 and 7 mean Sunday.
    return *number == 7 ? 0u : static_cast<unsigned>(*number);
  }
  const auto& raw = std::get<std::string>(spec.value);
  auto begin = raw.find_first_not_of(" \t\n\r\f\v");
  auto end = raw.find_last_not_of(" \t\n\r\f\v");
  // Only ASCII whitespace is trimmed and only ASCII letters are lowered, so " Mon " matches, but
  // an all-blank string becomes empty and is refused.
  std::string name = begin == std::string::npos ? std::string() : raw.substr(begin, end - begin + 1);
  for (auto& c : name) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  for (const auto& [known, day] : kDayNames) {
    if (known == name) return day;
  }
  return std::unexpected(AlertError::validation("Unsupported silence window weekday: " + name));
}

}  // namespace

// Floors to whole seconds and reads the process's local time zone; for example 13:45 local gives
// minute 825.
LocalDateTime local_date_time(ipc::UtcTime instant) {
  auto seconds = std::chrono::floor<std::chrono::seconds>(instant).time_since_epoch().count();
  auto as_time_t = static_cast<std::time_t>(seconds);
  std::tm local{};
  localtime_r(&as_time_t, &local);
  return {std::chrono::weekday(static_cast<unsigned>(local.tm_wday)),
          static_cast<unsigned>(local.tm_hour * 60 + local.tm_min)};
}

std::expected<unsigned, AlertError> silence_time_to_minutes(const ipc::SilenceTimeSpec& spec, std::string_view label) {
  if (const auto* minutes = std::get_if<std::int64_t>(&spec.value)) return minutes_in_day(*minutes, label);
  std::string_view text = std::get<std::string>(spec.value);
  auto colon = text.find(':');
  // The hour is read before the colon is checked, so "ab" reports an invalid hour rather than the
  // HH:MM shape; without a colon, substr takes the whole text.
  auto hour = read_u32(text.substr(0, colon));
  if (!hour) return std::unexpected(AlertError::validation(fmt::format("{} hour is invalid: {}", label, hour.error())));
  auto shape_error = [&] { return AlertError::validation(fmt::format("{} must be HH:MM", label)); };
  if (colon == std::string_view::npos) return std::unexpected(shape_error());
  auto rest = text.substr(colon + 1);
  auto second_colon = rest.find(':');
  auto minute = read_u32(rest.substr(0, second_colon));
  if (!minute) {
    return std::unexpected(AlertError::validation(fmt::format("{} minute is invalid: {}", label, minute.error())));
  }
  // A second colon, an hour above 23 or a minute above 59 is a shape error: "12:30:00" and "24:00"
  // are refused, while "9:5" passes as 545.
  if (second_colon != std::string_view::npos || *hour > 23 || *minute > 59) return std::unexpected(shape_error());
  return *hour * 60 + *minute;
}

std::expected<unsigned, AlertError> silence_window_start(const ipc::SilenceWindow& window) {
  // startMinutes wins over start when both are set; the same holds for the end.
  if (window.start_minutes) return minutes_in_day(*window.start_minutes, "silence window startMinutes");
  if (window.start) return silence_time_to_minutes(*window.start, "silence window start");
  return std::unexpected(AlertError::validation("Silence window is missing start or startMinutes"));
}

std::expected<unsigned, AlertError> silence_window_end(const ipc::SilenceWindow& window) {
  if (window.end_minutes) return minutes_in_day(*window.end_minutes, "silence window endMinutes");
  if (window.end) return silence_time_to_minutes(*window.end, "silence window end");
  return std::unexpected(AlertError::validation("Silence window is missing end or endMinutes"));
}

std::expected<std::optional<Weekdays>, AlertError> silence_window_days(const ipc::SilenceWindow& window) {
  // No day lists means no day filter, so the window applies every day; otherwise both lists are
  // merged into one set.
  if (window.weekdays.empty() && window.days.empty()) return std::optional<Weekdays>{};
  Weekdays days;
  for (const auto* list : {&window.weekdays, &window.days}) {
    for (const auto& spec : *list) {
      auto day = day_of(spec);
      if (!day) return std::unexpected(day.error());
      days.insert(*day);
    }
  }
  return std::optional<Weekdays>{std::move(days)};
}

// Discards the error text; callers that need it use the three accessors.
std::optional<NormalizedSilenceWindow> normalize_silence_window(const ipc::SilenceWindow& window) {
  auto start = silence_window_start(window);
  if (!start) return std::nullopt;
  auto end = silence_window_end(window);
  if (!end) return std::nullopt;
  auto days = silence_window_days(window);
  if (!days) return std::nullopt;
  return NormalizedSilenceWindow{*start, *end, std::move(*days)};
}

std::expected<void, AlertError> validate_silence_windows(const std::vector<ipc::SilenceWindow>& windows) {
  for (const auto& window : windows) {
    if (auto start = silence_window_start(window); !start) return std::unexpected(start.error());
    if (auto end = silence_window_end(window); !end) return std::unexpected(end.error());
    if (auto days = silence_window_days(window); !days) return std::unexpected(days.error());
  }
  return {};
}

bool is_silenced(const ipc::AlertRuleRecord& rule, LocalDateTime now) {
  const unsigned today = now.weekday.c_encoding();
  // For Sunday (0), yesterday is (0 + 6) % 7 = 6, Saturday.
  const unsigned yesterday = (today + 6) % 7;
  const unsigned minute = now.minute_of_day;
  for (const auto& raw : rule.silence_windows) {
    auto window = normalize_silence_window(raw);
    if (!window) continue;
    auto on = [&](unsigned day) { return !window->days || window->days->contains(day); };
    const auto start = window->start_minute;
    const auto end = window->end_minute;
    bool covered = false;
    // Equal start and end silence the whole of each listed day.
    if (start == end) {
      covered = on(today);
    } else if (start < end) {
      covered = start <= minute && minute < end && on(today);
    } else {
      // A window past midnight belongs to the day it starts: 1320 to 360 with only Monday listed
      // covers Monday 23:00 and Tuesday 02:00, but not Monday 02:00.
      covered = (on(today) && minute >= start) || (on(yesterday) && minute < end);
    }
    if (covered) return true;
  }
  return false;
}

}  // namespace kestrelyn::alerts
