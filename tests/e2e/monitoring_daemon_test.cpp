// Monitoring in the real daemon over HTTP: the alert procedures and their coded answers, a
// "die" rule fired by the private engine's events and sent to a webhook, samples taken every
// second, and the statistics tasks.

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <SQLiteCpp/Database.h>

#include "ipc-types/codec/codec.hpp"
#include "ipc-types/protocol/ipc_discovery.hpp"
#include "tests/support/capture_server.hpp"
#include "tests/support/daemon_process.hpp"
#include "tests/support/fixtures.hpp"
#include "tests/support/loopback_http.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

namespace ipc = kestrelyn::ipc;
namespace test = kestrelyn::test;
using namespace std::chrono_literals;
using Json = ipc::Json;

// Generous: the sanitizer build starts slowly on a busy machine.
constexpr auto kStartupLimit = 30s;
// Also bounds the sampling and scheduler waits, not only event waits.
constexpr auto kEventLimit = 60s;

// A daemon whose LOCALHOST is the private engine (the shared "docker" fixture or the
// "quiet-docker" one), its settings written before it starts.
struct MonitoredDaemon {
  // Holds persist.json, the discovery file and the database the tests open directly.
  test::TempDir dir{"km"};
  // Started in the constructor body, after persist.json is written.
  std::optional<test::DaemonProcess> process;
  // Stays default-constructed when startup fails; the failure is recorded as an expectation rather
  // than thrown.
  ipc::IpcDiscovery discovery;

  // When the engine fixture is available, its socket is written to persist.json before the daemon
  // starts; otherwise the daemon runs without it. The constructor then waits for the discovery
  // file and reads the port and token from it.
  explicit MonitoredDaemon(std::vector<std::string> env, std::string_view engine_fixture = "docker") {
    if (test::missing_fixture(engine_fixture) == std::nullopt) {
      auto engine = engine_fixture == "docker" ? test::docker_fixture() : test::quiet_docker_fixture();
      test::write_file(dir / "persist.json", Json{{"persist", {{"dockerSocketPath", engine.socket}}}}.dump());
    }
    process.emplace(test::DaemonProcess::start(dir.path(), std::move(env)));
    auto text = test::wait_for_discovery_text(dir / "daemon-ipc.json", process->pid(), kStartupLimit);
    EXPECT_TRUE(text) << process->stderr_text();
    if (!text) return;
    auto record = ipc::from_text<ipc::IpcDiscovery>(*text);
    EXPECT_TRUE(record);
    if (record) discovery = *record;
  }

  // Each call opens a new loopback connection. The bearer token and JSON content type are added
  // after any headers the caller passed.
  test::HttpReply post(const std::string& rpc, const std::string& body,
                       std::vector<std::pair<std::string, std::string>> more = {}) const {
    test::LoopbackHttp http(discovery.port);
    more.emplace_back("Authorization", "Bearer " + discovery.token);
    more.emplace_back("Content-Type", "application/json");
    return http.request("POST", "/v1/call/" + rpc, more, body);
  }

  // Wraps the arguments with confirm:true, without which the daemon refuses destructive
  // procedures.
  Json confirmed(const std::string& rpc, const std::string& params) const {
    auto reply = post(rpc, R"({"confirm":true,"params":)" + params + "}");
    EXPECT_EQ(reply.status, 200u) << rpc << " " << reply.body;
    return Json::parse(reply.body, nullptr, false);
  }

  Json events() const {
    auto reply = post("alert_event_list", R"({"limit":1000})");
    EXPECT_EQ(reply.status, 200u) << reply.body;
    return Json::parse(reply.body, nullptr, false);
  }

  // Counts events by rule id; an event without one is read as "" and never matches.
  int events_of(const std::string& rule_id) const {
    int count = 0;
    for (const auto& event : events()) count += event.value("ruleId", "") == rule_id ? 1 : 0;
    return count;
  }
};

// Waits for `done`, looking again every 50 ms, at most `limit`.
template <class Done>
bool wait_until(Done done, std::chrono::milliseconds limit) {
  // done is checked before the deadline, so a condition that already holds returns true at once,
  // and false comes only once the limit has passed.
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

// On an engine of its own: the rule it adds watches every container, and the event list it reads
// is empty only while no container exits there.
TEST(MonitoringDaemon, AlertProceduresAnswerWithTheirCodes) {
  // Sampling is turned off so only alert state is exercised.
  MonitoredDaemon daemon({"KESTRELYN_DAEMON_DISABLE_SAMPLING=1"}, "quiet-docker");
  auto listed = daemon.post("alert_rule_list", "{}");
  ASSERT_EQ(listed.status, 200u) << listed.body;
  auto rules = Json::parse(listed.body);
  // A fresh daemon has two built-in rules, both disabled.
  ASSERT_EQ(rules.size(), 2u);
  for (const auto& rule : rules) {
    EXPECT_EQ(rule.at("isBuiltin"), true);
    EXPECT_EQ(rule.at("enabled"), false);
  }

  auto created = daemon.confirmed(
      "alert_rule_upsert",
      R"({"name":"crash","kind":"container_exit_non_zero","scope":"all_containers","params":{},"severity":"info"})");
  // The new rule's id is expected to be 36 characters; later cases reuse it.
  auto custom = created.value("id", "");
  EXPECT_EQ(custom.size(), 36u) << created;

  struct Case {
    std::string rpc;
    std::string body;
    unsigned status;
    std::string answer;  // the whole body
  };
  // The cases run in order: the custom rule must still exist for the reset case, and the last case
  // deletes it, answering null.
  const Case cases[] = {
      {"alert_rule_upsert",
       R"({"confirm":false,"params":{"name":"x","kind":"health_unhealthy","scope":"all_containers","params":{},"severity":"info"}})",
       400, R"({"error":"bad request: destructive requests require confirm=true"})"},
      {"alert_rule_upsert",
       R"({"confirm":true,"params":{"name":" ","kind":"health_unhealthy","scope":"all_containers","params":{},"severity":"info"}})",
       400, R"({"error":{"code":"alert_rule_invalid","message":"Alert rule name is required"}})"},
      {"alert_rule_delete", R"({"confirm":true,"params":{"ruleId":"preset-restart-loop"}})", 409,
       R"({"error":{"code":"alert_rule_builtin_protected","message":"rule preset-restart-loop is built-in"}})"},
      {"alert_rule_delete", R"({"confirm":true,"params":{"ruleId":"ghost"}})", 404,
       R"({"error":{"code":"alert_rule_not_found","message":"rule ghost not found"}})"},
      {"alert_rule_reset", R"({"confirm":true,"params":{"ruleId":")" + custom + R"("}})", 409,
       R"({"error":{"code":"alert_rule_builtin_protected","message":"rule )" + custom +
           R"( is not built-in and has no defaults"}})"},
      {"alert_rule_reset", R"({"confirm":true,"params":{"ruleId":"ghost"}})", 404,
       R"({"error":{"code":"alert_rule_not_found","message":"rule ghost not found"}})"},
      {"alert_event_list", R"({"limit":0})", 200, "[]"},
      {"alert_event_list", "{}", 200, "[]"},
      {"alert_rule_delete", R"({"confirm":true,"params":{"ruleId":")" + custom + R"("}})", 200, "null"},
  };
  for (const auto& c : cases) {
    auto reply = daemon.post(c.rpc, c.body);
    EXPECT_EQ(reply.status, c.status) << c.rpc << " " << c.body;
    EXPECT_EQ(Json::parse(reply.body, nullptr, false), Json::parse(c.answer)) << c.rpc << " " << c.body;
  }
  // A negative limit fails to decode the body, so the error is a text prefix rather than a coded
  // object.
  auto negative = daemon.post("alert_event_list", R"({"limit":-1})");
  EXPECT_EQ(negative.status, 400u);
  EXPECT_TRUE(Json::parse(negative.body).at("error").get<std::string>().starts_with("bad request: invalid request body: "))
      << negative.body;
  // These procedures refuse a host header even when it names LOCALHOST.
  auto with_host = daemon.post("alert_rule_list", "{}", {{"X-Kestrelyn-Host", "LOCALHOST"}});
  EXPECT_EQ(with_host.status, 400u);
  EXPECT_EQ(Json::parse(with_host.body), Json::parse(R"({"error":"host header is not allowed for this rpc"})"));

  // Resetting a built-in rule restores its default name and its disabled state.
  auto reset = daemon.confirmed("alert_rule_reset", R"({"ruleId":"preset-container-crash"})");
  EXPECT_EQ(reset.at("name"), "Container crash (non-zero exit)");
  EXPECT_EQ(reset.at("enabled"), false);
}

// A witness rule with no cooldown counts every exit, while the crash rule with an hour's cooldown
// must fire once over the same exits.
TEST(MonitoringDaemon, ADieRuleFiresFromTheEnginesEventsOncePerCooldown) {
  REQUIRE_FIXTURE("docker");
  MonitoredDaemon daemon({"KESTRELYN_DAEMON_DISABLE_SAMPLING=1"});
  auto project = test::unique_name("ktmon");
  // The unique project name keeps exits from other tests out of both rules' scope.
  auto scoped = R"("scope":"compose_project","targetIds":[")" + project + R"("])";
  auto witness = daemon.confirmed("alert_rule_upsert", R"({"name":"witness","kind":"container_exit_non_zero",)" +
                                                           scoped + R"(,"params":{},"severity":"info"})")
                     .value("id", "");
  // A webhook of the test's own, beside the desktop channel (whose application does not run here).
  test::CaptureServer hook;
  auto channel = daemon.confirmed("notification_create", Json{{"name", "hook"}, {"url", "generic+http://" +
                                                                                        hook.authority() + "/hook"}}
                                                             .dump())
                     .value("id", "");
  // The crash rule also names "system-default", but only the webhook is expected in
  // deliveredChannels.
  auto crash = daemon.confirmed("alert_rule_upsert", R"({"name":"crash","kind":"container_exit_non_zero",)" + scoped +
                                                         R"(,"params":{},"severity":"critical","cooldownSeconds":3600,)"
                                                         R"("channels":["system-default",")" +
                                                         channel + R"("]})")
                   .value("id", "");

  std::vector<std::string> names;
  // Each call starts a container in the project that exits with status 4 without a network,
  // recording its name for cleanup.
  auto exits = [&] {
    auto name = test::unique_name("kt-monitor");
    names.push_back(name);
    auto ran = test::run_docker(test::docker_fixture(), {"run", "-d", "--network", "none", "--name", name, "--label",
                                                         "com.docker.compose.project=" + project,
                                                         "kestrelyn-test/busybox:latest", "sh", "-c", "exit 4"});
    EXPECT_TRUE(ran.ok()) << ran.describe();
  };
  // Only what happens once the daemon follows the engine's events counts: containers exit until
  // the daemon has seen one.
  int dies = 0;
  // Up to 20 exits, each followed by a wait of up to 3 seconds, until the witness has recorded
  // one. One more exit then follows, and the test waits for the witness count to reach the number
  // of containers started.
  for (int attempt = 0; attempt < 20 && daemon.events_of(witness) == 0; ++attempt) {
    exits();
    ++dies;
    wait_until([&] { return daemon.events_of(witness) > 0; }, 3s);
  }
  exits();
  ++dies;
  EXPECT_TRUE(wait_until([&] { return daemon.events_of(witness) >= dies; }, kEventLimit))
      << daemon.process->stderr_text();
  // Several exits happened, but the cooldown lets the crash rule fire only once.
  EXPECT_EQ(daemon.events_of(crash), 1);
  for (const auto& event : daemon.events()) {
    if (event.at("ruleId") != crash) continue;
    EXPECT_EQ(event.at("hostId"), "LOCALHOST");
    EXPECT_EQ(event.at("context"), Json::parse(R"({"kind":"ContainerExitNonZero"})"));
    EXPECT_EQ(event.at("deliveredChannels"), Json::array({channel}));
    // The trigger time is written in UTC with a Z suffix.
    EXPECT_TRUE(event.at("triggeredAt").get<std::string>().ends_with("Z")) << event;
  }
  // Sent once, to the webhook, before the alert was recorded.
  auto sent = hook.requests();
  // Exactly one webhook request, in line with the single crash event.
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent.front().method, "POST");
  EXPECT_EQ(sent.front().target, "/hook");
  EXPECT_NE(sent.front().body.find("Critical: crash"), std::string::npos) << sent.front().body;
  // Cleanup results are ignored so a failed removal does not fail the test.
  for (const auto& name : names) {
    auto removed = test::run_docker(test::docker_fixture(), {"rm", "-f", name});
    (void)removed;
  }
}

// On an engine of its own, which holds only the containers it counts on.
TEST(MonitoringDaemon, SamplesEveryRunningContainerAtTheConfiguredInterval) {
  REQUIRE_FIXTURE("quiet-docker");
  auto engine = test::quiet_docker_fixture();
  // More containers than an engine that answers a one-shot reading once a second could read one
  // after another within the step's five seconds.
  constexpr int kContainers = 8;
  std::vector<std::string> names;
  std::vector<std::string> ids;
  for (int index = 0; index < kContainers; ++index) {
    names.push_back(test::unique_name("kt-monitor"));
    auto ran = test::run_docker(engine, {"run", "-d", "--network", "none", "--name", names.back(),
                                       "kestrelyn-test/busybox:latest", "sleep", "3600"});
    ASSERT_TRUE(ran.ok()) << ran.describe();
    // The container id is the first line of the run output.
    ids.push_back(ran.out.substr(0, ran.out.find_first_of("\r\n")));
  }
  // The daemon starts only after all the containers are running, sampling every second.
  MonitoredDaemon daemon({"KESTRELYN_DAEMON_SAMPLE_INTERVAL_SECONDS=1"}, "quiet-docker");
  SQLite::Database database((daemon.dir / "kestrelyn.db").string(), SQLite::OPEN_READONLY);
  // The daemon writes to this database at the same time, so reads wait up to 5000 ms for its lock.
  database.setBusyTimeout(5000);
  auto samples = [&](const std::string& id) {
    SQLite::Statement query(database, "SELECT count(*) FROM stats_samples_raw WHERE host_id = 'LOCALHOST' AND "
                                      "container_id = ?1");
    query.bind(1, id);
    query.executeStep();
    return query.getColumn(0).getInt();
  };
  // Every container needs at least three raw samples of its own.
  auto all_sampled = [&] {
    return std::ranges::all_of(ids, [&](const std::string& id) { return samples(id) >= 3; });
  };
  EXPECT_TRUE(wait_until(all_sampled, kEventLimit)) << daemon.process->stderr_text();
  for (const auto& name : names) {
    auto removed = test::run_docker(engine, {"rm", "-f", name});
    (void)removed;
  }
}

TEST(MonitoringDaemon, TheStatisticsTasksRollUpAndPruneThroughTheScheduler) {
  MonitoredDaemon daemon({"KESTRELYN_DAEMON_DISABLE_SAMPLING=1"});
  {
    // Two samples of a bucket that ended minutes ago, and one older than the raw retention.
    SQLite::Database database((daemon.dir / "kestrelyn.db").string(), SQLite::OPEN_READWRITE);
    // Waits up to 5000 ms if the daemon holds the lock at that moment.
    database.setBusyTimeout(5000);
    // Timestamps are truncated to the minute: 11 and 10 minutes ago, then one two hours back.
    database.exec(
        "INSERT INTO stats_samples_raw VALUES "
        "('r1', 'LOCALHOST', 'c', strftime('%Y-%m-%dT%H:%M:00+00:00', 'now', '-11 minutes'), 10, 1, 5, 0, 0, 0), "
        "('r2', 'LOCALHOST', 'c', strftime('%Y-%m-%dT%H:%M:00+00:00', 'now', '-10 minutes'), 30, 1, 9, 0, 0, 0), "
        "('old', 'LOCALHOST', 'c', strftime('%Y-%m-%dT%H:%M:%S+00:00', 'now', '-2 hours'), 1, 1, 0, 0, 0, 0)");
  }
  // Aggregation runs before pruning, and each must finish before the next starts.
  for (const char* task : {"stats-aggregation-default", "stats-retention-prune-default"}) {
    auto started = daemon.confirmed("scheduler_run_now", std::string(R"({"taskId":")") + task + R"("})");
    EXPECT_TRUE(started.contains("runId")) << started;
    // The first run listed has to have a status other than null or "running".
    auto finished = [&] {
      auto reply = daemon.post("scheduler_list_runs", std::string(R"({"taskId":")") + task + R"("})");
      auto runs = Json::parse(reply.body, nullptr, false);
      return runs.is_array() && !runs.empty() && !runs.front().at("status").is_null() &&
             runs.front().at("status") != "running";
    };
    ASSERT_TRUE(wait_until(finished, kEventLimit)) << task;
    auto reply = daemon.post("scheduler_list_runs", std::string(R"({"taskId":")") + task + R"("})");
    EXPECT_EQ(Json::parse(reply.body).front().at("status"), "success") << reply.body;
  }
  SQLite::Database database((daemon.dir / "kestrelyn.db").string(), SQLite::OPEN_READONLY);
  SQLite::Statement rolled(database, "SELECT count(*), sum(cpu_percent), sum(net_rx_bytes) FROM stats_samples_5m");
  ASSERT_TRUE(rolled.executeStep());
  // The two samples share one bucket, or sit in two neighbouring ones when a bucket ends between them.
  auto buckets = rolled.getColumn(0).getInt();
  // With one bucket, the expected values are the average cpu (10+30)/2 = 20 and the difference 9-5
  // = 4. With two buckets, each holds one sample, so cpu sums to 10+30 = 40 and there is no
  // difference to take.
  EXPECT_TRUE(buckets == 1 || buckets == 2) << buckets;
  EXPECT_EQ(rolled.getColumn(1).getDouble(), buckets == 1 ? 20.0 : 40.0);
  EXPECT_EQ(rolled.getColumn(2).getInt64(), buckets == 1 ? 4 : 0);
  SQLite::Statement raw(database, "SELECT group_concat(id) FROM stats_samples_raw");
  ASSERT_TRUE(raw.executeStep());
  // Pruning removed only the sample older than the raw retention; the two that were rolled up
  // remain.
  EXPECT_EQ(raw.getColumn(0).getString(), "r1,r2");
}

}  // namespace
