// The daemon as shipped plus a script the end-to-end tests switch on by naming a marker file: a
// scheduler handler for auto_prune (KESTRELYN_TEST_SCHEDULER_HANDLER, see
// scripted_scheduler_handler.hpp).

#include <cstdlib>

#include "daemon/runtime/run.hpp"
#include "daemon/runtime/scheduler_handlers.hpp"
#include "tests/test_daemon/scripted_scheduler_handler.hpp"

int main() {
  using namespace kestrelyn;
  const char* scheduler_marker = std::getenv("KESTRELYN_TEST_SCHEDULER_HANDLER");
  if (scheduler_marker != nullptr && *scheduler_marker != '\0') {
    runtime::install_scheduler_handler_substitute(ipc::TaskKind::AutoPrune,
                                                  test_daemon::scripted_scheduler_handler(scheduler_marker));
  }
  return runtime::daemon_main();
}
