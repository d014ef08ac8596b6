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

TEST(ServerLimitsSetting, ReadsEachLimitOrKeepsItsDefault) {
  const runtime::ServerLimits defaults;
  struct Case {
    std::optional<std::string_view> head, body, connections;
    std::chrono::steady_clock::duration head_time, body_time;
    std::size_t cap;
  } cases[] = {
      {std::nullopt, std::nullopt, std::nullopt, defaults.head_time, defaults.body_time,
       defaults.connections},
      {"250", "1500", "64", 250ms, 1500ms, 64},
      {"abc", "-1", "0", defaults.head_time, defaults.body_time, defaults.connections},
      {"", "1.5", "+8", defaults.head_time, defaults.body_time, 8},
  };
  for (const auto& c : cases) {
    auto limits = runtime::server_limits_from_values(c.head, c.body, c.connections);
    EXPECT_EQ(limits.head_time, c.head_time);
    EXPECT_EQ(limits.body_time, c.body_time);
    EXPECT_EQ(limits.connections, c.cap);
    EXPECT_EQ(limits.header_bytes, defaults.header_bytes);
  }
}
