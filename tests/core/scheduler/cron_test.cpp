// The cron reader: which seconds an expression admits, and how it refuses what it cannot read.

#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "core/scheduler/cron.hpp"
#include "ipc-types/codec/utc_time.hpp"
#include "tests/support/utc_time.hpp"

namespace {

using kestrelyn::scheduler::CronSchedule;

using kestrelyn::test::utc_at;

// Fields are seconds first with an optional year, as the refusal messages below state.
struct NextCase {
  std::string expression;
  std::string start;
  std::optional<std::string> first;  // none: the schedule admits no second from there on
};

TEST(CronSchedule, FindsTheFirstAdmittedSecondAtOrAfterTheStart) {
  // Day of month and day of week must both hold. With 1 as Sunday, 6 is Friday, so the first
  // Friday the 13th of 2025 is in June. February 30 never occurs, and from mid-2099 the next
  // January 1 lies past the year range 1970-2099, so both give none.
  const NextCase cases[] = {
      {"0 0 12 * * *", "2025-03-01T12:00:00Z", "2025-03-01T12:00:00Z"},
      {"0 0 12 * * *", "2025-03-01T12:00:01Z", "2025-03-02T12:00:00Z"},
      {"0 0 12 * * *", "2025-03-01T11:59:59.500Z", "2025-03-01T12:00:00Z"},
      {"*/3 * * * * *", "2025-03-01T10:00:01Z", "2025-03-01T10:00:03Z"},
      {"*/3 * * * * *", "2025-03-01T10:00:58Z", "2025-03-01T10:01:00Z"},
      {"10-20/5 * * * * *", "2025-03-01T10:00:16Z", "2025-03-01T10:00:20Z"},
      {"7/20 * * * * *", "2025-03-01T10:00:28Z", "2025-03-01T10:00:47Z"},
      {"0 0 0 13 * 6", "2025-01-01T00:00:00Z", "2025-06-13T00:00:00Z"},  // Friday the 13th
      {"0 0 0 * * 1", "2025-03-01T00:00:00Z", "2025-03-02T00:00:00Z"},   // 1 is Sunday
      {"0 30 9 * JAN-mar MON-FRI", "2025-03-29T10:00:00Z", "2025-03-31T09:30:00Z"},
      {"0 0 0 29 2 ?", "2025-03-01T00:00:00Z", "2028-02-29T00:00:00Z"},
      {"0 0 0 30 2 *", "2025-01-01T00:00:00Z", std::nullopt},
      {"0 0 0 1 1 * 2030", "2025-06-01T00:00:00Z", "2030-01-01T00:00:00Z"},
      {"0 0 0 1 1 * 2030", "2030-01-01T00:00:01Z", std::nullopt},
      {"59 59 23 31 12 *", "2025-12-31T23:59:59Z", "2025-12-31T23:59:59Z"},
      {"0,30 15 8 1,15 4,10 *", "2025-04-15T08:15:31Z", "2025-10-01T08:15:00Z"},
      {"@daily", "2025-03-01T10:00:00Z", "2025-03-02T00:00:00Z"},
      {"@hourly", "2025-03-01T10:00:00Z", "2025-03-01T10:00:00Z"},
      {"@weekly", "2025-03-03T00:00:00Z", "2025-03-09T00:00:00Z"},
      {"@Yearly", "2025-03-01T00:00:00Z", "2026-01-01T00:00:00Z"},
      {"0 0 0 1 1 *", "2099-06-01T00:00:00Z", std::nullopt},
  };
  // Every expression here must parse; a parse failure prints its message.
  for (const auto& c : cases) {
    auto schedule = CronSchedule::parse(c.expression);
    ASSERT_TRUE(schedule) << c.expression << ": " << schedule.error();
    auto first = schedule->first_at_or_after(utc_at(c.start));
    if (!c.first) {
      EXPECT_FALSE(first) << c.expression << " from " << c.start;
      continue;
    }
    ASSERT_TRUE(first) << c.expression << " from " << c.start;
    // Times are compared as formatted text, so a mismatch prints readable times.
    EXPECT_EQ(kestrelyn::ipc::format_utc_time(*first), *c.first) << c.expression << " from " << c.start;
  }
}

// The field count is checked first, and an empty expression counts as 0 fields. Out-of-range
// messages name the field and its bounds. "?" is refused in seconds, though the day of week field
// accepts it in "0 0 0 29 2 ?".
TEST(CronSchedule, RefusesWhatItCannotReadWithAMessage) {
  const std::pair<std::string, std::string> cases[] = {
      {"* * * * *", "expected 6 or 7 fields (seconds first, year optional), found 5"},
      {"* * * * * * * *", "expected 6 or 7 fields (seconds first, year optional), found 8"},
      {"", "expected 6 or 7 fields (seconds first, year optional), found 0"},
      {"60 * * * * *", "value 60 out of range 0-59 in seconds field"},
      {"* * 24 * * *", "value 24 out of range 0-23 in hours field"},
      {"* * * 0 * *", "value 0 out of range 1-31 in day of month field"},
      {"* * * * 13 *", "value 13 out of range 1-12 in month field"},
      {"* * * * * 0", "value 0 out of range 1-7 in day of week field"},
      {"* * * * * * 1969", "value 1969 out of range 1970-2099 in year field"},
      {"*/0 * * * * *", "invalid step '0' in seconds field"},
      {"*/ * * * * *", "invalid step '' in seconds field"},
      {"5-1 * * * * *", "range 5-1 runs backwards in seconds field"},
      {"a * * * * *", "invalid value 'a' in seconds field"},
      {"1,,2 * * * * *", "empty item in seconds field"},
      {"? * * * * *", "invalid value '?' in seconds field"},
      {"* * * * FOO *", "invalid value 'FOO' in month field"},
      {"@sometimes", "unknown shorthand '@sometimes'"},
  };
  // Refusal must come with exactly the listed message.
  for (const auto& [expression, message] : cases) {
    auto schedule = CronSchedule::parse(expression);
    ASSERT_FALSE(schedule) << expression;
    EXPECT_EQ(schedule.error(), message) << expression;
  }
}

}  // namespace
