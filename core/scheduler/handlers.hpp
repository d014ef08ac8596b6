#pragma once
// What the scheduler can run: one handler per task kind. The daemon builds a registry at start,
// registers a handler for every kind whose work exists, and hands it to the worker; a kind
// without a handler is not runnable (the worker never claims it, run-now refuses it).
//
// A handler is a shared callable: given the task record and a cancellation token it gives at
// once an awaitable that has not started; the run happens while the worker awaits it. It must
// be callable from any thread, so it holds only shared, thread-safe state, and it must not be
// a capturing lambda coroutine (its captures would die before the run): call a named coroutine
// that takes its inputs by value, e.g.
//
//     registry.register_handler(ipc::TaskKind::StatsAggregation,
//                               make_handler([db](ipc::SchedulerTaskRecord task, async::CancellationToken token) {
//                                 return run_stats_aggregation(db, std::move(task), std::move(token));
//                               }));

#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "core/async/cancellation.hpp"
#include "core/scheduler/repository.hpp"
#include "ipc-types/scheduler/task_records.hpp"

namespace kestrelyn::scheduler {

enum class HandlerErrorKind {
  Failed,                    // text: shown unchanged
  Cancelled,                 // "handler cancelled"
  Panicked,                  // text: "handler panicked: {text}"
  WorkerChannelUnavailable,  // "worker channel unavailable"
};

// The failure of one run; its display text becomes the run's message.
struct HandlerError {
  HandlerErrorKind kind{HandlerErrorKind::Failed};
  std::string text;

  static HandlerError failed(std::string message) { return {HandlerErrorKind::Failed, std::move(message)}; }
  static HandlerError cancelled() { return {HandlerErrorKind::Cancelled, {}}; }
  static HandlerError panicked(std::string description) {
    return {HandlerErrorKind::Panicked, std::move(description)};
  }
  friend bool operator==(const HandlerError&, const HandlerError&) = default;
};

std::string describe(const HandlerError& error);

using HandlerOutcome = std::expected<void, HandlerError>;
using HandlerRun = boost::asio::awaitable<HandlerOutcome>;
using HandlerFunction = std::function<HandlerRun(ipc::SchedulerTaskRecord, async::CancellationToken)>;
using TaskHandler = std::shared_ptr<const HandlerFunction>;

inline TaskHandler make_handler(HandlerFunction function) {
  return std::make_shared<const HandlerFunction>(std::move(function));
}

class HandlerRegistry {
 public:
  // Replaces any handler the kind had.
  void register_handler(ipc::TaskKind kind, TaskHandler handler);

  // The handler's run for this task, not yet started; none when the kind has no handler.
  std::optional<HandlerRun> dispatch(const ipc::TaskKind& kind, ipc::SchedulerTaskRecord task,
                                     async::CancellationToken token) const;

  TaskKinds runnable_kinds() const;

 private:
  std::map<ipc::TaskKind, TaskHandler> handlers_;
};

}  // namespace kestrelyn::scheduler
