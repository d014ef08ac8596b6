// The scheduler in the real daemon over HTTP: the procedures and their coded answers, tasks run
// by the worker (through the daemon's scripted test handler), and what a kill or a SIGTERM
// leaves in the run history.

#include <csignal>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <SQLiteCpp/Database.h>

#include "core/db/baseline.hpp"
#include "ipc-types/codec/codec.hpp"
#include "ipc-types/protocol/ipc_discovery.hpp"
#include "tests/support/daemon_process.hpp"
#include "tests/support/loopback_http.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

namespace ipc = kestrelyn::ipc;
using namespace std::chrono_literals;
using kestrelyn::test::DaemonBuild;
using kestrelyn::test::DaemonProcess;
using kestrelyn::test::HttpReply;
using kestrelyn::test::LoopbackHttp;
using kestrelyn::test::TempDir;
using Json = ipc::Json;

// Generous: the sanitizer build starts slowly on a busy machine, and ticks come every 5 s.
constexpr auto scheduler_startup_limit = 30s;
constexpr auto run_limit = 40s;

struct Daemon {
  DaemonProcess process;
  ipc::IpcDiscovery discovery;

  // The scripted handler exists only in the test build of the daemon.
  static Daemon start(const std::filesystem::path& data, std::vector<std::string> env,
                      DaemonBuild build = DaemonBuild::Shipped) {
    auto process = DaemonProcess::start(data, std::move(env), build);
    auto text = kestrelyn::test::wait_for_discovery_text(data / "daemon-ipc.json", process.pid(), scheduler_startup_limit);
    EXPECT_TRUE(text) << process.stderr_text();
    ipc::IpcDiscovery discovery;
    if (text) {
      auto record = ipc::from_text<ipc::IpcDiscovery>(*text);
      EXPECT_TRUE(record);
      if (record) discovery = *record;
    }
    return Daemon{std::move(process), discovery};
  }

  HttpReply post(const std::string& rpc, const std::string& body,
                 std::vector<std::pair<std::string, std::string>> more = {}) const {
    LoopbackHttp http(discovery.port);
    more.emplace_back("Authorization", "Bearer " + discovery.token);
    more.emplace_back("Content-Type", "application/json");
    return http.request("POST", "/v1/call/" + rpc, more, body);
  }

  // A destructive procedure, confirmed.
  Json confirmed(const std::string& rpc, const std::string& params, unsigned status = 200) const {
    auto reply = post(rpc, R"({"confirm":true,"params":)" + params + "}");
    EXPECT_EQ(reply.status, status) << rpc << " " << reply.body;
    return Json::parse(reply.body, nullptr, false);
  }

  Json runs(const std::string& task) const {
    auto reply = post("scheduler_list_runs", R"({"taskId":")" + task + R"("})");
    EXPECT_EQ(reply.status, 200u) << reply.body;
    return Json::parse(reply.body, nullptr, false);
  }

  Json task(const std::string& id) const {
    auto reply = post("scheduler_list", "null");
    EXPECT_EQ(reply.status, 200u) << reply.body;
    for (auto& task : Json::parse(reply.body, nullptr, false))
      if (task.at("id") == id) return task;
    ADD_FAILURE() << "no task " << id;
    return Json();
  }
};

std::string upsert_params(const std::string& id, const std::string& kind, const std::string& schedule,
                          const std::string& config, bool enabled = true) {
  Json input{{"id", id}, {"kind", kind}, {"schedule", Json::parse(schedule)}, {"enabled", enabled},
             {"configJson", config}};
  return Json{{"input", input}}.dump();
}

// The scripted handler's marker once it holds `count` lines equal to `line`, or what it holds
// when `within` ran out.
std::string wait_for_lines(const std::filesystem::path& marker, const std::string& line, int count,
                           std::chrono::milliseconds within) {
  auto deadline = std::chrono::steady_clock::now() + within;
  std::string text;
  while (std::chrono::steady_clock::now() < deadline) {
    text = kestrelyn::test::read_file(marker);
    int seen = 0;
    std::size_t start = 0;
    while (start < text.size()) {
      auto end = text.find('\n', start);
      if (end == std::string::npos) break;
      if (text.compare(start, end - start, line) == 0) ++seen;
      start = end + 1;
    }
    if (seen >= count) return text;
    std::this_thread::sleep_for(20ms);
  }
  ADD_FAILURE() << "waited for " << count << " x '" << line << "'; marker holds:\n" << text;
  return text;
}

TEST(SchedulerDaemon, ProceduresAnswerWithTheirCodes) {
  TempDir dir;
  auto data = dir / "app.kestrelyn";
  auto daemon = Daemon::start(data, {});

  auto listed = daemon.post("scheduler_list", "null");
  ASSERT_EQ(listed.status, 200u) << listed.body;
  std::vector<std::string> seeded;
  for (const auto& task : Json::parse(listed.body)) {
    seeded.push_back(task.at("id"));
    EXPECT_FALSE(task.at("nextRunAt").is_null()) << task;
    EXPECT_EQ(task.at("isRunning"), false);
    EXPECT_TRUE(task.at("lastRunStatus").is_null());
  }
  std::sort(seeded.begin(), seeded.end());
  EXPECT_EQ(seeded, (std::vector<std::string>{"image-upgrade-check-default", "stats-aggregation-default",
                                              "stats-retention-prune-default"}));

  struct Case {
    std::string rpc;
    std::string body;
    unsigned status;
    std::string answer;  // the whole body
  };
  const Case cases[] = {
      {"scheduler_run_now", R"({"taskId":"stats-aggregation-default"})", 400,
       R"({"error":"bad request: destructive requests require confirm=true"})"},
      {"scheduler_run_now", R"({"confirm":true,"params":{"taskId":"ghost"}})", 404,
       R"({"error":{"code":"scheduler_task_not_found","details":{"id":"ghost"},"message":"task not found: ghost"}})"},
      {"scheduler_set_enabled", R"({"confirm":true,"params":{"taskId":"ghost","enabled":true}})", 404,
       R"({"error":{"code":"scheduler_task_not_found","details":{"id":"ghost"},"message":"task not found: ghost"}})"},
      {"scheduler_set_enabled", R"({"confirm":true,"params":{"taskId":"image-upgrade-check-default","enabled":false}})",
       200, "null"},
      // Disabled is refused before the kind is looked at.
      {"scheduler_run_now", R"({"confirm":true,"params":{"taskId":"image-upgrade-check-default"}})", 412,
       R"({"error":{"code":"scheduler_task_disabled","details":{"id":"image-upgrade-check-default"},)"
       R"("message":"task disabled: image-upgrade-check-default"}})"},
      {"scheduler_upsert",
       R"({"confirm":true,"params":)" + upsert_params("t", "auto_prune", R"({"kind":"interval_seconds","value":0})", "{}") + "}",
       400,
       R"({"error":{"code":"scheduler_invalid_schedule","details":{"reason":"interval_seconds must be positive, got 0"},)"
       R"("message":"interval_seconds must be positive, got 0"}})"},
      {"scheduler_upsert",
       R"({"confirm":true,"params":)" + upsert_params("t", "auto_prune", R"({"kind":"cron","value":"0 0 0 30 2 *"})", "{}") + "}",
       400,
       R"({"error":{"code":"scheduler_invalid_schedule","details":{"reason":"cron schedule '0 0 0 30 2 *' admits no time after now"},)"
       R"("message":"cron schedule '0 0 0 30 2 *' admits no time after now"}})"},
      {"scheduler_list_runs", R"({"taskId":"stats-aggregation-default","limit":0})", 200, "[]"},
      {"scheduler_list_runs", R"({"taskId":"nobody"})", 200, "[]"},
  };
  for (const auto& c : cases) {
    auto reply = daemon.post(c.rpc, c.body);
    EXPECT_EQ(reply.status, c.status) << c.rpc << " " << c.body;
    EXPECT_EQ(Json::parse(reply.body, nullptr, false), Json::parse(c.answer)) << c.rpc << " " << c.body;
  }

  auto with_host = daemon.post("scheduler_list", "null", {{"X-Kestrelyn-Host", "LOCALHOST"}});
  EXPECT_EQ(with_host.status, 400u);
  EXPECT_EQ(with_host.body, R"({"error":"host header is not allowed for this rpc"})");

  auto created = daemon.confirmed(
      "scheduler_upsert",
      R"({"input":{"kind":"auto_backup","schedule":{"kind":"cron","value":"0 0 3 * * MON"},"enabled":true,"configJson":"{}"}})");
  EXPECT_TRUE(std::regex_match(created.at("id").get<std::string>(),
                               std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")));
  EXPECT_TRUE(std::regex_match(created.at("nextRunAt").get<std::string>(), std::regex(R"(\d{4}-\d\d-\d\dT03:00:00Z)")));
  auto refused = daemon.confirmed("scheduler_run_now", R"({"taskId":")" + created.at("id").get<std::string>() + "\"}",
                                  412);
  EXPECT_EQ(refused.at("error").at("message"), "TaskKind::AutoBackup handler is pending relocation");
}

TEST(SchedulerDaemon, RunsTasksOnTheirScheduleAndOnDemandAndClosesHeldRunsAtShutdown) {
  TempDir dir;
  auto data = dir / "app.kestrelyn";
  auto marker = dir / "marker";
  auto daemon = Daemon::start(data, {"KESTRELYN_TEST_SCHEDULER_HANDLER=" + marker.string(),
                                     "KESTRELYN_DAEMON_SHUTDOWN_GRACE_MS=300"},
                              DaemonBuild::Test);
  daemon.confirmed("scheduler_upsert", upsert_params("every-2s", "auto_prune",
                                                     R"({"kind":"interval_seconds","value":2})", "ok"));
  daemon.confirmed("scheduler_upsert", upsert_params("held", "auto_prune",
                                                     R"({"kind":"interval_seconds","value":3600})", "hold"));

  wait_for_lines(marker, "end every-2s success", 2, run_limit);
  auto runs = daemon.runs("every-2s");
  ASSERT_GE(runs.size(), 2u) << runs;
  for (const auto& run : runs) {
    if (run.at("status") == "running") continue;
    EXPECT_EQ(run.at("status"), "success") << run;
    EXPECT_TRUE(run.at("message").is_null()) << run;
    EXPECT_LE(run.at("startedAt").get<std::string>(), run.at("finishedAt").get<std::string>()) << run;
  }

  auto started = daemon.confirmed("scheduler_run_now", R"({"taskId":"held"})");
  auto run_id = started.at("runId").get<std::string>();
  wait_for_lines(marker, "start held", 1, run_limit);
  auto again = daemon.confirmed("scheduler_run_now", R"({"taskId":"held"})", 409);
  EXPECT_EQ(again, Json::parse(R"({"error":{"code":"scheduler_task_already_running","details":{"task_id":"held"},)"
                               R"("message":"task is currently running: held"}})"));
  EXPECT_EQ(daemon.task("held").at("isRunning"), true);

  daemon.process.send(SIGTERM);
  auto exit = daemon.process.wait_exit(scheduler_startup_limit);
  ASSERT_TRUE(exit);
  EXPECT_EQ(exit->code, 0) << daemon.process.stderr_text();
  EXPECT_NE(daemon.process.stderr_text().find(
                "scheduler worker shutdown: shutdown grace (300ms) expired with 1 tasks still running"),
            std::string::npos)
      << daemon.process.stderr_text();

  SQLite::Database database((data / "kestrelyn.db").string());
  SQLite::Statement run(database, "SELECT status, message, finished_at IS NOT NULL FROM task_runs WHERE id = ?1");
  run.bind(1, run_id);
  ASSERT_TRUE(run.executeStep());
  EXPECT_EQ(run.getColumn(0).getString(), "error");
  EXPECT_EQ(run.getColumn(1).getString(), "shutdown grace expired");
  EXPECT_EQ(run.getColumn(2).getInt(), 1);
}

TEST(SchedulerDaemon, ARunCutShortByAKillIsClosedAtTheNextStartAndTheTaskRunsAgain) {
  TempDir dir;
  auto data = dir / "app.kestrelyn";
  auto marker = dir / "marker";
  std::vector<std::string> env{"KESTRELYN_TEST_SCHEDULER_HANDLER=" + marker.string()};
  std::string run_id;
  {
    auto daemon = Daemon::start(data, env, DaemonBuild::Test);
    daemon.confirmed("scheduler_upsert", upsert_params("held", "auto_prune",
                                                       R"({"kind":"interval_seconds","value":3600})", "hold"));
    run_id = daemon.confirmed("scheduler_run_now", R"({"taskId":"held"})").at("runId");
    wait_for_lines(marker, "start held", 1, run_limit);
    daemon.process.send(SIGKILL);
    auto exit = daemon.process.wait_exit(scheduler_startup_limit);
    ASSERT_TRUE(exit);
    EXPECT_EQ(exit->signal, SIGKILL);
  }

  auto daemon = Daemon::start(data, env, DaemonBuild::Test);
  auto runs = daemon.runs("held");
  ASSERT_EQ(runs.size(), 1u) << runs;
  EXPECT_EQ(runs[0].at("id"), run_id);
  EXPECT_EQ(runs[0].at("status"), "error");
  EXPECT_EQ(runs[0].at("message"), "interrupted: the daemon stopped during this run");
  EXPECT_FALSE(runs[0].at("finishedAt").is_null());
  EXPECT_EQ(daemon.task("held").at("isRunning"), false);

  daemon.confirmed("scheduler_upsert", upsert_params("held", "auto_prune",
                                                     R"({"kind":"interval_seconds","value":3600})", "ok"));
  daemon.confirmed("scheduler_run_now", R"({"taskId":"held"})");
  wait_for_lines(marker, "end held success", 1, run_limit);
}

TEST(SchedulerDaemon, AnEnabledRunnableTaskKeepsAnIdleDaemonUpUntilItIsDisabled) {
  TempDir dir;
  auto data = dir / "app.kestrelyn";
  auto marker = dir / "marker";
  std::filesystem::create_directories(data);
  std::filesystem::permissions(data, std::filesystem::perms::owner_all);
  ASSERT_TRUE(kestrelyn::db::reconcile(data / "kestrelyn.db").has_value());
  {
    SQLite::Database database((data / "kestrelyn.db").string(), SQLite::OPEN_READWRITE);
    // The seeded tasks would keep the daemon up of their own.
    database.exec("UPDATE tasks SET enabled = 0");
    database.exec("INSERT INTO tasks (id, kind, schedule_json, enabled, config_json) VALUES "
                  "('keeper', 'auto_prune', '{\"kind\":\"interval_seconds\",\"value\":1}', 1, 'ok')");
  }
  // With an idle timeout of zero, only the worker's guard keeps this daemon up across ticks (the
  // sampler, which holds one of its own, is off).
  auto daemon = Daemon::start(data, {"KESTRELYN_TEST_SCHEDULER_HANDLER=" + marker.string(),
                                     "KESTRELYN_DAEMON_IDLE_TIMEOUT_MS=0", "KESTRELYN_DAEMON_DISABLE_SAMPLING=1"},
                              DaemonBuild::Test);
  wait_for_lines(marker, "end keeper success", 2, run_limit);
  daemon.confirmed("scheduler_set_enabled", R"({"taskId":"keeper","enabled":false})");
  auto exit = daemon.process.wait_exit(run_limit);
  ASSERT_TRUE(exit) << "the daemon stayed up after its last task was disabled";
  EXPECT_EQ(exit->code, 0) << daemon.process.stderr_text();
}

}  // namespace
