#pragma once
// The scheduler's worker: one loop that, every tick (5 seconds), asks the task store which
// tasks are due, claims a run of each and starts it through the handler registry; that also
// starts the runs that the run-now procedure claimed and queued; and that notes the end of each
// run. Whether a task may run is decided by the store's claim alone (a task never has two open
// runs), so a tick and a run-now request can race safely. While enabled tasks of a runnable kind
// exist, the worker holds an idle guard, so the daemon does not stop for idleness.
//
// Every run ends with its row finished: "success", or "error" with the handler's message, "no
// handler registered", "handler panicked: ..." when its handler threw, "worker channel
// unavailable" when the worker stopped before starting a queued run, or "shutdown grace
// expired" when the shutdown's grace ran out first.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "core/async/cancellation.hpp"
#include "core/backend_host/activity.hpp"
#include "core/db/db_handle.hpp"
#include "core/scheduler/handlers.hpp"
#include "base/time/clock.hpp"
#include "ipc-types/scheduler/task_records.hpp"

namespace kestrelyn::scheduler {

// A run that the run-now procedure has already claimed, for the worker to start.
struct RunNowMessage {
  ipc::SchedulerTaskRecord task;
  std::string run_id;
  async::CancellationToken token;  // not reached by the worker's own cancellation
};

struct InflightTaskMeta {
  std::string task_id;
  ipc::UtcTime started_at{};
};

enum class ShutdownErrorKind { GraceExpired, JoinFailed };

struct ShutdownError {
  ShutdownErrorKind kind{ShutdownErrorKind::GraceExpired};
  std::uint64_t grace_ms{};
  std::size_t remaining{};  // runs the shutdown closed
  std::string text;         // JoinFailed: the loop's failure
};

// "shutdown grace ({}ms) expired with {} tasks still running", "worker join failed: {}".
std::string describe(const ShutdownError& error);

// Background failures: a constant event text and the failure's own text. Nothing reaches a user.
using DiagnosticSink = std::function<void(std::string_view event, std::string_view error)>;

class SchedulerWorkerHandle;

namespace detail {
struct WorkerShared;
boost::asio::awaitable<SchedulerWorkerHandle> start_worker(std::shared_ptr<WorkerShared> shared);
}  // namespace detail

// The sending end of the worker's run-now queue; copies share the queue.
class RunNowSender {
 public:
  // Queues without waiting; false when the queue is full or the worker has stopped.
  bool try_send(RunNowMessage message) const;

 private:
  friend class SchedulerWorkerHandle;
  explicit RunNowSender(std::shared_ptr<detail::WorkerShared> shared) : shared_(std::move(shared)) {}
  std::shared_ptr<detail::WorkerShared> shared_;
};

struct WorkerSettings {
  std::chrono::steady_clock::duration tick_period = std::chrono::seconds(5);
  std::size_t run_now_capacity = 64;
};

class SchedulerWorkerHandle {
 public:
  TaskKinds runnable_kinds() const;
  RunNowSender runnow_sender() const { return RunNowSender(shared_); }

  // Cancels the worker and waits for its loop at most `grace`; runs still in flight then are
  // finished as "error" "shutdown grace expired", and counted in the GraceExpired failure.
  // The loop, if still draining, goes on in the background.
  boost::asio::awaitable<std::expected<void, ShutdownError>> shutdown(
      std::chrono::steady_clock::duration grace) const;

  // The runs in flight now, by run id.
  std::map<std::string, InflightTaskMeta> inflight() const;

 private:
  friend boost::asio::awaitable<SchedulerWorkerHandle> detail::start_worker(std::shared_ptr<detail::WorkerShared>);
  explicit SchedulerWorkerHandle(std::shared_ptr<detail::WorkerShared> shared) : shared_(std::move(shared)) {}
  std::shared_ptr<detail::WorkerShared> shared_;
};

class SchedulerWorker {
 public:
  SchedulerWorker(db::DaemonDbHandle db, std::shared_ptr<backend_host::ActivityState> activity,
                  HandlerRegistry registry, std::shared_ptr<const base::time::Clock> clock, DiagnosticSink sink,
                  WorkerSettings settings = {});

  // Counts the enabled tasks of a runnable kind (taking the idle guard when there are some)
  // before it spawns the loop on `executor`, so an idle timeout of zero cannot stop the daemon
  // before the worker holds its guard. The first due tasks are looked for one period later.
  boost::asio::awaitable<SchedulerWorkerHandle> start(boost::asio::any_io_executor executor) &&;

 private:
  db::DaemonDbHandle db_;
  std::shared_ptr<backend_host::ActivityState> activity_;
  HandlerRegistry registry_;
  std::shared_ptr<const base::time::Clock> clock_;
  DiagnosticSink sink_;
  WorkerSettings settings_;
};

// Closes the runs that a daemon stopped during (killed, or its finish failed) as "error"
// interrupted_run_message. Start-up awaits it before the worker and the procedures exist, so no
// run of this process can be open yet.
boost::asio::awaitable<std::expected<std::int64_t, std::string>> close_interrupted_runs(
    db::DaemonDbHandle db, std::shared_ptr<const base::time::Clock> clock);

}  // namespace kestrelyn::scheduler
