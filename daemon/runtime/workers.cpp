#include "daemon/runtime/workers.hpp"

namespace kestrelyn::runtime {

// No tunnel manager exists yet, so no earlier run can have saved a tunnel for us to adopt.
std::optional<RunError> recover_saved_tunnels() { return std::nullopt; }

// No scheduler exists yet: no task can run, so no worker holds an idle guard and nothing keeps
// an idle daemon up.
void start_scheduler(BackgroundWorkers&) {}

// No alert engine exists yet: nothing watches engine events.
void start_alert_engine(BackgroundWorkers&) {}

// No sampler exists yet: no container statistics are taken.
void start_sampler(BackgroundWorkers&) {}

// No tunnel manager exists yet, so there are no tunnels of stopped containers to sweep.
void start_tunnel_sweep(BackgroundWorkers&) {}

// Nothing of the sweep or the alert workers was started.
void signal_sweep_and_alert_workers(BackgroundWorkers&) {}

boost::asio::awaitable<void> wait_for_sweep(BackgroundWorkers&) { co_return; }

boost::asio::awaitable<void> stop_sampler(BackgroundWorkers&) { co_return; }

boost::asio::awaitable<void> drain_alert_workers(BackgroundWorkers&) { co_return; }

// Without a scheduler there are no runs to close as failed.
boost::asio::awaitable<void> stop_scheduler(BackgroundWorkers&) { co_return; }

// No image scan can have been started without the scanner.
void cancel_image_scans(BackgroundWorkers&) {}

// No tunnel was opened, so none needs closing.
boost::asio::awaitable<std::optional<RunError>> close_managed_tunnels(BackgroundWorkers&) {
  co_return std::nullopt;
}

// No WSL runtime exists yet, so there is no health monitor to stop.
void stop_wsl_monitor(BackgroundWorkers&) {}

}  // namespace kestrelyn::runtime
