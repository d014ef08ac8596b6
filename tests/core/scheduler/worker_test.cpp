// The scheduler worker with a clock moved by hand, the real task store on a migrated database,
// and handlers that do what each task's configJson says: when runs start, what they record,
// and what the shutdown closes.

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include "core/db/baseline.hpp"
#include "core/db/db_handle.hpp"
#include "core/scheduler/repository.hpp"
#include "core/scheduler/worker.hpp"
#include "ipc-types/codec/codec.hpp"
#include "tests/support/await.hpp"
#include "tests/support/manual_clock.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/utc_time.hpp"

namespace {

namespace asio = boost::asio;
namespace ipc = kestrelyn::ipc;
namespace scheduler = kestrelyn::scheduler;
using namespace std::chrono_literals;
using kestrelyn::async::CancellationToken;
using kestrelyn::test::ManualClock;
using scheduler::SchedulerRepository;

using Signal = asio::experimental::concurrent_channel<void(boost::system::error_code)>;

using kestrelyn::test::utc_at;

// What the handlers saw: the tasks they started, in order.
struct Seen {
  // The channel holds one signal, and try_send into a full channel fails without blocking, so the
  // signal only wakes a waiter, which then rereads started.
  explicit Seen(asio::any_io_executor executor) : started_signal(executor, 1) {}
  std::vector<std::string> started;
  Signal started_signal;
};

// Records the start and fires the signal before acting, so every call is seen whatever the script.
// throw raises; a fail: prefix returns the text after it as the error, so fail:disk full gives
// disk full; hold waits for the token's cancellation; anything else succeeds.
scheduler::HandlerRun scripted(std::shared_ptr<Seen> seen, ipc::SchedulerTaskRecord task, CancellationToken token) {
  seen->started.push_back(task.id);
  seen->started_signal.try_send(boost::system::error_code{});
  const auto& script = task.config_json;
  if (script == "throw") throw std::runtime_error("scripted failure");
  if (script.starts_with("fail:")) co_return std::unexpected(scheduler::HandlerError::failed(script.substr(5)));
  if (script == "hold") {
    co_await token.cancelled();
    co_return std::unexpected(scheduler::HandlerError::cancelled());
  }
  co_return scheduler::HandlerOutcome{};
}

// A worker over a fresh database whose only tasks are the test's own, for the kinds
// stats_aggregation and auto_prune.
struct Bench {
  kestrelyn::test::TempDir dir;
  // Empty until open_bench opens the handle, which happens asynchronously.
  std::optional<kestrelyn::db::DaemonDbHandle> db;
  std::shared_ptr<ManualClock> clock;
  std::shared_ptr<Seen> seen;
  // Set by start_worker to the running worker's handle.
  std::optional<scheduler::SchedulerWorkerHandle> worker;
  // The event names passed to the worker's event callback, in order.
  std::vector<std::string> events;
};

asio::awaitable<std::unique_ptr<Bench>> open_bench() {
  // Held through a unique_ptr so its address stays fixed, because the worker's event callback
  // keeps a pointer into it.
  auto bench = std::make_unique<Bench>();
  auto path = bench->dir / "kestrelyn.db";
  EXPECT_TRUE(kestrelyn::db::reconcile(path).has_value());
  auto opened = co_await kestrelyn::db::DaemonDbHandle::open(path);
  EXPECT_TRUE(opened.has_value());
  bench->db = std::move(*opened);
  // Removes the tasks the migration stored, so only the test's own tasks can run.
  auto cleared = co_await bench->db->call([](SQLite::Database& c) { c.exec("DELETE FROM tasks"); });
  EXPECT_TRUE(cleared.has_value());
  auto executor = co_await asio::this_coro::executor;
  // Every test starts its clock at 10:00:00, so tasks added before the worker starts are created
  // at that time.
  bench->clock = std::make_shared<ManualClock>(executor, utc_at("2025-03-01T10:00:00Z"));
  bench->seen = std::make_shared<Seen>(executor);
  co_return bench;
}

asio::awaitable<void> start_worker(Bench& bench, asio::any_io_executor executor) {
  // One handler serves both registered kinds; auto_backup gets none, which the run-now test relies
  // on.
  scheduler::HandlerRegistry registry;
  auto handler = scheduler::make_handler([seen = bench.seen](ipc::SchedulerTaskRecord task, CancellationToken token) {
    return scripted(seen, std::move(task), std::move(token));
  });
  registry.register_handler(ipc::TaskKind::StatsAggregation, handler);
  registry.register_handler(ipc::TaskKind::AutoPrune, handler);
  auto activity = kestrelyn::backend_host::ActivityState::create(1h);
  // The callback writes through a raw pointer, so the bench must outlive the worker.
  auto* events = &bench.events;
  scheduler::SchedulerWorker worker(*bench.db, activity, std::move(registry), bench.clock,
                                    [events](std::string_view event, std::string_view) {
                                      events->emplace_back(event);
                                    });
  auto starting = std::move(worker).start(executor);
  bench.worker = co_await std::move(starting);
}

// Waits until the loop has parked again since `parks_before` (counted before whatever woke it),
// with no run left in flight.
asio::awaitable<void> settle(Bench& bench, std::size_t parks_before) {
  // Each wait resumes at the next park, and all three conditions are rechecked together, because a
  // park can come while a run is still in flight.
  while (!(bench.clock->parks() > parks_before && bench.clock->sleeper_waiting() && bench.worker->inflight().empty()))
    co_await bench.clock->next_park();
}

// One tick of the worker, and everything it started run to its end.
asio::awaitable<void> tick(Bench& bench) {
  // The park count is taken before advancing, so a park counted earlier cannot end the wait.
  auto before = bench.clock->parks();
  bench.clock->advance(5s);
  co_await settle(bench, before);
}

// Arguments are plain text: our compiler destroys a class-type temporary made in an awaiting
// statement twice, so none is made there.
asio::awaitable<ipc::SchedulerTaskRecord> add_task(Bench& bench, const char* id, ipc::TaskKind kind,
                                                   const char* schedule_json, const char* script) {
  // A schedule that fails to parse becomes a default schedule after the failure is recorded.
  auto schedule = ipc::from_text<ipc::TaskSchedule>(schedule_json);
  EXPECT_TRUE(schedule) << schedule_json;
  ipc::UpsertSchedulerTaskInput input{std::string(id), kind, schedule.value_or(ipc::TaskSchedule{}), true, script};
  // Stored at the clock's current time, which becomes the creation time the first next run counts
  // from.
  auto store = [input, clock = bench.clock](SQLite::Database& c) {
    return SchedulerRepository::upsert_task(c, input, clock->now());
  };
  auto stored = co_await bench.db->call(std::move(store));
  EXPECT_TRUE(stored && *stored);
  co_return stored && *stored ? **stored : ipc::SchedulerTaskRecord{};
}

asio::awaitable<std::vector<ipc::TaskRunRecord>> runs_of(Bench& bench, const char* task_id) {
  // Asks for up to 100 runs, newest first, and reverses them so that index 0 is the first run.
  auto list = [id = std::string(task_id)](SQLite::Database& c) { return SchedulerRepository::list_task_runs(c, id, 100); };
  auto runs = co_await bench.db->call(std::move(list));
  EXPECT_TRUE(runs && *runs);
  std::vector<ipc::TaskRunRecord> oldest_first;
  if (runs && *runs) oldest_first.assign((*runs)->rbegin(), (*runs)->rend());
  co_return oldest_first;
}

std::vector<std::string> start_times(const std::vector<ipc::TaskRunRecord>& runs) {
  std::vector<std::string> times;
  // Keeps the HH:MM:SS part of the formatted UTC time, so from …T10:00:05Z it takes 10:00:05.
  for (const auto& run : runs) times.push_back(ipc::format_utc_time(run.started_at).substr(11, 8));
  return times;
}

// Yields the new run id, or nothing when the call fails or the task already has an open run.
asio::awaitable<std::optional<std::string>> claim(Bench& bench, const char* task_id) {
  auto claiming = [id = std::string(task_id), clock = bench.clock](SQLite::Database& c) {
    return SchedulerRepository::claim_task_for_run(c, id, clock->now());
  };
  auto claimed = co_await bench.db->call(std::move(claiming));
  co_return claimed && *claimed ? **claimed : std::nullopt;
}

asio::awaitable<void> interval_runs_on_ticks_until_disabled() {
  auto bench = co_await open_bench();
  auto executor = co_await asio::this_coro::executor;
  // Created at 10:00:00 with a 2-second interval, the task is due at 10:00:02; the next task's
  // kind has no handler and is never picked by a tick.
  co_await add_task(*bench, "every-2s", ipc::TaskKind::AutoPrune, R"({"kind":"interval_seconds","value":2})", "ok");
  co_await add_task(*bench, "not-runnable", ipc::TaskKind::AutoBackup, R"({"kind":"interval_seconds","value":2})", "ok");
  auto parks = bench->clock->parks();
  co_await start_worker(*bench, executor);
  co_await settle(*bench, parks);
  EXPECT_TRUE(bench->seen->started.empty()) << "the first tick only counts";

  // The ticks land at 10:00:05, 10:00:10 and 10:00:15, and the task is past due at each, so it
  // runs once per tick, starting at the tick rather than at its due time.
  for (int i = 0; i < 3; ++i) co_await tick(*bench);
  auto runs = co_await runs_of(*bench, "every-2s");
  EXPECT_EQ(start_times(runs), (std::vector<std::string>{"10:00:05", "10:00:10", "10:00:15"}));
  for (const auto& run : runs) {
    EXPECT_EQ(run.status, "success");
    EXPECT_FALSE(run.message);
    EXPECT_TRUE(run.finished_at);
  }
  auto untouched = co_await runs_of(*bench, "not-runnable");
  EXPECT_TRUE(untouched.empty());

  auto disable = [clock = bench->clock](SQLite::Database& c) {
    return SchedulerRepository::set_enabled(c, "every-2s", false, clock->now());
  };
  auto disabled = co_await bench->db->call(std::move(disable));
  EXPECT_TRUE(disabled && *disabled);
  // Two more ticks after disabling start nothing.
  for (int i = 0; i < 2; ++i) co_await tick(*bench);
  auto after = co_await runs_of(*bench, "every-2s");
  EXPECT_EQ(after.size(), 3u);

  auto stopped = co_await bench->worker->shutdown(5s);
  EXPECT_TRUE(stopped.has_value());
  // No event was reported, since no handler threw.
  EXPECT_TRUE(bench->events.empty());
}

TEST(SchedulerWorker, IntervalTaskRunsOnTicksUntilDisabled) {
  kestrelyn::test::run_awaitable(interval_runs_on_ticks_until_disabled());
}

asio::awaitable<void> cron_runs_on_its_seconds() {
  auto bench = co_await open_bench();
  auto executor = co_await asio::this_coro::executor;
  co_await add_task(*bench, "cron", ipc::TaskKind::StatsAggregation, R"({"kind":"cron","value":"*/20 * * * * *"})", "ok");
  co_await add_task(*bench, "minutely", ipc::TaskKind::StatsAggregation, R"({"kind":"cron","value":"0 * * * * *"})", "ok");
  auto parks = bench->clock->parks();
  co_await start_worker(*bench, executor);
  co_await settle(*bench, parks);
  // Twelve ticks of 5 seconds reach 10:01:00. The cron task runs at the ticks on 10:00:20,
  // 10:00:40 and 10:01:00, and the minutely task only at 10:01:00.
  for (int i = 0; i < 12; ++i) co_await tick(*bench);
  auto cron = co_await runs_of(*bench, "cron");
  EXPECT_EQ(start_times(cron), (std::vector<std::string>{"10:00:20", "10:00:40", "10:01:00"}));
  auto minutely = co_await runs_of(*bench, "minutely");
  EXPECT_EQ(start_times(minutely), (std::vector<std::string>{"10:01:00"}));
  auto stopped = co_await bench->worker->shutdown(5s);
  EXPECT_TRUE(stopped.has_value());
}

TEST(SchedulerWorker, CronTasksRunOnTheFirstTickAtOrAfterTheirSecond) {
  kestrelyn::test::run_awaitable(cron_runs_on_its_seconds());
}

asio::awaitable<void> run_now_outcomes() {
  auto bench = co_await open_bench();
  auto executor = co_await asio::this_coro::executor;
  struct Case {
    std::string id;
    ipc::TaskKind kind;
    std::string script;
    std::string status;
    std::optional<std::string> message;
  };
  const std::vector<Case> cases = {
      {"ok", ipc::TaskKind::AutoPrune, "ok", "success", std::nullopt},
      {"fails", ipc::TaskKind::AutoPrune, "fail:disk full", "error", "disk full"},
      {"throws", ipc::TaskKind::AutoPrune, "throw", "error", "handler panicked: scripted failure"},
      {"no-handler", ipc::TaskKind::AutoBackup, "ok", "error", "no handler registered"},
  };
  auto parks = bench->clock->parks();
  co_await start_worker(*bench, executor);
  co_await settle(*bench, parks);
  auto sender = bench->worker->runnow_sender();
  for (const auto& c : cases) {
    // A one-hour interval keeps ticks from running the task, and the run is claimed first because
    // the run-now message carries an already claimed run.
    auto task = co_await add_task(*bench, c.id.c_str(), c.kind, R"({"kind":"interval_seconds","value":3600})", c.script.c_str());
    auto run_id = co_await claim(*bench, c.id.c_str());
    EXPECT_TRUE(run_id);
    auto before = bench->clock->parks();
    // The message carries the task record, the claimed run id and a token of its own that is never
    // cancelled.
    EXPECT_TRUE(sender.try_send(scheduler::RunNowMessage{task, *run_id, CancellationToken{}}));
    co_await settle(*bench, before);
    auto runs = co_await runs_of(*bench, c.id.c_str());
    EXPECT_EQ(runs.size(), 1u) << c.id;
    if (runs.empty()) continue;
    // The worker records the outcome on the run named in the message rather than opening a new
    // one.
    EXPECT_EQ(runs[0].id, *run_id);
    EXPECT_EQ(runs[0].status, c.status) << c.id;
    EXPECT_EQ(runs[0].message, c.message) << c.id;
    // Whatever the outcome, the task is free to run again.
    auto again = co_await claim(*bench, c.id.c_str());
    EXPECT_TRUE(again) << c.id;
  }
  // no-handler is absent: with no handler for auto_backup, the worker closes the run as an error
  // without calling any handler.
  EXPECT_EQ(bench->seen->started, (std::vector<std::string>{"ok", "fails", "throws"}));
  // Only the throwing handler produced an event.
  EXPECT_EQ(bench->events, (std::vector<std::string>{"scheduler handler panicked during normal run"}));
  auto stopped = co_await bench->worker->shutdown(5s);
  EXPECT_TRUE(stopped.has_value());
}

TEST(SchedulerWorker, RunNowRunsAtOnceAndRecordsEachOutcome) { kestrelyn::test::run_awaitable(run_now_outcomes()); }

asio::awaitable<void> shutdown_cancels_tick_runs_and_waits_for_them() {
  auto bench = co_await open_bench();
  auto executor = co_await asio::this_coro::executor;
  // With a 1-second interval and the hold script, the run started by the next tick lasts until it
  // is cancelled.
  co_await add_task(*bench, "ticked", ipc::TaskKind::AutoPrune, R"({"kind":"interval_seconds","value":1})", "hold");
  auto parks = bench->clock->parks();
  co_await start_worker(*bench, executor);
  co_await settle(*bench, parks);
  bench->clock->advance(5s);
  // Waits for the handler to start before shutting down, so the shutdown finds the run in flight.
  while (bench->seen->started.empty()) {
    auto [ec] = co_await bench->seen->started_signal.async_receive(asio::as_tuple(asio::use_awaitable));
    (void)ec;
  }
  // A run started by a tick holds a child of the worker's token, so it ends within the grace.
  auto stopped = co_await bench->worker->shutdown(5s);
  EXPECT_TRUE(stopped.has_value());
  auto runs = co_await runs_of(*bench, "ticked");
  EXPECT_EQ(runs.size(), 1u);
  if (runs.empty()) co_return;
  EXPECT_EQ(runs[0].status, "error");
  // The held handler returned cancelled, which is recorded with this message.
  EXPECT_EQ(runs[0].message, "handler cancelled");
}

TEST(SchedulerWorker, ShutdownCancelsTickRunsAndWaitsForThem) {
  kestrelyn::test::run_awaitable(shutdown_cancels_tick_runs_and_waits_for_them());
}

// Stays empty until the spawned shutdown completes, so the test can check that the shutdown is
// still waiting.
struct ShutdownResult {
  std::optional<std::expected<void, scheduler::ShutdownError>> value;
};

asio::awaitable<void> shutdown_closes_what_outlives_the_grace() {
  auto bench = co_await open_bench();
  auto executor = co_await asio::this_coro::executor;
  auto on_demand = co_await add_task(*bench, "on-demand", ipc::TaskKind::AutoPrune, R"({"kind":"interval_seconds","value":3600})",
                                     "hold");
  auto parks = bench->clock->parks();
  co_await start_worker(*bench, executor);
  co_await settle(*bench, parks);
  auto run_id = co_await claim(*bench, "on-demand");
  // A token not derived from the worker's, so the shutdown cannot cancel this run.
  CancellationToken own_token;
  EXPECT_TRUE(bench->worker->runnow_sender().try_send(scheduler::RunNowMessage{on_demand, *run_id, own_token}));
  while (bench->seen->started.empty()) {
    auto [ec] = co_await bench->seen->started_signal.async_receive(asio::as_tuple(asio::use_awaitable));
    (void)ec;
  }
  // Off the tick grid, so the shutdown's wait is the only one on its deadline.
  bench->clock->advance(1s);
  // The shutdown started next waits until this steady instant, 5 seconds of grace from now.
  auto deadline = bench->clock->steady_now() + 5s;

  auto result = std::make_shared<ShutdownResult>();
  auto done = std::make_shared<Signal>(executor, 1);
  // Spawned rather than awaited, so the test can keep moving the clock while the shutdown waits.
  asio::co_spawn(executor, bench->worker->shutdown(5s),
                 [result, done](std::exception_ptr, std::expected<void, scheduler::ShutdownError> outcome) {
                   result->value = std::move(outcome);
                   done->try_send(boost::system::error_code{});
                 });
  // A run started on demand does not see the worker's cancellation: the shutdown waits out its
  // grace on the clock.
  while (!bench->clock->sleeper_until(deadline)) co_await bench->clock->next_park();
  // The grace has not passed, so the shutdown has not returned yet.
  EXPECT_FALSE(result->value);
  // Moving past the deadline ends the grace while the run is still held.
  bench->clock->advance(5s);
  auto [ec] = co_await done->async_receive(asio::as_tuple(asio::use_awaitable));
  (void)ec;
  EXPECT_TRUE(result->value && !*result->value);
  if (result->value && !*result->value) {
    // The error reports the grace in milliseconds and the number of runs still in flight.
    EXPECT_EQ(scheduler::describe(result->value->error()), "shutdown grace (5000ms) expired with 1 tasks still running");
  }
  auto demanded = co_await runs_of(*bench, "on-demand");
  EXPECT_EQ(demanded.size(), 1u);
  if (!demanded.empty()) {
    EXPECT_EQ(demanded[0].status, "error");
    // The run still open at the deadline is closed with this message.
    EXPECT_EQ(demanded[0].message, "shutdown grace expired");
  }
  // After the shutdown, the run-now channel refuses new messages.
  EXPECT_FALSE(bench->worker->runnow_sender().try_send(scheduler::RunNowMessage{on_demand, "late", own_token}));
  // Lets the held run end, so the draining loop can finish.
  own_token.cancel();
}

TEST(SchedulerWorker, ShutdownClosesRunsThatOutliveTheGrace) {
  kestrelyn::test::run_awaitable(shutdown_closes_what_outlives_the_grace());
}

asio::awaitable<void> shutdown_without_runs() {
  auto bench = co_await open_bench();
  auto executor = co_await asio::this_coro::executor;
  auto parks = bench->clock->parks();
  co_await start_worker(*bench, executor);
  co_await settle(*bench, parks);
  // With nothing in flight, a zero grace still succeeds.
  auto stopped = co_await bench->worker->shutdown(0ms);
  EXPECT_TRUE(stopped.has_value());
}

TEST(SchedulerWorker, ShutdownWithNothingInFlightSucceedsEvenWithoutGrace) {
  kestrelyn::test::run_awaitable(shutdown_without_runs());
}

}  // namespace
