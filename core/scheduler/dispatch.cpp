/*
 * Turns scheduler procedure requests into store calls on the database thread, and their results
 * into dispatch answers. dispatch_scheduler picks the procedure from the request's alternative.
 * Each procedure captures its inputs by value in a closure and runs it through store_call, which
 * folds the database handle's failure and the store's failure into one DispatchError through
 * map_db_err and map_repo_err. run_now chains several calls: it reads the task, checks it, claims
 * a run, hands the run to the worker, and closes the claimed run again when the hand-over fails.
 */
#include "core/scheduler/dispatch.hpp"

#include <fmt/format.h>

#include "core/backend_host/answer.hpp"
#include "ipc-types/codec/codec.hpp"

namespace kestrelyn::scheduler {

namespace asio = boost::asio;
using backend_host::DispatchError;
using backend_host::DispatchResult;
using backend_host::SchedulerDispatch;
using Kind = SchedulerRepositoryErrorKind;

namespace {

// Runs one store operation on the database thread; both ways it can fail become coded errors.
template <class T, class Closure>
asio::awaitable<Answer<T>> store_call(db::DaemonDbHandle db, Closure closure) {
  // outcome wraps the store's own Result. Its outer error means the closure did not complete on
  // the database thread; the inner error is the store's failure.
  auto outcome = co_await db.call(std::move(closure));
  if (!outcome) co_return std::unexpected(map_db_err(outcome.error()));
  if (!*outcome) co_return std::unexpected(map_repo_err(outcome->error()));
  // An Answer<void> has no value to move out, so it is built directly.
  if constexpr (std::is_void_v<T>) {
    co_return Answer<void>{};
  } else {
    co_return std::move(**outcome);
  }
}

}  // namespace

// Statuses follow the fault: 404 for a missing task, 400 for bad input, 409 for a task with an
// unfinished run, 500 for SQLite and decode failures. Each also carries a small JSON detail
// object.
DispatchError map_repo_err(const SchedulerRepositoryError& error) {
  switch (error.kind) {
    case Kind::NotFound:
      return DispatchError::coded("scheduler_task_not_found", 404, describe(error), ipc::Json{{"id", error.id}});
    case Kind::InvalidSchedule:
      // The reason alone: clients show it next to the schedule they typed.
      return DispatchError::coded("scheduler_invalid_schedule", 400, error.text, ipc::Json{{"reason", error.text}});
    case Kind::InvalidTaskKind:
      return DispatchError::coded("scheduler_invalid_task_kind", 400, describe(error), ipc::Json{{"raw", error.text}});
    case Kind::AlreadyRunning:
      return DispatchError::coded("scheduler_task_already_running", 409, describe(error),
                                  ipc::Json{{"task_id", error.id}});
    case Kind::Sqlite:
      return DispatchError::coded("scheduler_sqlite_error", 500, describe(error),
                                  ipc::Json{{"kind", debug_sqlite(error)}});
    case Kind::Decode:
      return DispatchError::coded("scheduler_decode_failure", 500, describe(error),
                                  ipc::Json{{"field", error.field}, {"reason", error.text}});
  }
  // Reached only for a kind value outside the listed enumerators, which becomes an internal error
  // with describe's text.
  return DispatchError::internal(describe(error));
}

// The same description serves as both the message and the "reason" detail.
DispatchError map_db_err(const db::DbError& error) {
  auto text = db::describe(error);
  return DispatchError::coded("db_handle_error", 500, text, ipc::Json{{"reason", text}});
}

asio::awaitable<Answer<std::vector<ipc::SchedulerTaskRecord>>> list(SchedulerAccess access) {
  // Closures receive the connection on the database thread and hold everything else by value,
  // because they run after this coroutine has suspended.
  auto listing = [](SQLite::Database& connection) { return SchedulerRepository::list_tasks(connection); };
  auto listed = co_await store_call<std::vector<ipc::SchedulerTaskRecord>>(access.db, std::move(listing));
  co_return listed;
}

asio::awaitable<Answer<ipc::SchedulerTaskRecord>> upsert(SchedulerAccess access,
                                                         ipc::UpsertSchedulerTaskParams params) {
  // clock->now() runs inside the closure, so the timestamp is taken on the database thread when
  // the write happens.
  auto storing = [input = std::move(params.input), clock = access.clock](SQLite::Database& connection) {
    return SchedulerRepository::upsert_task(connection, input, clock->now());
  };
  auto stored = co_await store_call<ipc::SchedulerTaskRecord>(access.db, std::move(storing));
  co_return stored;
}

asio::awaitable<Answer<void>> set_enabled(SchedulerAccess access, ipc::SetSchedulerTaskEnabledParams params) {
  auto setting = [params = std::move(params), clock = access.clock](SQLite::Database& connection) {
    return SchedulerRepository::set_enabled(connection, params.task_id, params.enabled, clock->now());
  };
  auto set = co_await store_call<void>(access.db, std::move(setting));
  co_return set;
}

asio::awaitable<Answer<std::vector<ipc::TaskRunRecord>>> list_runs(SchedulerAccess access,
                                                                  ipc::ListSchedulerTaskRunsParams params) {
  auto listing = [params = std::move(params)](SQLite::Database& connection) {
    return SchedulerRepository::list_task_runs(connection, params.task_id, params.limit);
  };
  auto listed = co_await store_call<std::vector<ipc::TaskRunRecord>>(access.db, std::move(listing));
  co_return listed;
}

namespace {

// A claimed run that never reaches the worker is closed at once, so its task stays runnable.
asio::awaitable<Answer<void>> close_unhanded_run(SchedulerAccess access, std::string run_id) {
  auto finishing = [run_id = std::move(run_id), clock = access.clock](SQLite::Database& connection) {
    return SchedulerRepository::finish_task_run(connection, run_id, "error", "worker channel unavailable",
                                                clock->now());
  };
  auto finished = co_await access.db.call(std::move(finishing));
  // The store's own outcome is not looked at: the caller is told of the refused hand-over.
  if (!finished) co_return std::unexpected(map_db_err(finished.error()));
  co_return Answer<void>{};
}

}  // namespace

asio::awaitable<Answer<ipc::RunSchedulerTaskNowResult>> run_now(SchedulerAccess access,
                                                               ipc::RunSchedulerTaskNowParams params) {
  auto reading = [id = params.task_id](SQLite::Database& connection) {
    return SchedulerRepository::get_task(connection, id);
  };
  // get_task reads the whole listing and scans it, so an unknown id arrives here as a 404.
  auto task = co_await store_call<ipc::SchedulerTaskRecord>(access.db, std::move(reading));
  if (!task) co_return std::unexpected(std::move(task).error());
  // Being enabled is checked before the kind, so a disabled task of an unrunnable kind is reported
  // as disabled (412).
  if (!task->enabled)
    co_return std::unexpected(DispatchError::coded("scheduler_task_disabled", 412, "task disabled: " + task->id,
                                                   ipc::Json{{"id", task->id}}));
  // runnable stays empty until the worker is attached, so every kind is refused before then.
  if (!access.runnable.contains(task->kind))
    co_return std::unexpected(DispatchError::coded(
        "scheduler_task_kind_not_implemented", 412,
        fmt::format("TaskKind::{} handler is pending relocation", ipc::debug_name(task->kind)),
        ipc::Json{{"kind", task_kind_to_db(task->kind)}}));

  // Unlike the other procedures, the claim's start time is read here, before the closure is
  // queued.
  auto claiming = [id = task->id, now = access.clock->now()](SQLite::Database& connection) {
    return SchedulerRepository::claim_task_for_run(connection, id, now);
  };
  auto claimed = co_await store_call<std::optional<std::string>>(access.db, std::move(claiming));
  if (!claimed) co_return std::unexpected(std::move(claimed).error());
  // An empty claim means the task already has an unfinished run and no row was written.
  if (!*claimed)
    co_return std::unexpected(DispatchError::coded("scheduler_task_already_running", 409,
                                                   "task is currently running: " + task->id,
                                                   ipc::Json{{"task_id", task->id}}));
  auto run_id = **claimed;

  // With no sender, the claimed run is closed as an error and the result of closing it is dropped,
  // so the caller gets the internal error either way.
  if (!access.runnow) {
    auto closing = close_unhanded_run(access, run_id);
    auto closed = co_await std::move(closing);
    (void)closed;
    co_return std::unexpected(DispatchError::internal("scheduler runnow_tx not yet attached"));
  }
  // try_send does not wait. On success the run id returns at once while the worker runs the task,
  // carrying a fresh default cancellation token.
  if (access.runnow->try_send(RunNowMessage{*task, run_id, async::CancellationToken{}}))
    co_return ipc::RunSchedulerTaskNowResult{run_id};

  // A refused send closes the run so the task does not stay marked as running. A database failure
  // while closing replaces the 503.
  auto closing = close_unhanded_run(access, run_id);
  auto closed = co_await std::move(closing);
  if (!closed) co_return std::unexpected(std::move(closed).error());
  co_return std::unexpected(DispatchError::coded("scheduler_worker_unavailable", 503, "worker channel unavailable",
                                                 ipc::Json{{"run_id", run_id}}));
}

// Each branch moves access once into the chosen procedure and turns its Answer into a
// DispatchResult with backend_host::answer.
asio::awaitable<DispatchResult> dispatch_scheduler(SchedulerAccess access, SchedulerDispatch request) {
  if (std::holds_alternative<SchedulerDispatch::List>(request.value)) {
    auto listed = co_await list(std::move(access));
    co_return backend_host::answer(std::move(listed));
  }
  if (auto* upserting = std::get_if<SchedulerDispatch::Upsert>(&request.value)) {
    auto stored = co_await upsert(std::move(access), std::move(upserting->params));
    co_return backend_host::answer(std::move(stored));
  }
  if (auto* setting = std::get_if<SchedulerDispatch::SetEnabled>(&request.value)) {
    auto set = co_await set_enabled(std::move(access), std::move(setting->params));
    co_return backend_host::answer(std::move(set));
  }
  if (auto* listing = std::get_if<SchedulerDispatch::ListRuns>(&request.value)) {
    auto runs = co_await list_runs(std::move(access), std::move(listing->params));
    co_return backend_host::answer(std::move(runs));
  }
  // Any other alternative is read as RunNow; std::get throws std::bad_variant_access if the value
  // holds something else.
  auto& running = std::get<SchedulerDispatch::RunNow>(request.value);
  auto started = co_await run_now(std::move(access), std::move(running.params));
  co_return backend_host::answer(std::move(started));
}

}  // namespace kestrelyn::scheduler
