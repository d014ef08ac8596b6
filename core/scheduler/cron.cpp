/*
 * Parses seconds-first cron expressions into per-field bitsets and searches them for the next
 * admitted second. parse splits the text on blanks and expands a lone "@" shorthand. It then reads
 * each field against its row of the fields table, with its bounds, name list and whether "?" is
 * allowed, into a vector of admitted values. Those vectors are copied into the schedule's bitsets.
 * first_at_or_after walks calendar values from the start instant upward, from year down to second,
 * and returns the first one that every bitset admits.
 */
#include "core/scheduler/cron.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <span>
#include <vector>

#include <fmt/format.h>

namespace kestrelyn::scheduler {

namespace {

using Names = std::span<const std::string_view>;

// A name's index is added to the field's minimum, so "JUN" at index 5 reads as 1 + 5 = 6.
constexpr std::array<std::string_view, 12> month_names = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                                          "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};
// "SUN" reads as 1 and "SAT" as 7, the same numbering first_at_or_after gets from
// weekday::c_encoding() + 1.
constexpr std::array<std::string_view, 7> day_names = {"SUN", "MON", "TUE", "WED", "THU", "FRI", "SAT"};

struct Field {
  std::string_view name;
  int min;
  int max;
  Names names;          // names[i] stands for min + i
  bool question_mark;   // "?" allowed, meaning "*"
};

// The order matches the order of an expression's fields, because parse pairs parts[i] with
// fields[i]; the year row's bounds also give years_ its size.
constexpr std::array<Field, 7> fields = {{
    {"seconds", 0, 59, {}, false},
    {"minutes", 0, 59, {}, false},
    {"hours", 0, 23, {}, false},
    {"day of month", 1, 31, {}, true},
    {"month", 1, 12, month_names, false},
    {"day of week", 1, 7, day_names, true},
    {"year", CronSchedule::first_year, CronSchedule::last_year, {}, false},
}};

struct Shorthand {
  std::string_view name;
  std::string_view expansion;
};

// Every expansion has six fields, so parse appends the year "*" afterwards. "@weekly" fires at
// Sunday midnight because day of week 1 is Sunday here.
constexpr std::array<Shorthand, 7> shorthands = {{
    {"@yearly", "0 0 0 1 1 *"},
    {"@annually", "0 0 0 1 1 *"},
    {"@monthly", "0 0 0 1 * *"},
    {"@weekly", "0 0 0 * * 1"},
    {"@daily", "0 0 0 * * *"},
    {"@midnight", "0 0 0 * * *"},
    {"@hourly", "0 0 * * * *"},
}};

// The comparison ignores ASCII case. The unsigned char cast keeps toupper defined for bytes above
// 127, and differing lengths never match, so "JANUARY" is not "JAN".
bool same_letters(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::toupper(static_cast<unsigned char>(x)) == std::toupper(static_cast<unsigned char>(y));
         });
}

// Names are tried before numbers. from_chars must consume the whole text, so "5x" and "+5" are
// refused. In the month field "jan" gives 1, while "13" fails the range check.
std::expected<int, std::string> read_value(std::string_view text, const Field& field) {
  if (text.empty()) return std::unexpected(fmt::format("missing value in {} field", field.name));
  for (std::size_t i = 0; i < field.names.size(); ++i)
    if (same_letters(text, field.names[i])) return field.min + static_cast<int>(i);
  int value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc{} || end != text.data() + text.size())
    return std::unexpected(fmt::format("invalid value '{}' in {} field", text, field.name));
  if (value < field.min || value > field.max)
    return std::unexpected(
        fmt::format("value {} out of range {}-{} in {} field", value, field.min, field.max, field.name));
  return value;
}

// One comma-separated item: "*", "?", "v", "a-b", each optionally followed by "/step".
std::expected<void, std::string> read_item(std::string_view item, const Field& field, std::vector<bool>& admitted) {
  int step = 1;
  std::string_view base = item;
  bool stepped = false;
  if (auto slash = item.find('/'); slash != std::string_view::npos) {
    base = item.substr(0, slash);
    auto step_text = item.substr(slash + 1);
    auto [end, ec] = std::from_chars(step_text.data(), step_text.data() + step_text.size(), step);
    if (step_text.empty() || ec != std::errc{} || end != step_text.data() + step_text.size() || step < 1)
      return std::unexpected(fmt::format("invalid step '{}' in {} field", step_text, field.name));
    stepped = true;
  }
  int first = field.min;
  int last = field.max;
  // Outside the two day fields "?" does not match here; it falls through to read_value and is
  // reported as an invalid value.
  if (base == "*" || (base == "?" && field.question_mark)) {
    // the whole range
  } else if (auto dash = base.find('-'); dash != std::string_view::npos) {
    auto low = read_value(base.substr(0, dash), field);
    if (!low) return std::unexpected(low.error());
    auto high = read_value(base.substr(dash + 1), field);
    if (!high) return std::unexpected(high.error());
    if (*low > *high)
      return std::unexpected(fmt::format("range {}-{} runs backwards in {} field", *low, *high, field.name));
    first = *low;
    last = *high;
  } else {
    auto value = read_value(base, field);
    if (!value) return std::unexpected(value.error());
    first = *value;
    // "a/n" runs from a to the end of the field; a lone value admits only itself.
    last = stepped ? field.max : *value;
  }
  for (int v = first; v <= last; v += step) admitted[static_cast<std::size_t>(v - field.min)] = true;
  return {};
}

// Items are OR-ed into one vector, so "1,1-3" admits 1, 2 and 3 once each. An empty item anywhere
// is refused, including the trailing one in "1," and the middle one in "1,,2".
std::expected<std::vector<bool>, std::string> read_field(std::string_view text, const Field& field) {
  std::vector<bool> admitted(static_cast<std::size_t>(field.max - field.min + 1), false);
  std::size_t start = 0;
  while (true) {
    auto comma = text.find(',', start);
    auto item = text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    if (item.empty()) return std::unexpected(fmt::format("empty item in {} field", field.name));
    auto read = read_item(item, field, admitted);
    if (!read) return std::unexpected(read.error());
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return admitted;
}

// offset is the bit number of index 0. The day and month fields use 1, so bit d is day d and bit 0
// stays clear.
template <std::size_t N>
void copy_into(std::bitset<N>& bits, const std::vector<bool>& admitted, int offset) {
  for (std::size_t i = 0; i < admitted.size(); ++i)
    if (admitted[i]) bits.set(i + static_cast<std::size_t>(offset));
}

// Only spaces and tabs separate fields. Runs of them collapse and blanks at either end are
// dropped, so "  0  0 " yields two parts.
std::vector<std::string_view> split_fields(std::string_view text) {
  std::vector<std::string_view> parts;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    std::size_t begin = i;
    while (i < text.size() && text[i] != ' ' && text[i] != '\t') ++i;
    if (i > begin) parts.push_back(text.substr(begin, i - begin));
  }
  return parts;
}

}  // namespace

std::expected<CronSchedule, std::string> CronSchedule::parse(std::string_view expression) {
  auto parts = split_fields(expression);
  // A shorthand is recognised only when the whole expression is one token beginning with '@',
  // matched without regard to case ("@DAILY" works). "@daily 5" instead fails the field count
  // check.
  if (parts.size() == 1 && parts[0].starts_with('@')) {
    auto found = std::find_if(shorthands.begin(), shorthands.end(),
                              [&](const Shorthand& s) { return same_letters(s.name, parts[0]); });
    if (found == shorthands.end()) return std::unexpected(fmt::format("unknown shorthand '{}'", parts[0]));
    parts = split_fields(found->expansion);
  }
  if (parts.size() != 6 && parts.size() != 7)
    return std::unexpected(fmt::format("expected 6 or 7 fields (seconds first, year optional), found {}",
                                       parts.size()));
  if (parts.size() == 6) parts.push_back("*");

  // The copies below depend on the offsets chosen above. years_ uses offset 0 because its bit 0 is
  // first_year, and first_at_or_after tests y - first_year.
  CronSchedule schedule;
  std::array<std::vector<bool>, 7> admitted;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    auto read = read_field(parts[i], fields[i]);
    if (!read) return std::unexpected(read.error());
    admitted[i] = std::move(*read);
  }
  copy_into(schedule.seconds_, admitted[0], 0);
  copy_into(schedule.minutes_, admitted[1], 0);
  copy_into(schedule.hours_, admitted[2], 0);
  copy_into(schedule.days_, admitted[3], 1);
  copy_into(schedule.months_, admitted[4], 1);
  copy_into(schedule.weekdays_, admitted[5], 1);
  copy_into(schedule.years_, admitted[6], 0);
  return schedule;
}

std::optional<std::chrono::sys_seconds> CronSchedule::first_at_or_after(
    std::chrono::sys_time<std::chrono::nanoseconds> start) const {
  using namespace std::chrono;
  // Rounding up moves a start with a fraction to the next whole second and leaves a whole-second
  // start as is, so start itself can be the answer.
  auto whole = ceil<seconds>(start);
  auto start_day = floor<days>(whole);
  year_month_day date{start_day};
  hh_mm_ss<seconds> clock{whole - start_day};
  const int sy = static_cast<int>(date.year());
  const unsigned sm = static_cast<unsigned>(date.month());
  const unsigned sd = static_cast<unsigned>(date.day());
  const int sh = static_cast<int>(clock.hours().count());
  const int smin = static_cast<int>(clock.minutes().count());
  const int ss = static_cast<int>(clock.seconds().count());

  // Each inner loop resumes at start's own component only while every outer loop is still on
  // start's value; otherwise it begins at its lowest value. With start 10:59:30 and "0 * * * * *",
  // minute 59 finds no second from 30 on, so hour 11 is tried from minute 0, giving 11:00:00.
  for (int y = std::max(sy, first_year); y <= last_year; ++y) {
    if (!years_.test(static_cast<std::size_t>(y - first_year))) continue;
    const bool same_year = y == sy;
    for (unsigned m = same_year ? sm : 1; m <= 12; ++m) {
      if (!months_.test(m)) continue;
      const bool same_month = same_year && m == sm;
      // Days are bounded by the real month length, so day 31 never matches in 30-day months and 29
      // February only in leap years.
      const unsigned length = static_cast<unsigned>(
          year_month_day_last{year{y} / month{m} / last}.day());
      for (unsigned d = same_month ? sd : 1; d <= length; ++d) {
        if (!days_.test(d)) continue;
        sys_days day{year{y} / month{m} / std::chrono::day{d}};
        // The day of month and the day of week must both admit the date. c_encoding gives 0 for
        // Sunday, so adding 1 lands in the 1..7 bits.
        if (!weekdays_.test(weekday{day}.c_encoding() + 1)) continue;
        const bool same_day = same_month && d == sd;
        for (int h = same_day ? sh : 0; h < 24; ++h) {
          if (!hours_.test(static_cast<std::size_t>(h))) continue;
          const bool same_hour = same_day && h == sh;
          for (int mi = same_hour ? smin : 0; mi < 60; ++mi) {
            if (!minutes_.test(static_cast<std::size_t>(mi))) continue;
            const bool same_minute = same_hour && mi == smin;
            for (int s = same_minute ? ss : 0; s < 60; ++s) {
              if (!seconds_.test(static_cast<std::size_t>(s))) continue;
              return day + hours{h} + minutes{mi} + seconds{s};
            }
          }
        }
      }
    }
  }
  // Reached when no admitted second exists from start through the end of last_year.
  return std::nullopt;
}

}  // namespace kestrelyn::scheduler
