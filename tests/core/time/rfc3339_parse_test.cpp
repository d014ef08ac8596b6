/*
 * Checks that the RFC 3339 parser turns text into whole seconds and nanoseconds since the Unix
 * epoch, and that it refuses malformed input with a non-empty error. The accepted cases cover
 * lower-case or space separators, fractions, numeric offsets, a leap second, a leap day and an
 * instant before 1970.
 */
#include <gtest/gtest.h>

#include "core/time/rfc3339.hpp"

namespace kestrelyn::time {
namespace {

TEST(Rfc3339Parse, ReadsInstantsWithEveryOffsetForm) {
  struct Case {
    const char* text;
    Rfc3339Instant instant;
  };
  // The offset is subtracted to reach UTC, so 08:38:09+01:30 is 07:08:09Z. Digits past the ninth
  // are dropped, not rounded. The leap second 23:59:60 reads as 23:59:59. Before the epoch the
  // seconds go negative while the nanoseconds stay positive: 23:59:59.25 is -1 s plus 250000000
  // ns.
  const Case cases[] = {
      {"1970-01-01T00:00:00Z", {0, 0}},
      {"2024-03-05T07:08:09Z", {1709622489, 0}},
      {"2024-03-05t07:08:09z", {1709622489, 0}},
      {"2024-03-05 07:08:09Z", {1709622489, 0}},
      {"2024-03-05T07:08:09.5Z", {1709622489, 500000000}},
      {"2024-03-05T07:08:09.123456789Z", {1709622489, 123456789}},
      {"2024-03-05T07:08:09.1234567891Z", {1709622489, 123456789}},
      {"2024-03-05T08:38:09+01:30", {1709622489, 0}},
      {"2024-03-05T05:08:09-02:00", {1709622489, 0}},
      {"2016-12-31T23:59:60Z", {1483228799, 0}},
      {"2024-02-29T00:00:00Z", {1709164800, 0}},
      {"1969-12-31T23:59:59.25Z", {-1, 250000000}},
  };
  for (const auto& c : cases) {
    auto parsed = parse_rfc3339(c.text);
    ASSERT_TRUE(parsed.has_value()) << c.text << ": " << parsed.error();
    EXPECT_EQ(*parsed, c.instant) << c.text;
  }
}

TEST(Rfc3339Parse, RefusesAnythingElse) {
  // Refused cases include a missing time or offset, out-of-range fields, 29 February in a non-leap
  // year, an empty fraction, an offset without a colon, an offset of 24:00, text around the
  // instant, and bare numbers.
  for (const char* text : {"", "2024", "2024-03-05", "2024-03-05T07:08:09", "2024-03-05T07:08Z",
                           "2024-13-05T07:08:09Z", "2023-02-29T00:00:00Z", "2024-03-05T24:00:00Z",
                           "2024-03-05T07:60:09Z", "2024-03-05T07:08:61Z", "2024-03-05T07:08:09.Z",
                           "2024-03-05T07:08:09+0100", "2024-03-05T07:08:09Z ", "x2024-03-05T07:08:09Z",
                           "2024-03-05T07:08:09+24:00", "1709622489", "10m"}) {
    auto parsed = parse_rfc3339(text);
    ASSERT_FALSE(parsed.has_value()) << text;
    EXPECT_FALSE(parsed.error().empty()) << text;
  }
  // Every cut of a valid text is either another valid text or refused, never a crash.
  std::string full = "2024-03-05T07:08:09.123+01:30";
  // Every proper prefix of this text lacks its offset, so each one must be refused.
  for (std::size_t n = 0; n < full.size(); ++n) {
    auto parsed = parse_rfc3339(std::string_view(full).substr(0, n));
    EXPECT_FALSE(parsed.has_value()) << full.substr(0, n);
  }
}

}  // namespace
}  // namespace kestrelyn::time
