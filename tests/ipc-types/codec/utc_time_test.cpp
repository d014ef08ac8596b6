/*
 * Checks which RFC 3339 forms parse_utc_time accepts or refuses, then sends UtcTime values through
 * the codec and checks their error messages and schema.
 */
#include "ipc-types/codec/utc_time.hpp"

#include <gtest/gtest.h>

#include "ipc-types/codec/codec.hpp"

namespace ipc = kestrelyn::ipc;
using namespace std::chrono;
using namespace std::chrono_literals;

namespace {
// One fixed instant at 12:00 UTC serves as the expected value for the accepted cases.
const ipc::UtcTime noon = sys_days{March / 14 / 2025} + 12h;
}

TEST(UtcTime, ReadsRfc3339) {
  const struct {
    const char* text;
    std::optional<ipc::UtcTime> time;
  } cases[] = {
      {"2025-03-14T12:00:00Z", noon},
      {"2025-03-14t12:00:00z", noon},
      {"2025-03-14T12:00:00.25Z", noon + 250ms},
      {"2025-03-14T12:00:00.000000001Z", noon + 1ns},
      {"2025-03-14T14:30:00+02:30", noon},
      {"2025-03-14T07:00:00-05:00", noon},
      {"2025-03-14T12:00:00", std::nullopt},
      {"2025-03-14 12:00:00Z", std::nullopt},
      {"2025-02-30T12:00:00Z", std::nullopt},
      {"2025-03-14T24:00:00Z", std::nullopt},
      {"2025-03-14T12:00:00.Z", std::nullopt},
      {"2025-03-14T12:00:00.1234567891Z", std::nullopt},
      {"2025-03-14T12:00:00Z ", std::nullopt},
      {"2025-03-14T12:00:00+0200", std::nullopt},
      {"", std::nullopt},
  };
  // The offset is subtracted to reach UTC, so 14:30 at +02:30 and 07:00 at -05:00 both equal noon.
  // Lower-case t and z are accepted. A missing offset, a space separator, an impossible day, hour
  // 24, an empty fraction, more than nine fractional digits, trailing text and an offset without a
  // colon are refused.
  for (const auto& c : cases) {
    EXPECT_EQ(ipc::parse_utc_time(c.text), c.time) << c.text;
  }
}

TEST(UtcTime, RoundTripsThroughTheCodec) {
  // The values include nanosecond precision and a time before the epoch, which is written as the
  // last second before it. Errors tell a wrong JSON type apart from an unreadable string, and an
  // optional time becomes a nullable string with format date-time.
  for (const ipc::UtcTime time : {noon, noon + 1ms, noon + 10us, noon + 7ns, ipc::UtcTime{} - 1s}) {
    const auto written = ipc::to_tree(time);
    EXPECT_EQ(ipc::from_tree<ipc::UtcTime>(written), time) << written;
  }
  EXPECT_EQ(ipc::to_compact(ipc::UtcTime{} - 1s), R"("1969-12-31T23:59:59Z")");
  EXPECT_EQ(ipc::from_tree<ipc::UtcTime>(ipc::Json(5)).error(),
            "invalid type: integer `5`, expected an RFC 3339 date-time");
  EXPECT_EQ(ipc::from_tree<ipc::UtcTime>(ipc::Json("yesterday")).error(),
            "invalid value: string \"yesterday\", expected an RFC 3339 date-time");
  EXPECT_EQ(ipc::SchemaBuilder{}.subschema<std::optional<ipc::UtcTime>>(),
            ipc::Json::parse(R"({"type":["string","null"],"format":"date-time"})"));
}
