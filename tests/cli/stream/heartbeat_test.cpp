/*
 * Checks that heartbeat_from turns an optional text into a millisecond limit, falling back to 30 s
 * unless the text is an optional plus and decimal digits that fit in 64 bits. It also checks that
 * the heartbeat-timeout error prints its limit in the shortest unit and exits with code 4.
 */
#include "cli/stream/heartbeat.hpp"

#include <gtest/gtest.h>

#include "cli/error/cli_error.hpp"

namespace kestrelyn::cli::stream::client {
namespace {

using namespace std::chrono_literals;

TEST(Heartbeat, AcceptsOnlyAnOptionalPlusAndDigits) {
  // Each pair is an input and the limit it must give. Signs, spaces, decimals, other bases and
  // separators all fall back to 30 s, and so does 2^64, one past the largest u64.
  const std::vector<std::pair<std::optional<std::string_view>, std::chrono::milliseconds>> cases = {
      {std::nullopt, 30s},
      {"", 30s},
      {"+", 30s},
      {"-", 30s},
      {"abc", 30s},
      {"1.5", 30s},
      {"1e3", 30s},
      {" 5000", 30s},
      {"5000 ", 30s},
      {"-5000", 30s},
      {"-0", 30s},
      {"0x10", 30s},
      {"1_000", 30s},
      {"++5", 30s},
      {"18446744073709551616", 30s},
      {"5000", 5s},
      {"+5000", 5s},
      {"007", 7ms},
      {"0", 0ms},
      {"500", 500ms},
  };
  for (const auto& [value, expected] : cases) {
    SCOPED_TRACE(value.value_or("<unset>"));
    EXPECT_EQ(heartbeat_from(value), expected);
  }
  // The largest u64 is accepted: a limit nobody reaches, not the default.
  EXPECT_GT(heartbeat_from("18446744073709551615"), std::chrono::hours(24 * 365 * 1000));
}

TEST(Heartbeat, TimeoutTextNamesTheLimitInItsShortestForm) {
  // Whole seconds print as s and fractions as decimal seconds without trailing zeros. Under a
  // second prints as ms, and zero prints as 0ns.
  const std::vector<std::pair<std::chrono::milliseconds, std::string>> cases = {
      {30s, "heartbeat timeout after 30s"},   {1500ms, "heartbeat timeout after 1.5s"},
      {1050ms, "heartbeat timeout after 1.05s"}, {1001ms, "heartbeat timeout after 1.001s"},
      {250ms, "heartbeat timeout after 250ms"}, {0ms, "heartbeat timeout after 0ns"},
  };
  for (const auto& [limit, text] : cases) {
    EXPECT_EQ(error::describe(error::CliError::heartbeat_timeout(limit)), text);
  }
  EXPECT_EQ(error::exit_code(error::CliError::heartbeat_timeout(1s)), 4);
}

}  // namespace
}  // namespace kestrelyn::cli::stream::client
