// The daemon as shipped plus what the end-to-end tests switch on: a scheduler handler for
// auto_prune scripted by a marker file (KESTRELYN_TEST_SCHEDULER_HANDLER, see
// scripted_scheduler_handler.hpp), and the tunnel sweep's interval in milliseconds
// (KESTRELYN_TEST_TUNNEL_SWEEP_MS).

#include <chrono>
#include <cstdlib>
#include <string>

#include "daemon/runtime/run.hpp"
#include "daemon/runtime/scheduler_handlers.hpp"
#include "daemon/runtime/workers.hpp"
#include "tests/test_daemon/scripted_scheduler_handler.hpp"

int main() {
  using namespace kestrelyn;
  const char* scheduler_marker = std::getenv("KESTRELYN_TEST_SCHEDULER_HANDLER");
  if (scheduler_marker != nullptr && *scheduler_marker != '\0') {
    runtime::install_scheduler_handler_substitute(ipc::TaskKind::AutoPrune,
                                                  test_daemon::scripted_scheduler_handler(scheduler_marker));
  }
  const char* sweep_ms = std::getenv("KESTRELYN_TEST_TUNNEL_SWEEP_MS");
  if (sweep_ms != nullptr && *sweep_ms != '\0') {
    runtime::set_tunnel_sweep_interval(std::chrono::milliseconds(std::stoll(sweep_ms)));
  }
  return runtime::daemon_main();
}
