// The sampler's settings from the environment, and the back-off of a failing host.

#include <map>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "core/time_series/sampler_config.hpp"

namespace {

namespace ts = kestrelyn::time_series;
using namespace std::chrono_literals;

// Builds an environment reader from a fixed map. A name missing from the map reads as unset, which
// differs from a variable set to an empty value.
ts::EnvironmentReader environment(std::map<std::string, std::string> values) {
  return [values = std::move(values)](std::string_view name) -> std::optional<std::string> {
    auto found = values.find(std::string(name));
    if (found == values.end()) return std::nullopt;
    return found->second;
  };
}

TEST(SamplerConfig, ReadsTheTwoVariables) {
  struct Case {
    std::map<std::string, std::string> env;
    std::string outcome;  // "off", "every Ns", or the error text
  };
  const std::string disable = "KESTRELYN_DAEMON_DISABLE_SAMPLING";
  const std::string interval = "KESTRELYN_DAEMON_SAMPLE_INTERVAL_SECONDS";
  // Only the exact text "1" turns sampling off. The interval takes a leading plus and leading
  // zeros, but refuses zero, a minus sign, spaces, units, an empty value and 2^64. Bytes that are
  // not valid UTF-8 in either variable give their own error instead of the invalid-value one.
  const Case cases[] = {
      {{}, "every 5s"},
      {{{disable, "1"}}, "off"},
      // Off wins: the interval is not even read.
      {{{disable, "1"}, {interval, "abc"}}, "off"},
      {{{disable, "true"}}, "every 5s"},
      {{{disable, "yes"}}, "every 5s"},
      {{{disable, "0"}}, "every 5s"},
      {{{disable, ""}}, "every 5s"},
      {{{disable, " 1"}}, "every 5s"},
      {{{interval, "1"}}, "every 1s"},
      {{{interval, "+10"}}, "every 10s"},
      {{{interval, "007"}}, "every 7s"},
      {{{interval, "0"}},
       "invalid KESTRELYN_DAEMON_SAMPLE_INTERVAL_SECONDS value '0', expected a positive integer number of seconds"},
      {{{interval, "5s"}},
       "invalid KESTRELYN_DAEMON_SAMPLE_INTERVAL_SECONDS value '5s', expected a positive integer number of seconds"},
      {{{interval, " 5"}},
       "invalid KESTRELYN_DAEMON_SAMPLE_INTERVAL_SECONDS value ' 5', expected a positive integer number of seconds"},
      {{{interval, "-5"}},
       "invalid KESTRELYN_DAEMON_SAMPLE_INTERVAL_SECONDS value '-5', expected a positive integer number of seconds"},
      {{{interval, ""}},
       "invalid KESTRELYN_DAEMON_SAMPLE_INTERVAL_SECONDS value '', expected a positive integer number of seconds"},
      {{{interval, "+"}},
       "invalid KESTRELYN_DAEMON_SAMPLE_INTERVAL_SECONDS value '+', expected a positive integer number of seconds"},
      {{{interval, "18446744073709551616"}},
       "invalid KESTRELYN_DAEMON_SAMPLE_INTERVAL_SECONDS value '18446744073709551616', expected a positive integer "
       "number of seconds"},
      {{{interval, "\xff"}}, "KESTRELYN_DAEMON_SAMPLE_INTERVAL_SECONDS must be valid unicode"},
      {{{disable, "\xc3"}}, "KESTRELYN_DAEMON_DISABLE_SAMPLING must be valid unicode"},
  };
  for (const auto& c : cases) {
    auto config = ts::sampler_config_from_env(environment(c.env));
    std::string outcome;
    if (!config) {
      outcome = describe(config.error());
    } else if (config->disabled) {
      outcome = "off";
      // When sampling is off, the interval still holds the 5s default.
      EXPECT_EQ(config->interval, 5s);
    } else {
      outcome = "every " + std::to_string(config->interval.count()) + "s";
    }
    EXPECT_EQ(outcome, c.outcome);
    if (config) {
      // The step timeout and the shutdown grace stay at 5s whatever the variables hold.
      EXPECT_EQ(config->step_timeout, 5s);
      EXPECT_EQ(config->shutdown_grace, 5s);
    }
  }
}

TEST(SamplerBackoff, DoublesFromOneMinuteToFifteenAndStartsOverPerHost) {
  ts::BackoffTable table;
  const auto now = std::chrono::steady_clock::time_point{} + 1000s;
  std::vector<std::int64_t> delays;
  // Each failure doubles the delay from 60s. After 480 the next doubling, 960, passes the cap and
  // is cut to 900. The next attempt is the failure time plus the delay.
  for (int i = 0; i < 7; ++i) delays.push_back(ts::record_failure(table, "h", now).count());
  EXPECT_EQ(delays, (std::vector<std::int64_t>{60, 120, 240, 480, 900, 900, 900}));
  EXPECT_EQ(table.at("h").consecutive_failures, 7u);
  EXPECT_EQ(table.at("h").next_attempt, now + 900s);
  // Another host has a back-off of its own; a success (the entry removed) starts over.
  EXPECT_EQ(ts::record_failure(table, "other", now).count(), 60);
  table.erase("h");
  EXPECT_EQ(ts::record_failure(table, "h", now + 5s).count(), 60);
  EXPECT_EQ(table.at("h").next_attempt, now + 65s);

  // An entry already at the largest 32-bit count still gets the capped delay, and its count stays
  // at 4294967295 instead of wrapping.
  table["max"] = ts::HostBackoff{now, 4294967295u};
  EXPECT_EQ(ts::record_failure(table, "max", now).count(), 900);
  EXPECT_EQ(table.at("max").consecutive_failures, 4294967295u);
}

}  // namespace
