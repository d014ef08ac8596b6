#pragma once
// The scheduler's handlers as the daemon registers them: one per task kind whose work exists in
// this build. Each family that brings the work of a kind (statistics roll-ups and retention,
// image upgrade checks) adds its registration in scheduler_handler_registry; until then its
// seeded task is listed, but not runnable.

#include <memory>

#include "core/db/db_handle.hpp"
#include "core/scheduler/handlers.hpp"

namespace kestrelyn::adapters {
class DaemonAdapters;
}

namespace kestrelyn::runtime {

scheduler::HandlerRegistry scheduler_handler_registry(std::shared_ptr<adapters::DaemonAdapters> adapters,
                                                      db::DaemonDbHandle db);

// A handler that replaces the registered one for `kind` (or adds one), so end-to-end tests can
// drive the real worker and store with a script. Only a test build of the daemon installs one,
// before the daemon starts; the shipped daemon never does, and holds no script.
void install_scheduler_handler_substitute(ipc::TaskKind kind, scheduler::TaskHandler handler);

}  // namespace kestrelyn::runtime
