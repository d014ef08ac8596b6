#include "daemon/runtime/environment.hpp"

#include <gtest/gtest.h>

namespace runtime = kestrelyn::runtime;
using namespace std::chrono_literals;

TEST(IdleTimeout, ReadsMillisecondsOrRefusesWithTheCause) {
  struct Case {
    std::optional<std::string_view> value;
    std::optional<std::chrono::steady_clock::duration> timeout;
    std::string message;
    std::vector<std::string> causes;
  } cases[] = {
      {std::nullopt, 300s, {}, {}},
      {"0", 0ms, {}, {}},
      {"+1500", 1500ms, {}, {}},
      {"500", 500ms, {}, {}},
      {"18446744073709551615", std::chrono::steady_clock::duration::max(), {}, {}},
      {"", std::nullopt, "invalid KESTRELYN_DAEMON_IDLE_TIMEOUT_MS value: ",
       {"cannot parse integer from empty string"}},
      {"-1", std::nullopt, "invalid KESTRELYN_DAEMON_IDLE_TIMEOUT_MS value: -1",
       {"invalid digit found in string"}},
      {" 1", std::nullopt, "invalid KESTRELYN_DAEMON_IDLE_TIMEOUT_MS value:  1",
       {"invalid digit found in string"}},
      {"1.5", std::nullopt, "invalid KESTRELYN_DAEMON_IDLE_TIMEOUT_MS value: 1.5",
       {"invalid digit found in string"}},
      {"+", std::nullopt, "invalid KESTRELYN_DAEMON_IDLE_TIMEOUT_MS value: +",
       {"invalid digit found in string"}},
      {"18446744073709551616", std::nullopt,
       "invalid KESTRELYN_DAEMON_IDLE_TIMEOUT_MS value: 18446744073709551616",
       {"number too large to fit in target type"}},
      {"\xff\xfe", std::nullopt, "KESTRELYN_DAEMON_IDLE_TIMEOUT_MS must be valid unicode", {}},
      {"\xc0\xb1", std::nullopt, "KESTRELYN_DAEMON_IDLE_TIMEOUT_MS must be valid unicode", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value ? std::string(*c.value) : "unset");
    auto timeout = runtime::idle_timeout_from_value(c.value);
    if (c.timeout) {
      ASSERT_TRUE(timeout.has_value()) << timeout.error().message;
      EXPECT_EQ(*timeout, *c.timeout);
    } else {
      ASSERT_FALSE(timeout.has_value());
      EXPECT_EQ(timeout.error().message, c.message);
      EXPECT_EQ(timeout.error().causes, c.causes);
    }
  }
}

TEST(ShutdownGrace, FallsBackToFiveSecondsSilently) {
  struct Case {
    std::optional<std::string_view> value;
    std::chrono::steady_clock::duration grace;
  } cases[] = {
      {std::nullopt, 5s}, {"2500", 2500ms}, {"0", 0ms},  {"+10", 10ms},
      {"", 5s},           {"abc", 5s},      {"-1", 5s}, {"18446744073709551616", 5s},
  };
  for (const auto& c : cases) EXPECT_EQ(runtime::shutdown_grace_from_value(c.value), c.grace);
}
