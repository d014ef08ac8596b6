/*
 * Builds the scheduler's two statistics handlers on one shared coroutine. Each run checks for
 * cancellation, reads the clock once, and sends a single closure to the database thread that runs
 * either the aggregation or the retention prune. Failures come back in two layers, and each
 * becomes a failed outcome prefixed with the job's name.
 */
#include "daemon/runtime/stats_handlers.hpp"

#include "core/time_series/repository.hpp"

namespace kestrelyn::runtime {

namespace asio = boost::asio;
using scheduler::HandlerError;
using scheduler::HandlerOutcome;

namespace {

enum class StatsJob { Aggregation, RetentionPrune };

// Cancellation is looked at only before the job: once on the database thread it runs to its end.
asio::awaitable<HandlerOutcome> run_stats_job(db::DaemonDbHandle db, std::shared_ptr<const base::time::Clock> clock,
                                              StatsJob job, async::CancellationToken token) {
  if (token.is_cancelled()) co_return std::unexpected(HandlerError::cancelled());
  // The time is read here and captured by value, so the closure works against one fixed instant
  // instead of reading the clock on the database thread.
  auto work = [job, now = clock->now()](SQLite::Database& connection) {
    return job == StatsJob::Aggregation ? time_series::run_stats_aggregation(connection, now)
                                        : time_series::run_stats_retention_prune(connection, now);
  };
  auto done = co_await db.call(std::move(work));
  const char* name = job == StatsJob::Aggregation ? "stats aggregation" : "stats retention prune";
  // done is nested: the outer expected says whether the database worker ran the closure, the inner
  // one what the time-series step returned; they are checked in that order.
  if (!done) co_return std::unexpected(HandlerError::failed(std::string(name) + " db worker: " + db::describe(done.error())));
  if (!*done) co_return std::unexpected(HandlerError::failed(std::string(name) + ": " + time_series::describe(done->error())));
  co_return HandlerOutcome{};
}

}  // namespace

scheduler::TaskHandler stats_aggregation_handler(db::DaemonDbHandle db, std::shared_ptr<const base::time::Clock> clock) {
  return scheduler::make_handler([db, clock](ipc::SchedulerTaskRecord, async::CancellationToken token) {
    return run_stats_job(db, clock, StatsJob::Aggregation, std::move(token));
  });
}

scheduler::TaskHandler stats_retention_prune_handler(db::DaemonDbHandle db, std::shared_ptr<const base::time::Clock> clock) {
  return scheduler::make_handler([db, clock](ipc::SchedulerTaskRecord, async::CancellationToken token) {
    return run_stats_job(db, clock, StatsJob::RetentionPrune, std::move(token));
  });
}

}  // namespace kestrelyn::runtime
