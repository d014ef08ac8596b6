#include "daemon/runtime/scheduler_handlers.hpp"

#include "daemon/adapters/daemon_adapters.hpp"
#include "daemon/runtime/scheduler_test_handler.hpp"

namespace kestrelyn::runtime {

scheduler::HandlerRegistry scheduler_handler_registry(std::shared_ptr<adapters::DaemonAdapters>,
                                                      db::DaemonDbHandle) {
  scheduler::HandlerRegistry registry;
  if (auto marker = test_scheduler_marker())
    registry.register_handler(ipc::TaskKind::AutoPrune, scripted_scheduler_handler(std::move(*marker)));
  return registry;
}

}  // namespace kestrelyn::runtime
