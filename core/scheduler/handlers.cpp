/*
 * Keeps a map from task kind to shared handler. register_handler fills the map, runnable_kinds
 * reports its keys, and dispatch asks the matching handler for its run, which has not started yet.
 */
#include "core/scheduler/handlers.hpp"

namespace kestrelyn::scheduler {

std::string describe(const HandlerError& error) {
  switch (error.kind) {
    case HandlerErrorKind::Failed: return error.text;
    case HandlerErrorKind::Cancelled: return "handler cancelled";
    case HandlerErrorKind::Panicked: return "handler panicked: " + error.text;
    case HandlerErrorKind::WorkerChannelUnavailable: return "worker channel unavailable";
  }
  return error.text;
}

void HandlerRegistry::register_handler(ipc::TaskKind kind, TaskHandler handler) {
  // Plain assignment, so registering a kind a second time replaces its handler.
  handlers_[kind] = std::move(handler);
}

std::optional<HandlerRun> HandlerRegistry::dispatch(const ipc::TaskKind& kind, ipc::SchedulerTaskRecord task,
                                                    async::CancellationToken token) const {
  auto found = handlers_.find(kind);
  if (found == handlers_.end()) return std::nullopt;
  // Calling the handler only builds the awaitable; the run begins when the caller awaits it.
  return (*found->second)(std::move(task), std::move(token));
}

TaskKinds HandlerRegistry::runnable_kinds() const {
  TaskKinds kinds;
  for (const auto& [kind, handler] : handlers_) kinds.insert(kind);
  return kinds;
}

}  // namespace kestrelyn::scheduler
