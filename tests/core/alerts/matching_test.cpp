// The pure decisions of the alert engine: which events fire which event rules, restart bursts
// counted in the in-memory history, event times, reconnect delays, and when recent samples
// breach a threshold.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/alerts/engine_event.hpp"
#include "core/alerts/event_matching.hpp"
#include "core/alerts/restart_source.hpp"
#include "core/alerts/threshold_evaluation.hpp"
#include "ipc-types/codec/codec.hpp"
#include "tests/support/utc_time.hpp"

namespace {

namespace alerts = kestrelyn::alerts;
namespace ipc = kestrelyn::ipc;
using namespace std::chrono_literals;
using Json = ipc::Json;

using kestrelyn::test::utc_at;

// Parses the raw JSON text and reads it into an EngineEvent, so each case below can be written as
// the event text it stands for.
alerts::EngineEvent event(const std::string& json) { return alerts::engine_event_from_json(Json::parse(json)); }

// Builds a rule record with the fixed id "r" whose kind, scope, target ids and params are the only
// fields these tests vary; by default it covers all containers with no targets and empty object
// params.
ipc::AlertRuleRecord rule(ipc::AlertRuleKind kind, ipc::AlertScope scope = ipc::AlertScope::AllContainers,
                          std::vector<std::string> targets = {}, Json params = Json::object()) {
  ipc::AlertRuleRecord record;
  record.id = "r";
  record.kind = kind;
  record.scope = scope;
  record.target_ids = std::move(targets);
  record.params = std::move(params);
  return record;
}

// Fixed evaluation time, passed as the fallback for events without a usable time, so no result
// depends on the clock.
const ipc::UtcTime kNow = utc_at("2025-03-01T10:00:00Z");

// Only string-valued attributes are kept: "weird":5 is dropped while exitCode and the compose
// project label stay, and time and timeNano are read as integers.
TEST(EngineEvents, ReadWhatRulesNeedAndIgnoreOddMembers) {
  auto read = event(R"({"Type":"container","Action":"die","Actor":{"ID":"abc","Attributes":
                         {"exitCode":"1","weird":5,"com.docker.compose.project":"web"}},"time":12,"timeNano":12000000001})");
  EXPECT_EQ(read.type, "container");
  EXPECT_EQ(read.action, "die");
  EXPECT_EQ(read.actor_id, "abc");
  EXPECT_EQ(read.attributes, (std::map<std::string, std::string>{{"exitCode", "1"}, {"com.docker.compose.project", "web"}}));
  EXPECT_EQ(read.time, 12);
  EXPECT_EQ(read.time_nano, 12000000001);
  // Members of the wrong JSON type read as absent instead of failing: a numeric Type gives an
  // empty string, while a null Action and a string Actor leave action and actor_id unset.
  auto odd = event(R"({"Type":7,"Action":null,"Actor":"x"})");
  EXPECT_EQ(odd.type, "");
  EXPECT_FALSE(odd.action);
  EXPECT_FALSE(odd.actor_id);
}

// Each case pairs a rule kind with an event and whether the rule fires; every case must match
// without error, so only the decision varies.
TEST(EventRules, EachKindFiresOnItsOwnEventsOnly) {
  using Kind = ipc::AlertRuleKind;
  struct Case {
    Kind kind;
    std::string event;
    bool fires;
  };
  // An exit fires unless exitCode is exactly "0" or missing, so an empty string and "00" still
  // fire, and only the "die" action counts. The health kind needs the exact action text, a
  // trailing space included, and a resource threshold rule never fires on an event.
  const Case cases[] = {
      {Kind::ContainerExitNonZero, R"({"Action":"die","Actor":{"Attributes":{"exitCode":"137"}}})", true},
      {Kind::ContainerExitNonZero, R"({"Action":"die","Actor":{"Attributes":{"exitCode":""}}})", true},
      {Kind::ContainerExitNonZero, R"({"Action":"die","Actor":{"Attributes":{"exitCode":"00"}}})", true},
      {Kind::ContainerExitNonZero, R"({"Action":"die","Actor":{"Attributes":{"exitCode":"0"}}})", false},
      {Kind::ContainerExitNonZero, R"({"Action":"die","Actor":{"Attributes":{}}})", false},
      {Kind::ContainerExitNonZero, R"({"Action":"kill","Actor":{"Attributes":{"exitCode":"1"}}})", false},
      {Kind::HealthUnhealthy, R"({"Action":"health_status: unhealthy"})", true},
      {Kind::HealthUnhealthy, R"({"Action":"health_status: unhealthy "})", false},
      {Kind::HealthUnhealthy, R"({"Action":"health_status: healthy"})", false},
      {Kind::ResourceThreshold, R"({"Action":"die","Actor":{"Attributes":{"exitCode":"1"}}})", false},
  };
  // match_rule takes a restart source for every kind; none of these cases records into it.
  alerts::InMemoryRestartSource restarts(1h);
  for (const auto& c : cases) {
    auto matched = alerts::match_rule(rule(c.kind), event(c.event), restarts, "LOCALHOST", kNow);
    // ASSERT stops the loop at the first error, because the dereference below needs a value.
    ASSERT_TRUE(matched) << c.event;
    EXPECT_EQ(*matched, c.fires) << c.event;
  }
}

TEST(EventRules, ScopesCompareProjectsAndFullIdsExactly) {
  using Scope = ipc::AlertScope;
  struct Case {
    Scope scope;
    std::vector<std::string> targets;
    std::string event;
    bool in_scope;
  };
  // One event with the full id "abcdef" and compose project "web", reused by the project and id
  // cases.
  const std::string web = R"({"Actor":{"ID":"abcdef","Attributes":{"com.docker.compose.project":"web"}}})";
  // Comparison is exact and case-sensitive: "Web" misses "web", the prefix "abc" misses "abcdef",
  // an empty target list matches nothing, an event without the project label is outside every
  // project scope, and an empty-string target does not match an event with no id. AllContainers
  // matches even an empty event.
  const Case cases[] = {
      {Scope::AllContainers, {}, R"({})", true},
      {Scope::ComposeProject, {"db", "web"}, web, true},
      {Scope::ComposeProject, {"Web"}, web, false},
      {Scope::ComposeProject, {}, web, false},
      {Scope::ComposeProject, {"web"}, R"({"Actor":{"ID":"abcdef"}})", false},
      {Scope::ContainerIds, {"abcdef"}, web, true},
      {Scope::ContainerIds, {"abc"}, web, false},
      {Scope::ContainerIds, {""}, R"({"Actor":{"Attributes":{}}})", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(alerts::rule_matches_event_scope(rule(ipc::AlertRuleKind::HealthUnhealthy, c.scope, c.targets), event(c.event)),
              c.in_scope)
        << c.event;
  }
}

TEST(EventRules, ARestartBurstCountsTheRestartsOfOneContainerOnOneHostWithinTheWindow) {
  alerts::InMemoryRestartSource restarts(1h);
  // The rule fires once 3 restarts of one container on one host fall within 60 seconds.
  auto burst = rule(ipc::AlertRuleKind::RestartBurst, ipc::AlertScope::AllContainers, {},
                    Json::parse(R"({"count":3,"windowSeconds":60})"));
  // Builds a restart event whose time is given in whole seconds with no timeNano, so
  // event_timestamp takes the seconds.
  auto restart_at = [](const char* id, std::int64_t seconds) {
    return event(R"({"Action":"restart","Actor":{"ID":")" + std::string(id) + R"("},"time":)" + std::to_string(seconds) + "}");
  };
  constexpr std::int64_t t0 = 1'740'823'200;  // 2025-03-01T10:00:00Z
  // Records into the shared history through event_timestamp, the same time rule the engine applies
  // to incoming events.
  auto record = [&](const char* host, const char* id, std::int64_t seconds) {
    restarts.record(host, id, alerts::event_timestamp(restart_at(id, seconds), kNow));
  };
  // The expected must hold a value; if it holds an error, the failure is reported and the call
  // counts as not firing.
  auto fires = [&](const char* host, const char* id, std::int64_t seconds) {
    auto matched = alerts::match_rule(burst, restart_at(id, seconds), restarts, host, kNow);
    EXPECT_TRUE(matched);
    return matched.value_or(false);
  };
  record("h", "c", t0 - 1);  // 61 s before the third restart
  record("h", "c", t0 + 10);
  // Restarts on another host or of another container are kept under their own key and never count
  // toward h/c.
  record("other-host", "c", t0 + 20);
  record("h", "other-container", t0 + 30);
  record("h", "c", t0 + 60);
  // At t0+60 the window is [t0, t0+60]: t0-1 lies 61 s back, so only t0+10 and t0+60 count, and 2
  // is below 3.
  EXPECT_FALSE(fires("h", "c", t0 + 60));
  record("h", "c", t0 + 70);
  EXPECT_TRUE(fires("h", "c", t0 + 70));  // t0+10, t0+60 and t0+70, the window's start included
  // other-host has only its one restart of c, at t0+20.
  EXPECT_FALSE(fires("other-host", "c", t0 + 70));

  // A count given as a string cannot be read as burst params.
  auto unreadable = rule(ipc::AlertRuleKind::RestartBurst, ipc::AlertScope::AllContainers, {},
                         Json::parse(R"({"count":"3"})"));
  // For a restart event the params are read, so the unreadable count comes back as a Json error,
  // not as false.
  auto refused = alerts::match_rule(unreadable, restart_at("c", t0), restarts, "h", kNow);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, alerts::AlertErrorKind::Json);
  // A non-restart action gives false without error, so the params are only read when a restart
  // arrives.
  auto ignored = alerts::match_rule(unreadable, event(R"({"Action":"die"})"), restarts, "h", kNow);
  EXPECT_EQ(ignored, false);
}

// count_within includes both bounds: moving the start one nanosecond later or the end a
// millisecond earlier drops one of the three. An empty history gives 0 and the host is part of the
// key.
TEST(RestartHistory, CountsBothEndsOfTheWindow) {
  alerts::InMemoryRestartSource restarts(3600s);
  EXPECT_EQ(restarts.count_within("h", "c", utc_at("2025-03-01T00:00:00Z"), utc_at("2025-03-02T00:00:00Z")), 0u);
  restarts.record("h", "c", utc_at("2025-03-01T10:00:00Z"));
  restarts.record("h", "c", utc_at("2025-03-01T10:00:30Z"));
  restarts.record("h", "c", utc_at("2025-03-01T10:01:00Z"));
  EXPECT_EQ(restarts.count_within("h", "c", utc_at("2025-03-01T10:00:00Z"), utc_at("2025-03-01T10:01:00Z")), 3u);
  EXPECT_EQ(restarts.count_within("h", "c", utc_at("2025-03-01T10:00:00.000000001Z"), utc_at("2025-03-01T10:01:00Z")), 2u);
  EXPECT_EQ(restarts.count_within("h", "c", utc_at("2025-03-01T10:00:00Z"), utc_at("2025-03-01T10:00:59.999Z")), 2u);
  EXPECT_EQ(restarts.count_within("other", "c", utc_at("2025-03-01T10:00:00Z"), utc_at("2025-03-01T10:01:00Z")), 0u);
}

TEST(RestartHistory, ForgetsWhatFallsOutOfTheRetentionForGood) {
  alerts::InMemoryRestartSource restarts(3600s);
  restarts.record("h", "c", utc_at("2025-03-01T09:00:00Z"));
  restarts.record("h", "c", utc_at("2025-03-01T10:00:00Z"));
  // Exactly an hour after 09:00 it is still kept; asked a nanosecond later, it is gone.
  EXPECT_EQ(restarts.count_within("h", "c", utc_at("2025-03-01T08:00:00Z"), utc_at("2025-03-01T10:00:00Z")), 2u);
  // An end of 10:00:00.000000001 puts 09:00 more than an hour back, so it drops out.
  EXPECT_EQ(restarts.count_within("h", "c", utc_at("2025-03-01T08:00:00Z"), utc_at("2025-03-01T10:00:00.000000001Z")), 1u);
  // The first query again now gives 1: the prune done by the previous query is permanent, so a
  // later query with an earlier end cannot bring it back.
  EXPECT_EQ(restarts.count_within("h", "c", utc_at("2025-03-01T08:00:00Z"), utc_at("2025-03-01T10:00:00Z")), 1u);
  // Recording prunes too: relative to the new restart's own time.
  restarts.record("h", "c", utc_at("2025-03-01T11:00:00.5Z"));
  // Recording at 11:00:00.5 prunes 10:00:00, now more than an hour earlier, leaving only the new
  // restart.
  EXPECT_EQ(restarts.count_within("h", "c", utc_at("2025-03-01T08:00:00Z"), utc_at("2025-03-01T11:00:00.5Z")), 1u);
}

// timeNano wins when both are present, so time 1 is ignored; time 0 is the epoch itself and a
// negative timeNano lands before 1970. The largest int64 seconds value falls back to now, as does
// an event with no time.
TEST(EventTimes, TakeNanosecondsThenSecondsThenNow) {
  EXPECT_EQ(alerts::event_timestamp(event(R"({"timeNano":1700000000500000000,"time":1})"), kNow),
            utc_at("2023-11-14T22:13:20.5Z"));
  EXPECT_EQ(alerts::event_timestamp(event(R"({"time":0})"), kNow), utc_at("1970-01-01T00:00:00Z"));
  EXPECT_EQ(alerts::event_timestamp(event(R"({"timeNano":-1})"), kNow), utc_at("1969-12-31T23:59:59.999999999Z"));
  EXPECT_EQ(alerts::event_timestamp(event(R"({"time":9223372036854775807})"), kNow), kNow);
  EXPECT_EQ(alerts::event_timestamp(event(R"({})"), kNow), kNow);
}

// The delay is 2 s times (attempt + 1), capped at 30: attempt 13 gives 28, 14 reaches 30, and the
// largest uint32 attempt still gives 30.
TEST(ReconnectDelay, GrowsByTwoSecondsUpToThirty) {
  const std::pair<std::uint32_t, std::int64_t> cases[] = {{0, 2}, {1, 4}, {13, 28}, {14, 30}, {15, 30}, {4294967295u, 30}};
  for (auto [attempt, seconds] : cases) EXPECT_EQ(alerts::reconnect_delay(attempt).count(), seconds) << attempt;
}

// The params are metric cpu, the operator under test, threshold 80 and 60 seconds.
TEST(ThresholdBreach, EveryValueMustBeOnTheBreachingSide) {
  auto params = [](const char* comparison) { return ipc::ResourceThresholdParams{"cpu", comparison, 80.0, 60}; };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // With ">" a sample equal to 80 does not breach, so one value on the wrong side is enough to
  // refuse.
  EXPECT_FALSE(alerts::evaluate_resource_threshold(params(">"), {80.0, 90.0}));
  EXPECT_TRUE(alerts::evaluate_resource_threshold(params(">="), {80.0, 90.0}));
  EXPECT_TRUE(alerts::evaluate_resource_threshold(params(">"), {80.5}));
  // An empty sample list never breaches, a NaN among breaching values blocks the breach, and "<"
  // or ">= " with a trailing space never breach.
  EXPECT_FALSE(alerts::evaluate_resource_threshold(params(">"), {}));
  EXPECT_FALSE(alerts::evaluate_resource_threshold(params(">"), {90.0, nan}));
  EXPECT_FALSE(alerts::evaluate_resource_threshold(params("<"), {10.0}));
  EXPECT_FALSE(alerts::evaluate_resource_threshold(params(">= "), {90.0}));
}

TEST(ThresholdCoverage, HolesUpToTheToleranceStillCover) {
  const auto start = utc_at("2025-03-01T10:00:00Z");
  const auto end = utc_at("2025-03-01T10:01:00Z");
  // Every point gets the value 1.0, so only the times decide coverage here.
  auto points = [](std::vector<ipc::UtcTime> times) {
    std::vector<alerts::MetricPoint> list;
    for (auto time : times) list.push_back({time, 1.0});
    return list;
  };
  // Samples every 10 s from start+10 to start+50: the gaps from start to the first point, between
  // points and from the last point to end are all exactly 10 s, which the tolerance allows.
  auto every_ten = points({start + 10s, start + 20s, start + 30s, start + 40s, start + 50s});
  EXPECT_TRUE(alerts::has_continuous_sample_coverage(every_ten, start, end, 10s));
  // One nanosecond late, the leading gap is 10 s + 1 ns and exceeds the tolerance.
  auto late_first = points({start + 10s + 1ns, start + 20s, start + 30s, start + 40s, start + 50s});
  EXPECT_FALSE(alerts::has_continuous_sample_coverage(late_first, start, end, 10s));
  // One nanosecond early, the trailing gap to end is 10 s + 1 ns.
  auto early_last = points({start + 10s, start + 20s, start + 30s, start + 40s, start + 50s - 1ns});
  EXPECT_FALSE(alerts::has_continuous_sample_coverage(early_last, start, end, 10s));
  // The gap from start+15s to start+25s+1ns is 10 s + 1 ns, even though every other gap is
  // shorter.
  auto hole = points({start + 5s, start + 15s, start + 25s + 1ns, start + 35s, start + 50s});
  EXPECT_FALSE(alerts::has_continuous_sample_coverage(hole, start, end, 10s));
  // Unsorted input and points outside the window are no holes.
  auto unsorted =
      points({start + 52s, start - 3s, start + 5s, start + 25s, start + 15s, start + 35s, start + 45s, end + 1s});
  // After dropping start-3s and end+1s and sorting, the points are 5, 15, 25, 35, 45 and 52 s,
  // with gaps of at most 10 s and 8 s left to end.
  EXPECT_TRUE(alerts::has_continuous_sample_coverage(unsorted, start, end, 10s));
  // No samples means no coverage.
  EXPECT_FALSE(alerts::has_continuous_sample_coverage({}, start, end, 10s));
  // Sampling every 30 s leaves 30 s holes: covered once the tolerance follows the interval.
  auto sparse = points({start + 30s, end});
  // The 30 s gaps exceed the fixed 10 s tolerance.
  EXPECT_FALSE(alerts::has_continuous_sample_coverage(sparse, start, end, 10s));
  // coverage_tolerance(30s) is 60 s, so the same 30 s gaps pass.
  EXPECT_TRUE(alerts::has_continuous_sample_coverage(sparse, start, end, alerts::coverage_tolerance(30s)));
  // A window reaching past the start of time is never covered.
  EXPECT_FALSE(alerts::has_continuous_sample_coverage(every_ten, ipc::UtcTime::min(), end, 10s));
}

// The tolerance is the larger of 10 s and twice the interval: 5 s gives 10 s, 6 s gives 12 s.
TEST(ThresholdCoverage, ToleranceIsTenSecondsOrTwoIntervals) {
  EXPECT_EQ(alerts::coverage_tolerance(1s), 10s);
  EXPECT_EQ(alerts::coverage_tolerance(5s), 10s);
  EXPECT_EQ(alerts::coverage_tolerance(6s), 12s);
  EXPECT_EQ(alerts::coverage_tolerance(60s), 120s);
}

TEST(ThresholdScope, SamplesMatchByProjectMapOrFullId) {
  // Maps container id "abc" to project "web"; a sample's project is taken only from this map.
  const alerts::ComposeProjects projects{{"abc", "web"}};
  using Scope = ipc::AlertScope;
  // AllContainers matches any id, even with no project map.
  EXPECT_TRUE(alerts::sample_matches_scope(rule(ipc::AlertRuleKind::ResourceThreshold), "zzz", {}));
  EXPECT_TRUE(alerts::sample_matches_scope(rule(ipc::AlertRuleKind::ResourceThreshold, Scope::ComposeProject, {"web"}),
                                           "abc", projects));
  // Without an entry in the map, the container is outside every project scope.
  EXPECT_FALSE(alerts::sample_matches_scope(rule(ipc::AlertRuleKind::ResourceThreshold, Scope::ComposeProject, {"web"}),
                                            "abc", {}));
  EXPECT_FALSE(alerts::sample_matches_scope(rule(ipc::AlertRuleKind::ResourceThreshold, Scope::ComposeProject, {"db"}),
                                            "abc", projects));
  EXPECT_TRUE(alerts::sample_matches_scope(rule(ipc::AlertRuleKind::ResourceThreshold, Scope::ContainerIds, {"abc"}),
                                           "abc", {}));
  // Ids must match in full; the prefix "ab" misses "abc".
  EXPECT_FALSE(alerts::sample_matches_scope(rule(ipc::AlertRuleKind::ResourceThreshold, Scope::ContainerIds, {"ab"}),
                                            "abc", {}));
}

}  // namespace
