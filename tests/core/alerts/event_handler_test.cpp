// The event alert path over a real database: which rules an engine event fires, cooldowns and
// silences, the alert rows it records, what it sends through the delivery seam, and rules that
// cannot be evaluated.

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <gtest/gtest.h>

#include "core/alerts/event_handler.hpp"
#include "tests/core/alerts/alert_bench.hpp"
#include "tests/core/alerts/recording_delivery.hpp"
#include "tests/support/await.hpp"

namespace {

namespace alerts = kestrelyn::alerts;
namespace asio = boost::asio;
namespace ipc = kestrelyn::ipc;
using kestrelyn::async::CancellationToken;
using kestrelyn::test::AlertBench;
using kestrelyn::test::RecordingDelivery;
using namespace std::chrono_literals;

// Builds a container "die" event for actor c1, with the exit code as a string attribute and a
// compose project label. The default project "web" is the one kCrashRule targets.
alerts::EngineEvent die(const std::string& exit_code, const std::string& project = "web") {
  return alerts::engine_event_from_json(ipc::Json{
      {"Type", "container"},
      {"Action", "die"},
      {"Actor", {{"ID", "c1"}, {"Attributes", {{"exitCode", exit_code}, {"com.docker.compose.project", project}}}}}});
}

// Each handler shares the bench's database handle, clock and diagnostics sink. Unless a test
// passes its own restart source, so it can record restarts, each handler gets a fresh in-memory
// one keeping an hour of history.
std::shared_ptr<alerts::EventHandler> handler_for(AlertBench& bench, std::shared_ptr<const alerts::AlertDelivery> delivery,
                                                  std::shared_ptr<alerts::RestartBurstSource> restarts = nullptr) {
  if (!restarts) restarts = std::make_shared<alerts::InMemoryRestartSource>(1h);
  return std::make_shared<alerts::EventHandler>(*bench.db, std::move(delivery), std::move(restarts), bench.clock,
                                                bench.diagnostics->sink());
}

asio::awaitable<void> handle(std::shared_ptr<alerts::EventHandler> handler, alerts::EngineEvent event) {
  // "LOCALHOST" is the host id that events_of later shows in its first column.
  auto handling = handler->handle("LOCALHOST", std::move(event), CancellationToken{});
  auto handled = co_await std::move(handling);
  // A failed handle is reported as a test failure, not thrown, so later steps still run.
  EXPECT_TRUE(handled) << (handled ? "" : handled.error());
}

// Runs each event through the handler, one after another.
void handle_all(std::shared_ptr<alerts::EventHandler> handler, std::vector<alerts::EngineEvent> events) {
  // run_awaitable blocks until each event is fully handled, so each event sees the rows and
  // cooldowns the previous one wrote.
  for (auto& event : events) kestrelyn::test::run_awaitable(handle(handler, std::move(event)));
}

std::unique_ptr<AlertBench> open_bench() { return kestrelyn::test::open_alert_bench(); }

// Targets compose project "web" with a 300-second cooldown and the single channel system-default.
const std::string kCrashRule =
    R"({"name":"crash","kind":"container_exit_non_zero","scope":"compose_project","targetIds":["web"],)"
    R"("params":{},"cooldownSeconds":300,"severity":"critical","channels":["system-default"]})";

TEST(EventAlerts, AMatchingRuleFiresOncePerCooldownAndIsRecordedWithoutDelivery) {
  auto bench = open_bench();
  auto rule = bench->rule(kCrashRule);
  auto handler = handler_for(*bench, alerts::unavailable_delivery());

  // Exit code 0 is evaluated, which stamps last_evaluated_at, but it does not match, so no event
  // row is written.
  handle_all(handler, {die("0")});
  EXPECT_EQ(bench->rule_column("last_evaluated_at", rule), "2025-03-01T10:00:00+00:00");
  EXPECT_TRUE(bench->events_of(rule).empty());

  bench->clock->advance(1s);
  // A non-zero code one second later fires. The delivered list is empty because the unavailable
  // delivery fails at prepare time, and that failure is logged per rule and channel.
  handle_all(handler, {die("137")});
  // No notification channel can be reached in this build: the alert is recorded all the same.
  EXPECT_EQ(bench->events_of(rule), std::vector<std::string>{R"(LOCALHOST {"kind":"ContainerExitNonZero"} [])"});
  EXPECT_EQ(bench->diagnostics->starting_with("alerts prepare delivery failed"),
            std::vector<std::string>{"alerts prepare delivery failed | rule=" + rule +
                                     " channel=system-default error=notification delivery is not available in this "
                                     "build yet"});

  // Within the cooldown the rule is passed over without a change; at its end it fires again.
  bench->clock->advance(299s);
  // The rule fired at 10:00:01 and it is now 10:05:00, which is 299 s later, so the rule is
  // skipped. Its last_evaluated_at also stays at the firing time, which shows that a rule in
  // cooldown is not re-stamped.
  handle_all(handler, {die("1")});
  EXPECT_EQ(bench->events_of(rule).size(), 1u);
  EXPECT_EQ(bench->rule_column("last_evaluated_at", rule), "2025-03-01T10:00:01+00:00");
  bench->clock->advance(1s);
  // Exactly 300 s after the firing the cooldown is over, so a cooldown ends at its full length and
  // fire_count reaches 2.
  handle_all(handler, {die("1")});
  EXPECT_EQ(bench->events_of(rule).size(), 2u);
  EXPECT_EQ(bench->rule_column("fire_count", rule), "2");
}

TEST(EventAlerts, SilencedDisabledAndOutOfScopeRulesDoNotFire) {
  auto bench = open_bench();
  // Silenced all day, every day.
  auto silenced = bench->rule(
      R"({"name":"quiet","kind":"container_exit_non_zero","scope":"all_containers","params":{},)"
      R"("silenceWindows":[{"start":"00:00","end":"00:00"}],"severity":"info"})");
  auto disabled = bench->rule(
      R"({"name":"off","kind":"container_exit_non_zero","scope":"all_containers","params":{},"severity":"info","enabled":false})");
  auto elsewhere = bench->rule(
      R"({"name":"db","kind":"container_exit_non_zero","scope":"compose_project","targetIds":["db"],"params":{},"severity":"info"})");
  auto handler = handler_for(*bench, alerts::unavailable_delivery());
  handle_all(handler, {die("1")});
  EXPECT_TRUE(bench->events_of(silenced).empty());
  // The silenced rule is still evaluated and stamped but records no event. Disabled and
  // out-of-scope rules are never evaluated and keep a null stamp.
  EXPECT_EQ(bench->rule_column("last_evaluated_at", silenced), "2025-03-01T10:00:00+00:00");
  EXPECT_EQ(bench->rule_column("last_evaluated_at", disabled), "<null>");
  EXPECT_EQ(bench->rule_column("last_evaluated_at", elsewhere), "<null>");

  // Not a container event, or no action: not even looked at.
  auto everywhere = bench->rule(
      R"({"name":"all","kind":"container_exit_non_zero","scope":"all_containers","params":{},"severity":"info"})");
  // An image event and a container event with an empty action are both dropped before any rule is
  // read.
  handle_all(handler, {alerts::engine_event_from_json(ipc::Json::parse(
                           R"({"Type":"image","Action":"die","Actor":{"Attributes":{"exitCode":"1"}}})")),
                       alerts::engine_event_from_json(ipc::Json::parse(R"({"Type":"container","Action":""})"))});
  EXPECT_EQ(bench->rule_column("last_evaluated_at", everywhere), "<null>");
  // Counts across all rules, so no rule fired on either event.
  EXPECT_EQ(bench->value("SELECT count(*) FROM alert_events"), "0");
}

// Three unusable rows are seeded: a burst rule whose count is a string, a rule with an unknown
// scope, and the enabled preset whose last_fired_at cannot be parsed. A restart event and a die
// event then run through the handler.
TEST(EventAlerts, ARuleThatCannotBeEvaluatedIsSkippedAndTheOthersStillFire) {
  auto bench = open_bench();
  auto good = bench->rule(kCrashRule);
  auto burst = bench->rule(
      R"({"name":"burst","kind":"restart_burst","scope":"all_containers","params":{"count":1,"windowSeconds":60},"severity":"info"})");
  // Rows another writer left that this daemon cannot use.
  bench->exec("UPDATE alert_rules SET params_json = '{\"count\":\"many\"}' WHERE id = '" + burst + "'");
  bench->exec(
      "INSERT INTO alert_rules (id, name, kind, scope, target_ids_json, params_json, severity, channels_json) "
      "VALUES ('alien', 'a', 'container_exit_non_zero', 'everywhere', '[]', '{}', 'info', '[]')");
  // This relies on the migration having created the preset-container-crash row.
  bench->exec("UPDATE alert_rules SET enabled = 1, last_fired_at = 'long ago' WHERE id = 'preset-container-crash'");
  auto handler = handler_for(*bench, alerts::unavailable_delivery());

  handle_all(handler, {alerts::engine_event_from_json(ipc::Json::parse(
                           R"({"Type":"container","Action":"restart","Actor":{"ID":"c1"}})")),
                       die("2")});

  // The restart event carries no project label, so only die("2") fires the good rule.
  EXPECT_EQ(bench->events_of(good).size(), 1u);
  auto skipped = bench->diagnostics->starting_with("alerts rule skipped");
  auto mentions = [&](const std::string& text) {
    return std::count_if(skipped.begin(), skipped.end(),
                         [&](const auto& line) { return line.find(text) != std::string::npos; });
  };
  // The burst rule is reported once across both events, while the alien and preset rows are
  // reported on each event, twice in total.
  EXPECT_EQ(mentions("rule=" + burst + " error=alert json: "), 1) << ::testing::PrintToString(skipped);
  EXPECT_EQ(mentions("rule=alien error=alert error: Failed to parse alert rule scope: unknown variant `everywhere`"), 2)
      << ::testing::PrintToString(skipped);
  EXPECT_EQ(mentions("rule=preset-container-crash error=alert error: Failed to parse timestamp: "), 2)
      << ::testing::PrintToString(skipped);
}

// Going by the expected results, missing-1 fails at prepare time and is never sent. Every other
// channel is sent, but only a and b count as delivered. Each outcome of skip-1, fail-1 and
// broken-1 has its own diagnostic event.
TEST(EventAlerts, SendsToEveryPreparedChannelAndRecordsThoseThatDelivered) {
  auto bench = open_bench();
  auto rule = bench->rule(
      R"({"name":"crash","kind":"container_exit_non_zero","scope":"all_containers","params":{},"severity":"warning",)"
      R"("channels":["a","missing-1","skip-1","fail-1","broken-1","b"]})");
  auto delivery = std::make_shared<RecordingDelivery>();
  handle_all(handler_for(*bench, delivery), {die("1")});

  // Each send records "channel | title | body", with the severity capitalised in the title.
  const std::string message = " | Warning: crash | Container event matched rule crash";
  EXPECT_EQ(delivery->sent(), (std::vector<std::string>{"a" + message, "skip-1" + message, "fail-1" + message,
                                                        "broken-1" + message, "b" + message}));
  // Only the channels that delivered are stored, in rule order.
  EXPECT_EQ(bench->events_of(rule), std::vector<std::string>{R"(LOCALHOST {"kind":"ContainerExitNonZero"} ["a","b"])"});
  EXPECT_EQ(bench->diagnostics->starting_with("alerts delivery skipped"),
            std::vector<std::string>{"alerts delivery skipped | channel=skip-1 reason=not running"});
  EXPECT_EQ(bench->diagnostics->starting_with("alerts delivery failed"),
            std::vector<std::string>{"alerts delivery failed | channel=fail-1 reason=refused"});
  EXPECT_EQ(bench->diagnostics->starting_with("alerts delivery error"),
            std::vector<std::string>{"alerts delivery error | channel=broken-1 error=connection reset"});
  EXPECT_EQ(bench->diagnostics->starting_with("alerts prepare delivery failed"),
            std::vector<std::string>{"alerts prepare delivery failed | rule=" + rule +
                                     " channel=missing-1 error=Notification channel missing-1 was not found"});
}

asio::awaitable<void> handle_both(std::shared_ptr<alerts::EventHandler> first, std::shared_ptr<alerts::EventHandler> second) {
  using namespace asio::experimental::awaitable_operators;
  // The && operator runs both handle calls at once on the same executor and completes when both
  // have finished.
  auto both = handle(std::move(first), die("1")) && handle(std::move(second), die("1"));
  co_await std::move(both);
}

// Two handlers share one database and one recorder. With a 600-second cooldown, the rule is
// claimed so that only one of the two paths sends and records it.
TEST(EventAlerts, TwoPathsThatFindARuleDueAtOnceSendItOnce) {
  auto bench = open_bench();
  auto rule = bench->rule(
      R"({"name":"crash","kind":"container_exit_non_zero","scope":"all_containers","params":{},"severity":"info",)"
      R"("cooldownSeconds":600,"channels":["a"]})");
  auto delivery = std::make_shared<RecordingDelivery>();
  // Two hosts' workers handle a matching event at the same moment.
  kestrelyn::test::run_awaitable(handle_both(handler_for(*bench, delivery), handler_for(*bench, delivery)));
  EXPECT_EQ(delivery->sent().size(), 1u);
  EXPECT_EQ(bench->events_of(rule).size(), 1u);
}

// The rule fires when two restarts of c1 fall within 60 seconds.
TEST(EventAlerts, ARestartBurstFiresOnTheRestartThatCompletesIt) {
  auto bench = open_bench();
  auto rule = bench->rule(
      R"({"name":"loop","kind":"restart_burst","scope":"container_ids","targetIds":["c1"],)"
      R"("params":{"count":2,"windowSeconds":60},"severity":"critical"})");
  auto restarts = std::make_shared<alerts::InMemoryRestartSource>(1h);
  auto handler = handler_for(*bench, alerts::unavailable_delivery(), restarts);
  auto restart = [](std::int64_t seconds) {
    return alerts::engine_event_from_json(
        ipc::Json{{"Type", "container"}, {"Action", "restart"}, {"Actor", {{"ID", "c1"}}}, {"time", seconds}});
  };
  constexpr std::int64_t t0 = 1'740'823'200;  // 2025-03-01T10:00:00Z
  // The worker records each restart before the event reaches the handler.
  restarts->record("LOCALHOST", "c1", kestrelyn::test::utc("2025-03-01T10:00:00Z"));
  // One restart is below the count of 2, so nothing fires.
  handle_all(handler, {restart(t0)});
  EXPECT_TRUE(bench->events_of(rule).empty());
  restarts->record("LOCALHOST", "c1", kestrelyn::test::utc("2025-03-01T10:00:30Z"));
  // The second restart is 30 s after the first, inside the 60-second window, so it completes the
  // burst and fires once with no delivery.
  handle_all(handler, {restart(t0 + 30)});
  EXPECT_EQ(bench->events_of(rule), std::vector<std::string>{R"(LOCALHOST {"kind":"RestartBurst"} [])"});
}

}  // namespace
