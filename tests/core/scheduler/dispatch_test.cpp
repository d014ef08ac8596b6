// The run-now procedure against the worker's states that a running daemon never shows: a worker
// that has stopped, and one not attached yet. Claimed runs that cannot be handed over are closed.

#include <memory>
#include <optional>
#include <string>

#include <boost/asio/this_coro.hpp>
#include <gtest/gtest.h>

#include "core/db/baseline.hpp"
#include "core/scheduler/dispatch.hpp"
#include "tests/support/await.hpp"
#include "tests/support/manual_clock.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

namespace asio = boost::asio;
namespace ipc = kestrelyn::ipc;
namespace scheduler = kestrelyn::scheduler;
using namespace std::chrono_literals;
using kestrelyn::backend_host::DispatchError;
using kestrelyn::backend_host::SchedulerDispatch;
using scheduler::SchedulerRepository;

// Flattens the dispatcher's expected result into two optionals, of which call sets exactly one, so
// checks can test either side and stop early when the wrong one is present.
struct Outcome {
  std::optional<ipc::Json> value;
  std::optional<DispatchError> error;
};

// Awaits the real dispatcher and copies either its success value or its error into an Outcome.
asio::awaitable<Outcome> call(scheduler::SchedulerAccess access, SchedulerDispatch request) {
  auto answered = co_await scheduler::dispatch_scheduler(std::move(access), std::move(request));
  if (answered) co_return Outcome{*answered, std::nullopt};
  co_return Outcome{std::nullopt, answered.error()};
}

// Builds a fresh run-now request for the task id; call consumes each request by move, so every
// attempt needs its own.
SchedulerDispatch run_now(std::string id) { return {SchedulerDispatch::RunNow{{std::move(id)}}}; }

asio::awaitable<void> hand_over_paths(std::filesystem::path path) {
  EXPECT_TRUE(kestrelyn::db::reconcile(path).has_value());
  auto opened = co_await kestrelyn::db::DaemonDbHandle::open(path);
  EXPECT_TRUE(opened.has_value());
  auto db = std::move(*opened);
  auto executor = co_await asio::this_coro::executor;
  // The clock is never advanced in this test, so every finish time written here is this instant,
  // which the listing check expects.
  auto clock = std::make_shared<kestrelyn::test::ManualClock>(executor, *ipc::parse_utc_time("2025-03-01T10:00:00Z"));

  scheduler::HandlerRegistry registry;
  registry.register_handler(ipc::TaskKind::AutoPrune,
                            scheduler::make_handler([](ipc::SchedulerTaskRecord, kestrelyn::async::CancellationToken)
                                                        -> scheduler::HandlerRun { co_return scheduler::HandlerOutcome{}; }));
  // The worker gets a one-hour activity state, a registry whose AutoPrune handler always succeeds,
  // and an empty event callback.
  scheduler::SchedulerWorker worker(db, kestrelyn::backend_host::ActivityState::create(1h), registry, clock, {});
  auto starting = std::move(worker).start(executor);
  auto handle = co_await std::move(starting);
  // No run-now sender is given, which is the not-attached state the first request meets; the
  // runnable kinds come from the started worker, so AutoPrune counts as runnable.
  scheduler::SchedulerAccess access{db, std::nullopt, handle.runnable_kinds(), clock};

  // Task t is enabled with a 60-second interval; storing it must succeed before any run can be
  // claimed for it.
  SchedulerDispatch upsert{SchedulerDispatch::Upsert{
      {ipc::UpsertSchedulerTaskInput{"t", ipc::TaskKind::AutoPrune, {ipc::IntervalSchedule{60}}, true, "{}"}}}};
  auto stored = co_await call(access, std::move(upsert));
  EXPECT_TRUE(stored.value);

  // Not attached yet: a plain internal error, and the claimed run does not stay open.
  // Requests are named first: our compiler destroys a temporary in an awaiting statement twice.
  auto first_request = run_now("t");
  auto unattached = co_await call(access, std::move(first_request));
  EXPECT_TRUE(unattached.error);
  if (!(unattached.error)) co_return;
  EXPECT_EQ(*unattached.error, DispatchError::internal("scheduler runnow_tx not yet attached"));

  // A stopped worker refuses the hand-over: 503 naming the run, which is closed as failed.
  auto stopped = co_await handle.shutdown(5s);
  EXPECT_TRUE(stopped.has_value());
  // The sender is taken only after the shutdown, so it belongs to a worker that no longer
  // receives, and the hand-over is refused.
  access.runnow = handle.runnow_sender();
  auto second_request = run_now("t");
  auto refused = co_await call(access, std::move(second_request));
  EXPECT_TRUE(refused.error);
  if (!(refused.error)) co_return;
  EXPECT_EQ(refused.error->code, "scheduler_worker_unavailable");
  EXPECT_EQ(refused.error->status, 503);
  EXPECT_EQ(refused.error->text, "worker channel unavailable");
  EXPECT_TRUE(refused.error->details);
  if (!(refused.error->details)) co_return;
  // The error details carry the id of the run that was claimed and then closed; the listing below
  // must show that id.
  auto run_id = refused.error->details->at("run_id").get<std::string>();

  SchedulerDispatch listing{SchedulerDispatch::ListRuns{{"t", std::nullopt}}};
  auto runs = co_await call(access, std::move(listing));
  EXPECT_TRUE(runs.value);
  if (!(runs.value)) co_return;
  // There is one run per run-now attempt, the unattached one included, and both are closed as
  // errors with the same message, so none stays open.
  EXPECT_EQ(runs.value->size(), 2u);
  for (const auto& run : *runs.value) {
    EXPECT_EQ(run.at("status"), "error");
    EXPECT_EQ(run.at("message"), "worker channel unavailable");
    EXPECT_EQ(run.at("finishedAt"), "2025-03-01T10:00:00Z");
  }
  // Runs are listed newest first, so index 0 is the run from the second, refused attempt.
  EXPECT_EQ((*runs.value)[0].at("id"), run_id);
}

TEST(SchedulerProcedures, RunNowClosesTheRunWhenTheWorkerCannotTakeIt) {
  kestrelyn::test::TempDir dir;
  // The database lives in a temporary directory that is removed with dir once the coroutine has
  // run to completion.
  kestrelyn::test::run_awaitable(hand_over_paths(dir / "kestrelyn.db"));
}

}  // namespace
