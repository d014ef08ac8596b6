// The sampler and the alert engine against the private engine, through the daemon's own host
// resolution: samples of a busy and an idle container and their roll-ups, a CPU threshold rule,
// and "die" rules fired by the engine's event stream, with cooldowns, silences and rules that
// cannot be evaluated. Time is a clock moved by hand; the engine runs in real time.

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/alerts/evaluator.hpp"
#include "core/alerts/events_worker.hpp"
#include "core/time_series/sampler.hpp"
#include "daemon/runtime/monitoring_resolvers.hpp"
#include "tests/core/alerts/alert_bench.hpp"
#include "tests/daemon/adapters/adapters_fixture.hpp"
#include "tests/support/fixtures.hpp"

namespace {

namespace alerts = kestrelyn::alerts;
namespace asio = boost::asio;
namespace ipc = kestrelyn::ipc;
namespace ts = kestrelyn::time_series;
namespace test = kestrelyn::test;
using kestrelyn::async::CancellationToken;
using namespace std::chrono_literals;

constexpr const char* kImage = "kestrelyn-test/busybox:latest";
// Generous: the sanitizer build on a busy machine.
constexpr auto kEventLimit = 60s;

// Containers of the test image on `engine`, removed when the test ends.
struct Containers {
  test::DockerFixture engine = test::docker_fixture();
  std::vector<std::string> names;
  ~Containers() {
    for (const auto& name : names) {
      auto removed = test::run_docker(engine, {"rm", "-f", "-v", name});
      (void)removed;  // gone already is as good
    }
  }
  // The new container's full id, or empty (with a failure recorded).
  std::string run(std::vector<std::string> options, std::vector<std::string> command) {
    auto name = test::unique_name("kt-monitor");
    names.push_back(name);
    std::vector<std::string> args{"run", "-d", "--network", "none", "--name", name};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back(kImage);
    args.insert(args.end(), command.begin(), command.end());
    auto ran = test::run_docker(engine, args);
    EXPECT_TRUE(ran.ok()) << ran.describe();
    auto id = ran.out;
    while (!id.empty() && (id.back() == '\n' || id.back() == '\r')) id.pop_back();
    return id;
  }
};

// The data directory's LOCALHOST is the given private engine; the alert bench's helpers read its
// database through a connection of their own.
struct MonitorBench {
  kestrelyn::adapters::testing::AdaptersFixture fixture;
  SQLite::Database direct{fixture.database.string(), SQLite::OPEN_READWRITE};
  std::shared_ptr<test::Diagnostics> diagnostics = std::make_shared<test::Diagnostics>();

  explicit MonitorBench(const test::DockerFixture& engine = test::docker_fixture()) {
    direct.setBusyTimeout(5000);
    fixture.persist(nlohmann::json{{"dockerSocketPath", engine.socket}}.dump());
  }

  std::string value(const std::string& sql) {
    SQLite::Statement query(direct, sql);
    if (!query.executeStep()) return "<no row>";
    if (query.getColumn(0).isNull()) return "<null>";
    return query.getColumn(0).getString();
  }

  std::string rule(const std::string& input_json) {
    auto input = ipc::from_text<ipc::UpsertAlertRuleInput>(input_json);
    EXPECT_TRUE(input) << (input ? "" : input.error());
    auto saved = alerts::upsert_rule(direct, input.value_or(ipc::UpsertAlertRuleInput{}));
    EXPECT_TRUE(saved) << (saved ? "" : describe(saved.error()));
    return saved ? saved->id : std::string();
  }

  int events_of(const std::string& rule_id) {
    return std::stoi(value("SELECT count(*) FROM alert_events WHERE rule_id = '" + rule_id + "'"));
  }
};

asio::awaitable<void> pause(std::chrono::milliseconds duration) {
  asio::steady_timer timer(co_await asio::this_coro::executor, duration);
  co_await timer.async_wait(asio::use_awaitable);
}

// One pass of the sampler: the clock moves by the interval and the pass runs until the loop
// waits for its next tick.
asio::awaitable<void> one_pass(std::shared_ptr<test::ManualClock> clock) {
  auto before = clock->parks();
  clock->advance(1s);
  while (!(clock->parks() > before && clock->sleeper_waiting())) co_await clock->next_park();
}

asio::awaitable<void> sample_for_fourteen_seconds(MonitorBench& bench) {
  auto executor = co_await asio::this_coro::executor;
  auto clock = std::make_shared<test::ManualClock>(executor, test::utc("2025-03-01T10:00:00Z"));
  auto adapters = bench.fixture.adapters;
  auto thresholds = std::make_shared<const alerts::ThresholdHandler>(
      adapters->db_handle(), alerts::unavailable_delivery(),
      std::make_shared<kestrelyn::runtime::DaemonComposeResolver>(adapters), clock, bench.diagnostics->sink(), 1s);
  ts::TimeSeriesSamplerConfig config;
  config.interval = 1s;
  auto sampler = ts::start_sampler(executor, ts::SamplerParts{
                                                 .app_data_dir = adapters->app_data_dir(),
                                                 .resolver = std::make_shared<kestrelyn::runtime::DaemonSampleHostResolver>(adapters),
                                                 .config = config,
                                                 .db = adapters->db_handle(),
                                                 .activity = nullptr,
                                                 .thresholds = thresholds,
                                                 .clock = clock,
                                                 .sink = bench.diagnostics->sink(),
                                             });
  EXPECT_TRUE(sampler.has_value());
  // The loop's first wait: nothing is sampled at the start.
  while (clock->parks() == 0) co_await clock->next_park();
  EXPECT_EQ(bench.value("SELECT count(*) FROM stats_samples_raw"), "0");
  for (int pass = 0; pass < 14; ++pass) {
    auto passing = one_pass(clock);
    co_await std::move(passing);
  }
  auto stopping = sampler->shutdown();
  auto stopped = co_await std::move(stopping);
  EXPECT_TRUE(stopped) << (stopped ? "" : ts::describe(stopped.error()));
}

// On an engine of its own: the sampler reads every container of the engine, and other tests'
// containers coming and going would be in its passes.
TEST(MonitoringEngine, SamplesABusyAndAnIdleContainerEverySecondAndRollsThemUp) {
  REQUIRE_FIXTURE("quiet-docker");
  auto engine = test::quiet_docker_fixture();
  MonitorBench bench(engine);
  Containers containers{.engine = engine};
  auto busy = containers.run({}, {"sh", "-c", "while :; do :; done"});
  auto idle = containers.run({}, {"sleep", "3600"});
  ASSERT_FALSE(busy.empty());
  ASSERT_FALSE(idle.empty());
  auto rule = bench.rule(R"({"name":"hot","kind":"resource_threshold","scope":"container_ids","targetIds":[")" + busy +
                         R"(",")" + idle +
                         R"("],"params":{"metric":"cpu","operator":">","threshold":0.5,"durationSeconds":10},)"
                         R"("severity":"critical","cooldownSeconds":3600})");

  test::run_awaitable(sample_for_fourteen_seconds(bench));

  // Fourteen passes, one second apart on the clock, each with a sample of both.
  for (const auto& id : {busy, idle}) {
    EXPECT_EQ(bench.value("SELECT count(*) FROM stats_samples_raw WHERE host_id = 'LOCALHOST' AND container_id = '" +
                          id + "'"),
              "14");
  }
  EXPECT_EQ(bench.value("SELECT min(ts) FROM stats_samples_raw WHERE container_id = '" + busy + "'"),
            "2025-03-01T10:00:01+00:00");
  // A container's first sample has no earlier reading to measure against.
  EXPECT_EQ(bench.value("SELECT cpu_percent FROM stats_samples_raw WHERE container_id = '" + busy +
                        "' ORDER BY ts LIMIT 1"),
            "0.0");
  EXPECT_EQ(bench.value("SELECT count(*) FROM stats_samples_raw WHERE container_id = '" + busy +
                        "' AND ts > '2025-03-01T10:00:01+00:00' AND cpu_percent <= 0.5"),
            "0");
  EXPECT_EQ(bench.value("SELECT max(cpu_percent) FROM stats_samples_raw WHERE container_id = '" + idle + "'"), "0.0");
  EXPECT_EQ(bench.value("SELECT count(*) FROM stats_samples_raw WHERE container_id = '" + idle +
                        "' AND mem_percent > 0 AND mem_percent < 100"),
            "14");

  // The threshold fired for the busy container only, once.
  EXPECT_EQ(bench.value("SELECT group_concat(context_json) FROM alert_events WHERE rule_id = '" + rule + "'"),
            R"({"containerId":")" + busy + R"(","kind":"ResourceThreshold"})");

  // Five minutes on, the bucket of 10:00 is complete and rolled up.
  auto rolled = ts::run_stats_aggregation(bench.direct, test::utc("2025-03-01T10:05:00Z"));
  ASSERT_TRUE(rolled) << describe(rolled.error());
  EXPECT_EQ(bench.value("SELECT bucket_start FROM stats_samples_5m WHERE container_id = '" + busy + "'"),
            "2025-03-01T10:00:00+00:00");
  EXPECT_EQ(bench.value("SELECT id FROM stats_samples_5m WHERE container_id = '" + idle + "'"),
            "LOCALHOST:" + idle + ":2025-03-01T10:00:00+00:00");
  EXPECT_EQ(bench.value("SELECT cpu_percent > 0.5 FROM stats_samples_5m WHERE container_id = '" + busy + "'"), "1");
  EXPECT_EQ(bench.value("SELECT cpu_percent FROM stats_samples_5m WHERE container_id = '" + idle + "'"), "0.0");
  EXPECT_TRUE(bench.diagnostics->starting_with("time-series sampler: host sample failed").empty())
      << ::testing::PrintToString(bench.diagnostics->lines);
}

// Until `done` holds, or the limit passes.
template <class Done>
asio::awaitable<bool> wait_until(Done done, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) co_return false;
    co_await pause(50ms);
  }
  co_return true;
}

template <class Done>
asio::awaitable<void> expect_within(Done done, const char* what) {
  auto waiting = wait_until(done, kEventLimit);
  auto met = co_await std::move(waiting);
  EXPECT_TRUE(met) << "waited in vain for " << what;
}

struct EventRules {
  std::string crash;    // cooldown of an hour
  std::string witness;  // no cooldown: one row per handled "die"
  std::string quiet;    // silenced all day
  std::string other;    // another project
  std::string probe;    // no cooldown, a probe project of the test's: the stream is open
};

asio::awaitable<void> follow_events(MonitorBench& bench, Containers& containers, std::string project, EventRules rules) {
  auto executor = co_await asio::this_coro::executor;
  auto clock = std::make_shared<test::ManualClock>(executor, test::utc("2025-03-01T10:00:00Z"));
  auto adapters = bench.fixture.adapters;
  auto evaluator = std::make_shared<const alerts::AlertEvaluator>(alerts::AlertEngineParts{
      .app_data_dir = adapters->app_data_dir(),
      .db = adapters->db_handle(),
      .delivery = alerts::unavailable_delivery(),
      .restarts = std::make_shared<alerts::InMemoryRestartSource>(1h),
      .resolver = std::make_shared<kestrelyn::runtime::DaemonSampleHostResolver>(adapters),
      .compose = std::make_shared<kestrelyn::runtime::DaemonComposeResolver>(adapters),
      .clock = clock,
      .sink = bench.diagnostics->sink(),
  });
  CancellationToken token;
  auto workers = alerts::spawn_events_workers(evaluator, executor, token);
  auto one_worker = [&] { return workers.hosts() == std::vector<std::string>{"LOCALHOST"}; };
  co_await expect_within(one_worker, "one_worker");

  auto exits = [&](const std::string& code) {
    containers.run({"--label", "com.docker.compose.project=" + project}, {"sh", "-c", "exit " + code});
  };
  // The worker follows only what happens once its stream is open, and a container that exited
  // before is never seen: containers of a probe project exit until one of them is seen, and only
  // then do the project's own ones, so every one of those counts.
  Containers probes;
  auto probed = [&] { return bench.events_of(rules.probe) >= 1; };
  // On a loaded machine the worker's engine ping can time out; it then waits out its reconnect
  // delay on the test's clock, which moves only when the test moves it.
  auto worker_failed = [&] {
    return !bench.diagnostics->starting_with("alerts events_worker resolve failed").empty() ||
           !bench.diagnostics->starting_with("alerts events_worker stream error").empty();
  };
  for (int attempt = 0; attempt < 20 && !probed(); ++attempt) {
    if (worker_failed()) clock->advance(30s);
    probes.run({"--label", "com.docker.compose.project=" + project + "-probe"}, {"sh", "-c", "exit 3"});
    auto waiting = wait_until(probed, 3s);
    co_await std::move(waiting);
  }
  EXPECT_TRUE(probed()) << ::testing::PrintToString(bench.diagnostics->lines);
  exits("3");
  int dies = 1;
  auto all_seen = [&] { return bench.events_of(rules.witness) >= dies; };
  co_await expect_within(all_seen, "all_seen");
  EXPECT_EQ(bench.events_of(rules.crash), 1);

  // Within the hour: the crash rule stays quiet, a clean exit fires nothing.
  exits("1");
  exits("0");
  exits("7");
  dies += 2;
  auto seen_again = [&] { return bench.events_of(rules.witness) >= dies; };
  co_await expect_within(seen_again, "seen_again");
  EXPECT_EQ(bench.events_of(rules.crash), 1);

  // An hour later it fires again.
  clock->advance(1h);
  exits("9");
  ++dies;
  auto last = [&] { return bench.events_of(rules.witness) >= dies; };
  co_await expect_within(last, "last");
  EXPECT_EQ(bench.events_of(rules.crash), 2);
  EXPECT_EQ(bench.events_of(rules.witness), dies);

  token.cancel();
  auto joining = workers.join();
  auto failure = co_await std::move(joining);
  EXPECT_FALSE(failure) << *failure;
  EXPECT_TRUE(workers.hosts().empty());

  // Stopped containers of the project are known to the compose lookup, by their full ids.
  kestrelyn::runtime::DaemonComposeResolver compose(adapters);
  auto looking = compose.lookup("LOCALHOST", CancellationToken{});
  auto projects = co_await std::move(looking);
  EXPECT_TRUE(projects) << describe(projects.error());
  if (!projects) co_return;
  int ours = 0;
  for (const auto& [id, name] : *projects) ours += name == project ? 1 : 0;
  EXPECT_EQ(ours, static_cast<int>(containers.names.size()));
  auto unknown = compose.lookup("no-such-host", CancellationToken{});
  auto refused = co_await std::move(unknown);
  EXPECT_FALSE(refused);
  if (!refused) {
    EXPECT_EQ(describe(refused.error()), "alert host resolve no-such-host: unknown host");
  }
}

TEST(MonitoringEngine, ADieRuleFiresOncePerCooldownWhileSilencedAndUnreadableRulesStayQuiet) {
  REQUIRE_FIXTURE("docker");
  MonitorBench bench;
  Containers containers;
  auto project = test::unique_name("ktproj");
  auto scoped = R"("scope":"compose_project","targetIds":[")" + project + R"("])";
  EventRules rules;
  rules.witness = bench.rule(R"({"name":"witness","kind":"container_exit_non_zero",)" + scoped +
                             R"(,"params":{},"severity":"info"})");
  rules.quiet = bench.rule(R"({"name":"quiet","kind":"container_exit_non_zero",)" + scoped +
                           R"(,"params":{},"severity":"info","silenceWindows":[{"start":"00:00","end":"00:00"}]})");
  rules.other = bench.rule(R"({"name":"other","kind":"container_exit_non_zero","scope":"compose_project",)"
                           R"("targetIds":["not-ours"],"params":{},"severity":"info"})");
  rules.probe = bench.rule(R"({"name":"probe","kind":"container_exit_non_zero","scope":"compose_project",)"
                           R"("targetIds":[")" + project + R"(-probe"],"params":{},"severity":"info"})");
  // Rules nobody can evaluate: a kind this daemon does not know, and a burst without a count.
  bench.direct.exec(
      "INSERT INTO alert_rules (id, name, kind, scope, target_ids_json, params_json, severity, channels_json) "
      "VALUES ('alien', 'a', 'container_oom', 'all_containers', '[]', '{}', 'info', '[]')");
  auto burst = bench.rule(R"({"name":"burst","kind":"restart_burst","scope":"all_containers",)"
                          R"("params":{"count":1,"windowSeconds":60},"severity":"info"})");
  bench.direct.exec("UPDATE alert_rules SET params_json = '{}' WHERE id = '" + burst + "'");
  rules.crash = bench.rule(R"({"name":"crash","kind":"container_exit_non_zero",)" + scoped +
                           R"(,"params":{},"severity":"critical","cooldownSeconds":3600,"channels":["system-default"]})");
  // Rules are evaluated newest first and an event's firings are recorded in that order, so with the
  // crash rule newest a recorded witness means the crash rule's firing, if any, is recorded too.
  // Creation times have whole seconds and rules of one second keep the order they were inserted
  // in, which would put the witness first: the crash rule is dated a second later.
  bench.direct.exec("UPDATE alert_rules SET created_at = datetime(created_at, '+1 second') WHERE id = '" +
                    rules.crash + "'");

  test::run_awaitable(follow_events(bench, containers, project, rules));

  EXPECT_EQ(bench.events_of(rules.quiet), 0);
  EXPECT_NE(bench.value("SELECT last_evaluated_at FROM alert_rules WHERE id = '" + rules.quiet + "'"), "<null>");
  EXPECT_EQ(bench.events_of(rules.other), 0);
  EXPECT_EQ(bench.value("SELECT host_id || ' ' || context_json || ' ' || delivered_channels_json FROM alert_events "
                        "WHERE rule_id = '" + rules.crash + "' LIMIT 1"),
            R"(LOCALHOST {"kind":"ContainerExitNonZero"} [])");
  EXPECT_FALSE(bench.diagnostics->starting_with("alerts rule skipped").empty());
}

}  // namespace
