/*
 * Runs scheduled tasks on an Asio executor. A single loop coroutine wakes on a steady tick, on
 * queued run-now messages, on finished runs or on cancellation, and on each tick it recounts
 * runnable tasks to hold or drop an idle guard and then starts every due task. Each started run is
 * claimed in the store, entered in the inflight map, dispatched to its handler and spawned as its
 * own coroutine, which records the outcome and posts a RunEnd back to the loop. The loop, the run
 * tasks, the run-now senders and shutdown share one WorkerShared through a shared_ptr; its mutex
 * guards the containers, and two one-slot channels serve as the wake-up and loop-end signals.
 * Shutdown cancels the root token, lets the loop drain queued and running work, waits up to a
 * grace period for the loop to end, and then closes any runs still inflight as errors.
 */
#include "core/scheduler/worker.hpp"

#include <array>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <random>
#include <utility>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "core/db/error.hpp"

namespace kestrelyn::scheduler {

namespace asio = boost::asio;

namespace detail {

using Signal = asio::experimental::concurrent_channel<void(boost::system::error_code)>;

// A run task that ended: whether its handler threw, and what it threw.
struct RunEnd {
  // Set when the handler threw or the run coroutine itself failed; description then holds the
  // exception text, and it stays empty for a normal end.
  bool abnormal = false;
  std::string description;
};

// Everything the loop, the run tasks, the run-now senders and the shutdown share. The mutex is
// held only to look at or change the containers, never across an await.
struct WorkerShared {
  // kinds is read from this->registry, the member that has already been moved into, so registry
  // must stay declared before kinds. Both channels hold one pending signal, so repeated rouses
  // collapse into a single wake-up.
  WorkerShared(asio::any_io_executor executor, db::DaemonDbHandle db,
               std::shared_ptr<backend_host::ActivityState> activity, HandlerRegistry registry,
               std::shared_ptr<const base::time::Clock> clock, DiagnosticSink sink, WorkerSettings settings)
      : executor(executor),
        db(std::move(db)),
        activity(std::move(activity)),
        registry(std::move(registry)),
        kinds(this->registry.runnable_kinds()),
        clock(std::move(clock)),
        sink(std::move(sink)),
        settings(settings),
        wake(executor, 1),
        loop_end(executor, 1) {}

  // Diagnostics are dropped when no sink was given.
  void emit(std::string_view event, std::string_view error) const {
    if (sink) sink(event, error);
  }

  // A pending wake-up already rouses the loop, so a refused send loses nothing.
  void rouse() { wake.try_send(boost::system::error_code{}); }

  const asio::any_io_executor executor;
  const db::DaemonDbHandle db;
  const std::shared_ptr<backend_host::ActivityState> activity;
  const HandlerRegistry registry;
  const TaskKinds kinds;
  const std::shared_ptr<const base::time::Clock> clock;
  const DiagnosticSink sink;
  const WorkerSettings settings;
  // Cancelling it ends the loop; runs that the loop claims itself get tokens that are children of
  // it.
  const async::CancellationToken root;

  std::mutex mutex;
  // Run-now messages waiting for the loop, bounded by settings.run_now_capacity; once queue_closed
  // is set, try_send refuses every new message.
  std::deque<RunNowMessage> queue;
  bool queue_closed = false;
  // Runs that are claimed but not yet finished, keyed by run id, each with its task id and start
  // time; shutdown closes whatever is left here.
  std::map<std::string, InflightTaskMeta> inflight;
  // End reports from run tasks, consumed by the loop or, after cancellation, by drain.
  std::deque<RunEnd> ended;
  // Run tasks spawned but not yet reported; drain waits for this to reach zero.
  std::size_t running = 0;
  // Set only by the loop's completion handler; shut_down checks it after each loop_end signal or
  // timeout.
  bool loop_ended = false;

  // wake rouses the loop or drain; loop_end rouses shut_down once the loop is gone.
  Signal wake;
  Signal loop_end;
};

}  // namespace detail

namespace {

using detail::RunEnd;
using detail::WorkerShared;
using Shared = std::shared_ptr<WorkerShared>;

constexpr std::string_view shutdown_message = "shutdown grace expired";

// Waits for one signal on the chosen channel; the error code is discarded because only the arrival
// matters.
asio::awaitable<void> wait_for_signal(Shared shared, bool loop_end) {
  auto& signal = loop_end ? shared->loop_end : shared->wake;
  auto [ec] = co_await signal.async_receive(asio::as_tuple(asio::use_awaitable));
  (void)ec;
}

// Finishes a run on the database thread with the time of that moment; the outcome is ignored,
// because a run whose outcome cannot be recorded is closed at the next start.
asio::awaitable<void> finish_run(Shared shared, std::string run_id, std::string status,
                                 std::optional<std::string> message) {
  // Everything is moved into the closure because it runs later on the database thread; the
  // optional message becomes a string_view there, pointing at the closure's own copy.
  auto finish = [clock = shared->clock, run_id = std::move(run_id), status = std::move(status),
                 message = std::move(message)](SQLite::Database& connection) {
    std::optional<std::string_view> text;
    if (message) text = *message;
    return SchedulerRepository::finish_task_run(connection, run_id, status, text, clock->now());
  };
  auto finished = co_await shared->db.call(std::move(finish));
  (void)finished;
}

// Awaits the handler, turns any exception into a panicked outcome, records success or error on the
// run, and only then removes it from inflight. The returned RunEnd reaches the completion handler
// in spawn_run.
asio::awaitable<RunEnd> run_task(Shared shared, std::string run_id, HandlerRun run) {
  RunEnd end;
  HandlerOutcome outcome;
  try {
    outcome = co_await std::move(run);
  } catch (const std::exception& e) {
    end = {true, e.what()};
  } catch (...) {
    end = {true, "unknown exception"};
  }
  // A handler that threw still finishes its run, so its task does not stay blocked.
  if (end.abnormal) outcome = std::unexpected(HandlerError::panicked(end.description));
  std::optional<std::string> message;
  // A successful run stores no message; a failed one stores its described error.
  if (!outcome) message = describe(outcome.error());
  auto finishing = finish_run(shared, run_id, outcome ? "success" : "error", std::move(message));
  co_await std::move(finishing);
  {
    std::lock_guard lock(shared->mutex);
    shared->inflight.erase(run_id);
  }
  co_return end;
}

// Starts one run: claims it first unless run-now already did (`claimed` holds its id).
asio::awaitable<void> spawn_run(Shared shared, ipc::SchedulerTaskRecord task, std::optional<std::string> claimed,
                                async::CancellationToken claimed_token) {
  // One reading serves as both the claim's start time and the start time recorded in inflight.
  auto now = shared->clock->now();
  std::string run_id;
  async::CancellationToken token = claimed_token;
  // A run-now message arrives already claimed with its own token; otherwise the claim happens here
  // and the run gets a child of the root token.
  if (claimed) {
    run_id = std::move(*claimed);
  } else {
    auto claim = [id = task.id, now](SQLite::Database& connection) {
      return SchedulerRepository::claim_task_for_run(connection, id, now);
    };
    // The result has three layers: the database call, the repository result and the optional run
    // id. An empty run id means the task already has an open run, and it is skipped without a
    // diagnostic.
    auto claimed_run = co_await shared->db.call(std::move(claim));
    if (!claimed_run) {
      shared->emit("claim db failed", db::describe(claimed_run.error()));
      co_return;
    }
    if (!*claimed_run) {
      shared->emit("claim failed", describe(claimed_run->error()));
      co_return;
    }
    if (!**claimed_run) co_return;
    run_id = ***claimed_run;
    token = shared->root.child();
  }
  {
    std::lock_guard lock(shared->mutex);
    // Registered before dispatch, so a run whose handler never starts is still visible to
    // inflight() and to shutdown until it is closed.
    shared->inflight[run_id] = {task.id, now};
  }

  std::optional<HandlerRun> run;
  std::optional<std::string> thrown;
  // dispatch may throw or return none; both paths close the run as an error at once instead of
  // spawning anything.
  try {
    run = shared->registry.dispatch(task.kind, task, token);
  } catch (const std::exception& e) {
    thrown = e.what();
  } catch (...) {
    thrown = "unknown exception";
  }
  if (!run) {
    // For example, a dispatch that throws "bad config" records the panicked description of that
    // text, while an empty result records "no handler registered".
    std::string message = thrown ? describe(HandlerError::panicked(*thrown)) : "no handler registered";
    auto finishing = finish_run(shared, run_id, "error", std::move(message));
    co_await std::move(finishing);
    std::lock_guard lock(shared->mutex);
    shared->inflight.erase(run_id);
    co_return;
  }

  {
    // running rises before the spawn and falls only in the completion handler, so drain cannot see
    // zero while a run task still exists.
    std::lock_guard lock(shared->mutex);
    ++shared->running;
  }
  asio::co_spawn(shared->executor, run_task(shared, run_id, std::move(*run)),
                 [shared](std::exception_ptr failure, RunEnd end) {
                   if (failure) end = {true, "the run task failed"};
                   {
                     std::lock_guard lock(shared->mutex);
                     --shared->running;
                     shared->ended.push_back(std::move(end));
                   }
                   shared->rouse();
                 });
}

// Lists the tasks due at this moment and starts them one after another. Each spawn_run awaits its
// claim and dispatch but not the handler's work. A failed listing is emitted, and the tick simply
// ends.
asio::awaitable<void> start_due_runs(Shared shared) {
  auto now = shared->clock->now();
  auto list = [kinds = shared->kinds, now](SQLite::Database& connection) {
    return SchedulerRepository::list_due_and_runnable(connection, kinds, now);
  };
  auto due = co_await shared->db.call(std::move(list));
  if (!due) {
    shared->emit("scheduler list_due db", db::describe(due.error()));
    co_return;
  }
  if (!*due) {
    shared->emit("scheduler list_due", describe(due->error()));
    co_return;
  }
  // The claim inside spawn_run still skips a task that has gained an open run since the listing.
  for (auto& task : **due) {
    auto starting = spawn_run(shared, std::move(task), std::nullopt, async::CancellationToken{});
    co_await std::move(starting);
  }
}

// The count decides the idle guard: held while enabled tasks of a runnable kind exist.
asio::awaitable<std::optional<std::int64_t>> count_runnable(Shared shared, std::string_view query_event,
                                                            std::string_view db_event) {
  auto count = [kinds = shared->kinds](SQLite::Database& connection) {
    return SchedulerRepository::count_enabled_runnable(connection, kinds);
  };
  auto counted = co_await shared->db.call(std::move(count));
  // Either failure gives none, which the loop treats like a zero count and releases the guard.
  if (!counted) {
    shared->emit(db_event, db::describe(counted.error()));
    co_return std::nullopt;
  }
  if (!*counted) {
    shared->emit(query_event, describe(counted->error()));
    co_return std::nullopt;
  }
  co_return **counted;
}

// After cancellation: queued run-now runs are closed as never started, then every run in
// progress is awaited (the shutdown's grace bounds this from outside).
asio::awaitable<void> drain(Shared shared) {
  // Closing the queue under the same lock as the swap means no message can be accepted afterwards,
  // so every message that was queued is finished here.
  std::deque<RunNowMessage> dropped;
  {
    std::lock_guard lock(shared->mutex);
    shared->queue_closed = true;
    dropped.swap(shared->queue);
  }
  for (auto& message : dropped) {
    // These runs were already claimed by their senders, so they exist in the store and would stay
    // open without this.
    std::string text = describe(HandlerError{HandlerErrorKind::WorkerChannelUnavailable, {}});
    auto finishing = finish_run(shared, std::move(message.run_id), "error", std::move(text));
    co_await std::move(finishing);
  }
  // Consumes end reports until none remain and no run task is counted; between reports it sleeps
  // on wake, which each completion handler rouses.
  for (;;) {
    std::optional<RunEnd> end;
    {
      std::lock_guard lock(shared->mutex);
      if (!shared->ended.empty()) {
        end = std::move(shared->ended.front());
        shared->ended.pop_front();
      } else if (shared->running == 0) {
        break;
      }
    }
    if (end) {
      if (end->abnormal) shared->emit("scheduler handler panicked during shutdown drain", end->description);
      continue;
    }
    auto woken = wait_for_signal(shared, false);
    co_await std::move(woken);
  }
}

// guard is the idle guard taken at start when the initial count was positive; the loop keeps it in
// step with each tick's count and releases it only after draining.
asio::awaitable<void> run_loop(Shared shared, std::optional<backend_host::IdleGuard> guard) {
  using namespace asio::experimental::awaitable_operators;
  // The first tick (the count at start) is behind us; later ticks keep to a grid aligned on it,
  // and ticks missed while the loop was busy follow back to back.
  auto next_tick = shared->clock->steady_now() + shared->settings.tick_period;

  // The callback holds only a weak pointer, so it never keeps the shared state alive; rousing
  // makes a sleeping loop see the cancellation at once.
  auto registration = shared->root.on_cancel([weak = std::weak_ptr<WorkerShared>(shared)] {
    if (auto alive = weak.lock()) alive->rouse();
  });
  std::minstd_rand random{std::random_device{}()};

  for (;;) {
    // The sources, in order: cancellation, a due tick, a queued run-now message and an ended run.
    std::array<bool, 4> ready{};
    ready[0] = shared->root.is_cancelled();
    ready[1] = shared->clock->steady_now() >= next_tick;
    {
      std::lock_guard lock(shared->mutex);
      ready[2] = !shared->queue.empty();
      ready[3] = !shared->ended.empty();
    }
    // Nothing is ready, so the loop sleeps until the next tick or a wake-up, whichever comes
    // first, and then looks again.
    if (!ready[0] && !ready[1] && !ready[2] && !ready[3]) {
      auto sleep = shared->clock->sleep_until(next_tick);
      auto woken = wait_for_signal(shared, false);
      auto race = std::move(sleep) || std::move(woken);
      co_await std::move(race);
      continue;
    }
    // No source has priority: each round starts at a random one.
    std::size_t source = random() % ready.size();
    while (!ready[source]) source = (source + 1) % ready.size();

    // Cancellation ends the loop even with other work pending; drain then deals with the queue and
    // the ended runs.
    if (source == 0) break;
    if (source == 1) {
      next_tick += shared->settings.tick_period;
      // A positive count takes a guard if none is held; zero or a failed count releases it.
      auto recount = count_runnable(shared, "scheduler count query", "scheduler count db error");
      auto count = co_await std::move(recount);
      if (count && *count > 0) {
        if (!guard) guard = shared->activity->idle_guard();
      } else {
        guard.reset();
      }
      auto starting = start_due_runs(shared);
      co_await std::move(starting);
    } else if (source == 2) {
      std::optional<RunNowMessage> message;
      {
        std::lock_guard lock(shared->mutex);
        // The queue was seen non-empty earlier, and while the loop runs only the loop removes from
        // it, so the front is still there.
        message = std::move(shared->queue.front());
        shared->queue.pop_front();
      }
      auto starting = spawn_run(shared, std::move(message->task), std::move(message->run_id),
                                std::move(message->token));
      co_await std::move(starting);
    } else {
      RunEnd end;
      {
        std::lock_guard lock(shared->mutex);
        end = std::move(shared->ended.front());
        shared->ended.pop_front();
      }
      if (end.abnormal) shared->emit("scheduler handler panicked during normal run", end.description);
    }
  }

  auto draining = drain(shared);
  co_await std::move(draining);
  // The guard is released only after every run has ended.
  guard.reset();
}

}  // namespace

std::string describe(const ShutdownError& error) {
  if (error.kind == ShutdownErrorKind::JoinFailed) return "worker join failed: " + error.text;
  // For example, a 5000 ms grace with two runs left reads "shutdown grace (5000ms) expired with 2
  // tasks still running".
  return fmt::format("shutdown grace ({}ms) expired with {} tasks still running", error.grace_ms, error.remaining);
}

bool RunNowSender::try_send(RunNowMessage message) const {
  {
    std::lock_guard lock(shared_->mutex);
    // A refused message is discarded when this returns, so its claimed run stays open in the
    // store.
    if (shared_->queue_closed || shared_->queue.size() >= shared_->settings.run_now_capacity) return false;
    shared_->queue.push_back(std::move(message));
  }
  shared_->rouse();
  return true;
}

TaskKinds SchedulerWorkerHandle::runnable_kinds() const { return shared_->kinds; }

// The copy is taken under the lock, so the caller gets a consistent snapshot.
std::map<std::string, InflightTaskMeta> SchedulerWorkerHandle::inflight() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->inflight;
}

namespace {

// Cancels the root token, then waits until the loop's completion handler sets loop_ended or the
// deadline passes, whichever comes first.
asio::awaitable<std::expected<void, ShutdownError>> shut_down(Shared shared,
                                                              std::chrono::steady_clock::duration grace) {
  using namespace asio::experimental::awaitable_operators;
  shared->root.cancel();
  auto now = shared->clock->steady_now();
  // A grace too long to add to the clock waits without a deadline of its own.
  auto deadline = grace >= base::time::Clock::SteadyTime::max() - now ? base::time::Clock::SteadyTime::max() : now + grace;
  for (;;) {
    {
      std::lock_guard lock(shared->mutex);
      if (shared->loop_ended) break;
    }
    if (shared->clock->steady_now() >= deadline) break;
    auto sleep = shared->clock->sleep_until(deadline);
    auto ended = wait_for_signal(shared, true);
    auto race = std::move(sleep) || std::move(ended);
    co_await std::move(race);
  }

  // Whatever is still inflight after the wait is closed with shutdown_message, whether or not the
  // loop finished draining; finish_task_run leaves any run that has already finished as it is.
  std::map<std::string, InflightTaskMeta> remaining;
  {
    std::lock_guard lock(shared->mutex);
    remaining.swap(shared->inflight);
  }
  for (auto& [run_id, meta] : remaining) {
    auto finishing = finish_run(shared, run_id, "error", std::string(shutdown_message));
    co_await std::move(finishing);
  }
  // The result is success only when nothing was left; otherwise it reports the grace in
  // milliseconds and how many runs were closed here.
  if (remaining.empty()) co_return std::expected<void, ShutdownError>{};
  auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(grace).count();
  co_return std::unexpected(ShutdownError{.kind = ShutdownErrorKind::GraceExpired,
                                          .grace_ms = static_cast<std::uint64_t>(millis),
                                          .remaining = remaining.size()});
}

}  // namespace

asio::awaitable<std::expected<void, ShutdownError>> SchedulerWorkerHandle::shutdown(
    std::chrono::steady_clock::duration grace) const {
  return shut_down(shared_, grace);
}

SchedulerWorker::SchedulerWorker(db::DaemonDbHandle db, std::shared_ptr<backend_host::ActivityState> activity,
                                 HandlerRegistry registry, std::shared_ptr<const base::time::Clock> clock,
                                 DiagnosticSink sink, WorkerSettings settings)
    : db_(std::move(db)),
      activity_(std::move(activity)),
      registry_(std::move(registry)),
      clock_(std::move(clock)),
      sink_(std::move(sink)),
      settings_(settings) {}

// Consumes the worker: every member is moved into the new shared state.
asio::awaitable<SchedulerWorkerHandle> SchedulerWorker::start(asio::any_io_executor executor) && {
  auto shared = std::make_shared<WorkerShared>(executor, std::move(db_), std::move(activity_), std::move(registry_),
                                               std::move(clock_), std::move(sink_), settings_);
  return detail::start_worker(std::move(shared));
}

// Takes the initial count before the loop exists, so the guard reflects the store before the first
// tick. The loop then runs detached, and its completion handler, which runs however the loop ends,
// closes the queue and signals loop_end.
asio::awaitable<SchedulerWorkerHandle> detail::start_worker(std::shared_ptr<WorkerShared> shared) {
  auto counting = count_runnable(shared, "scheduler initial count query", "scheduler initial count db error");
  auto initial = co_await std::move(counting);
  std::optional<backend_host::IdleGuard> guard;
  if (initial && *initial > 0) guard = shared->activity->idle_guard();
  asio::co_spawn(shared->executor, run_loop(shared, std::move(guard)), [shared](std::exception_ptr) {
    {
      std::lock_guard lock(shared->mutex);
      shared->loop_ended = true;
      shared->queue_closed = true;
    }
    shared->loop_end.try_send(boost::system::error_code{});
  });
  co_return SchedulerWorkerHandle(shared);
}

asio::awaitable<std::expected<std::int64_t, std::string>> close_interrupted_runs(
    db::DaemonDbHandle db, std::shared_ptr<const base::time::Clock> clock) {
  // The clock is read on the database thread, so the close time is the moment the query actually
  // runs.
  auto close = [clock](SQLite::Database& connection) {
    return SchedulerRepository::close_interrupted_runs(connection, clock->now());
  };
  auto closed = co_await db.call(std::move(close));
  // Both failure layers become strings: a database error, or an error from the repository itself.
  if (!closed) co_return std::unexpected(db::describe(closed.error()));
  if (!*closed) co_return std::unexpected(describe(closed->error()));
  co_return **closed;
}

}  // namespace kestrelyn::scheduler
