// The threshold alert path over a real database of raw samples: which container a rule fires
// for, coverage of the window, cooldowns, compose-scoped rules, rules that cannot be evaluated,
// and a sampling interval longer than ten seconds.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/alerts/threshold_handler.hpp"
#include "core/time_series/repository.hpp"
#include "tests/core/alerts/alert_bench.hpp"
#include "tests/core/alerts/recording_delivery.hpp"
#include "tests/support/await.hpp"

namespace {

namespace alerts = kestrelyn::alerts;
namespace asio = boost::asio;
namespace ipc = kestrelyn::ipc;
namespace ts = kestrelyn::time_series;
using kestrelyn::async::CancellationToken;
using kestrelyn::test::AlertBench;
using namespace std::chrono_literals;

// The projects of a host, as the daemon's resolver would have found them on its engine.
class FixedProjects final : public alerts::ComposeProjectResolver {
 public:
  // Holds the answer for every lookup; an empty optional makes each lookup fail with a
  // host-resolve error instead.
  explicit FixedProjects(std::optional<alerts::ComposeProjects> projects) : projects_(std::move(projects)) {}
  asio::awaitable<std::expected<alerts::ComposeProjects, alerts::AlertError>> lookup(std::string host_id,
                                                                                   CancellationToken) override {
    // Counted before the answer is chosen, so failed lookups count too.
    ++lookups;
    if (!projects_) co_return std::unexpected(alerts::AlertError::host_resolve(host_id, "engine gone"));
    co_return *projects_;
  }
  // Public so tests can check how often the handler asked, for example zero times in a pass with
  // no compose-scoped rules.
  int lookups = 0;

 private:
  std::optional<alerts::ComposeProjects> projects_;
};

struct Bench {
  std::unique_ptr<AlertBench> base = kestrelyn::test::open_alert_bench();
  // The single entry {"busy", "web"} is what lets a rule targeting project web match container
  // busy in the compose test.
  std::shared_ptr<FixedProjects> projects = std::make_shared<FixedProjects>(alerts::ComposeProjects{{"busy", "web"}});
  std::shared_ptr<kestrelyn::test::RecordingDelivery> delivery = std::make_shared<kestrelyn::test::RecordingDelivery>();

  // Each call builds a fresh handler over the bench's database, clock and diagnostics, with the
  // given sampling interval. Fields replaced before this call, such as projects, are the ones the
  // new handler gets.
  std::shared_ptr<alerts::ThresholdHandler> handler(std::chrono::nanoseconds interval = 5s) {
    return std::make_shared<alerts::ThresholdHandler>(*base->db, delivery, projects, base->clock,
                                                      base->diagnostics->sink(), interval);
  }

  // One sample of the container every `step` from `from_seconds` before now up to now.
  void samples(const std::string& container, double cpu, std::int64_t from_seconds, std::chrono::seconds step = 5s,
               std::int64_t until_seconds = 0) {
    std::vector<ts::TimeSeriesSample> batch;
    auto now = base->clock->now();
    // Both ends are included: from 60, until 0 and step 5s give 13 samples, at -60, -55, ..., 0
    // seconds. Memory is written as a tenth of the CPU figure.
    for (auto at = now - std::chrono::seconds(from_seconds); at <= now - std::chrono::seconds(until_seconds); at += step) {
      batch.push_back({"LOCALHOST", container, cpu, cpu / 10, 0, 0, 0, 0, at});
    }
    ASSERT_TRUE(ts::insert_raw_samples(*base->direct, batch));
  }

  // Hands the handler the batch of this pass: one sample per container, in this order.
  void pass(std::shared_ptr<alerts::ThresholdHandler> on, std::vector<std::string> containers) {
    std::vector<ts::TimeSeriesSample> batch;
    // The pass samples carry zeros and no time, yet breaches still fire. The handler therefore
    // reads values from the stored samples and uses the batch for which containers to look at, and
    // in what order.
    for (const auto& container : containers) batch.push_back({"LOCALHOST", container, 0, 0, 0, 0, 0, 0, {}});
    auto handled = kestrelyn::test::run_awaitable(on->handle("LOCALHOST", std::move(batch), CancellationToken{}));
    // A failed pass is recorded but does not end the test.
    EXPECT_TRUE(handled) << (handled ? "" : handled.error());
  }
};

std::string cpu_rule(const std::string& name, const std::string& scope_and_targets = R"("scope":"all_containers")",
                     int cooldown = 600) {
  // A CPU rule: above 50 for 60 seconds, critical, to channel "a", with a 600-second cooldown by
  // default. scope_and_targets is spliced in verbatim, so it must be valid JSON members.
  return R"({"name":")" + name + R"(","kind":"resource_threshold",)" + scope_and_targets +
         R"(,"params":{"metric":"cpu","operator":">","threshold":50,"durationSeconds":60},"severity":"critical",)"
         R"("channels":["a"],"cooldownSeconds":)" +
         std::to_string(cooldown) + "}";
}

TEST(ThresholdAlerts, FiresOnceForTheFirstBusyContainerOfTheBatchAndNotForIdleOnes) {
  Bench bench;
  auto rule = bench.base->rule(cpu_rule("hot"));
  bench.samples("idle", 2, 60);
  bench.samples("busy", 95, 60);
  bench.samples("busy2", 99, 60);
  auto handler = bench.handler();
  // Both busy and busy2 breach, but only busy, the first breaching container in batch order,
  // yields an event.
  bench.pass(handler, {"idle", "busy", "busy2"});
  EXPECT_EQ(bench.base->events_of(rule),
            std::vector<std::string>{R"(LOCALHOST {"containerId":"busy","kind":"ResourceThreshold"} ["a"])"});
  EXPECT_EQ(bench.delivery->sent(), std::vector<std::string>{"a | Critical: hot | Threshold breached on container busy"});

  // Cooling down: passed over, its state untouched; exactly at the end of the cooldown it fires again.
  bench.base->clock->advance(599s);
  // Samples are written again after each advance so the window ending at the new now is covered.
  // Without them, a missing event could come from a hole in the data rather than from the
  // cooldown.
  bench.samples("busy", 95, 60);
  bench.pass(handler, {"busy"});
  EXPECT_EQ(bench.base->events_of(rule).size(), 1u);
  EXPECT_EQ(bench.base->rule_column("last_evaluated_at", rule), "2025-03-01T10:00:00+00:00");
  bench.base->clock->advance(1s);
  bench.samples("busy", 95, 60);
  bench.pass(handler, {"busy"});
  EXPECT_EQ(bench.base->events_of(rule).size(), 2u);
  // Nothing here is scoped to a compose project, so the projects were never looked up.
  EXPECT_EQ(bench.projects->lookups, 0);
}

TEST(ThresholdAlerts, TheWindowMustBeCoveredWithoutAHole) {
  struct Case {
    const char* name;
    std::int64_t from;
    std::int64_t until;
    std::chrono::seconds step;
    bool fires;
  };
  // All cases run at the default 5s interval against a 60-second window. 10-second steps from -60
  // to 0 cover it. Starting at -45 leaves the first 15 seconds bare. Ending at -15 leaves the last
  // 15 bare. 15-second steps leave gaps the handler refuses.
  const Case cases[] = {
      {"covered", 60, 0, 10s, true},
      {"sampled for too short a time", 45, 0, 5s, false},
      {"stopped being sampled", 60, 15, 5s, false},
      {"sampled too rarely", 60, 0, 15s, false},
  };
  for (const auto& c : cases) {
    // A fresh bench per case, so no samples or rule state carry over.
    Bench bench;
    auto rule = bench.base->rule(cpu_rule("hot"));
    bench.samples("busy", 95, c.from, c.step, c.until);
    bench.pass(bench.handler(), {"busy"});
    EXPECT_EQ(bench.base->events_of(rule).size(), c.fires ? 1u : 0u) << c.name;
    // A window that is not covered also leaves last_evaluated_at at its earlier stamp.
    if (!c.fires) { EXPECT_EQ(bench.base->rule_column("last_evaluated_at", rule), "2025-03-01T10:00:00+00:00") << c.name; }
  }
}

TEST(ThresholdAlerts, SamplesTakenMoreThanTenSecondsApartCoverAWindowWhenTheSamplerRunsThatSlowly) {
  Bench bench;
  auto rule = bench.base->rule(cpu_rule("hot"));
  // The same stored samples, 30 seconds apart, are refused by a handler given a 5-second interval
  // and accepted by one given 30 seconds.
  bench.samples("busy", 95, 60, 30s);
  bench.pass(bench.handler(5s), {"busy"});
  EXPECT_TRUE(bench.base->events_of(rule).empty());
  bench.pass(bench.handler(30s), {"busy"});
  EXPECT_EQ(bench.base->events_of(rule).size(), 1u);
}

TEST(ThresholdAlerts, ComposeScopedRulesUseTheHostsProjectsAndMatchNothingWhenTheLookupFails) {
  Bench bench;
  auto web = bench.base->rule(cpu_rule("web", R"("scope":"compose_project","targetIds":["web"])"));
  auto db = bench.base->rule(cpu_rule("db", R"("scope":"compose_project","targetIds":["db"])"));
  bench.samples("busy", 95, 60);
  bench.pass(bench.handler(), {"busy"});
  // Two compose-scoped rules in one pass lead to a single lookup.
  EXPECT_EQ(bench.projects->lookups, 1);
  EXPECT_EQ(bench.base->events_of(web).size(), 1u);
  EXPECT_TRUE(bench.base->events_of(db).empty());

  Bench failing;
  // Replaced before failing.handler() is called, since the handler receives the pointer when it is
  // built.
  failing.projects = std::make_shared<FixedProjects>(std::nullopt);
  auto rule = failing.base->rule(cpu_rule("web", R"("scope":"compose_project","targetIds":["web"])"));
  failing.samples("busy", 95, 60);
  failing.pass(failing.handler(), {"busy"});
  EXPECT_TRUE(failing.base->events_of(rule).empty());
  // The lookup error is logged once with the host and its text, and the compose rule yields no
  // event.
  EXPECT_EQ(failing.base->diagnostics->starting_with("alerts compose lookup failed; ComposeProject rules skipped"),
            std::vector<std::string>{"alerts compose lookup failed; ComposeProject rules skipped | host=LOCALHOST "
                                     "error=alert host resolve LOCALHOST: engine gone"});
}

TEST(ThresholdAlerts, ARuleThatCannotBeEvaluatedIsSkippedAndTheOthersStillFire) {
  Bench bench;
  auto good = bench.base->rule(cpu_rule("hot"));
  auto bad_metric = bench.base->rule(cpu_rule("disk"));
  auto bad_params = bench.base->rule(cpu_rule("broken"));
  // Rewrites params after the rule was created, to get an unsupported metric and then a params
  // value that is an array rather than an object.
  bench.base->exec("UPDATE alert_rules SET params_json = "
                   "'{\"metric\":\"disk\",\"operator\":\">\",\"threshold\":1,\"durationSeconds\":60}' WHERE id = '" +
                   bad_metric + "'");
  bench.base->exec("UPDATE alert_rules SET params_json = '[]' WHERE id = '" + bad_params + "'");
  // Inserted directly with a severity outside the known set.
  bench.base->exec(
      "INSERT INTO alert_rules (id, name, kind, scope, target_ids_json, params_json, severity, channels_json) "
      "VALUES ('alien', 'a', 'resource_threshold', 'all_containers', '[]', '{}', 'dire', '[]')");
  bench.samples("busy", 95, 60);
  bench.pass(bench.handler(), {"busy"});
  EXPECT_EQ(bench.base->events_of(good).size(), 1u);
  auto skipped = bench.base->diagnostics->starting_with("alerts rule skipped");
  // Sorted so the list printed on failure does not depend on logging order; the checks themselves
  // search by substring.
  std::sort(skipped.begin(), skipped.end());
  ASSERT_EQ(skipped.size(), 3u) << ::testing::PrintToString(skipped);
  auto has = [&](const std::string& text) {
    return std::any_of(skipped.begin(), skipped.end(), [&](const auto& line) { return line.find(text) != std::string::npos; });
  };
  EXPECT_TRUE(has("rule=" + bad_metric + " error=alert validation: Unsupported resource threshold metric: disk"));
  EXPECT_TRUE(has("rule=" + bad_params + " error=alert json: "));
  // Each broken rule gets its own log line naming its id, and the good rule still fired above.
  EXPECT_TRUE(has("rule=alien error=alert error: Failed to parse alert rule severity: unknown variant `dire`"));
}

TEST(ThresholdAlerts, MemoryRulesReadTheMemoryColumn) {
  Bench bench;
  auto rule = bench.base->rule(
      R"({"name":"mem","kind":"resource_threshold","scope":"container_ids","targetIds":["busy"],)"
      R"("params":{"metric":"mem_percent","operator":">=","threshold":9.5,"durationSeconds":30},"severity":"info"})");
  // 95 / 10 = 9.5 equals the threshold, and 9.5 >= 9.5 holds, so the rule fires.
  bench.samples("busy", 95, 30);  // memory is a tenth of the CPU figure: 9.5
  bench.pass(bench.handler(), {"busy"});
  EXPECT_EQ(bench.base->events_of(rule).size(), 1u);
}

}  // namespace
