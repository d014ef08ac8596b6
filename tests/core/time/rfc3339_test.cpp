/*
 * Checks that a system-clock time point is written in UTC with a +00:00 offset. The fraction gets
 * three, six or nine digits, the fewest groups that hold the sub-second part exactly, and none
 * when that part is zero.
 */
#include "core/time/rfc3339.hpp"

#include <gtest/gtest.h>

TEST(Rfc3339, WritesUtcWithTheFractionTheInstantNeeds) {
  using namespace std::chrono;
  auto base = sys_days{2024y / March / 5} + 7h + 8min + 9s;
  struct Case {
    system_clock::duration fraction;
    const char* text;
  } cases[] = {
      {0ns, "2024-03-05T07:08:09+00:00"},
      {120ms, "2024-03-05T07:08:09.120+00:00"},
      {123456us, "2024-03-05T07:08:09.123456+00:00"},
      {123456789ns, "2024-03-05T07:08:09.123456789+00:00"},
      {1ns, "2024-03-05T07:08:09.000000001+00:00"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(kestrelyn::time::rfc3339_utc(system_clock::time_point(base.time_since_epoch() + c.fraction)), c.text);
}
