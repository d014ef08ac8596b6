#pragma once
// The background work that start-up starts and the orderly shutdown stops, each step in its
// place in the order. Steps whose subsystem has not arrived yet run nothing; they say so.

#include <optional>

#include <boost/asio/awaitable.hpp>

#include "daemon/runtime/run_error.hpp"

namespace kestrelyn::runtime {

// Handles of everything started in the background: the scheduler worker, the alert engine's
// event workers, the sampler and the tunnel sweep join here as their subsystems arrive.
struct BackgroundWorkers {};

// Start-up, in order.
std::optional<RunError> recover_saved_tunnels();
void start_scheduler(BackgroundWorkers& workers);
void start_alert_engine(BackgroundWorkers& workers);
void start_sampler(BackgroundWorkers& workers);
void start_tunnel_sweep(BackgroundWorkers& workers);

// Orderly shutdown, in order (after the server has stopped).
void signal_sweep_and_alert_workers(BackgroundWorkers& workers);
boost::asio::awaitable<void> wait_for_sweep(BackgroundWorkers& workers);
boost::asio::awaitable<void> stop_sampler(BackgroundWorkers& workers);
boost::asio::awaitable<void> drain_alert_workers(BackgroundWorkers& workers);
boost::asio::awaitable<void> stop_scheduler(BackgroundWorkers& workers);
void cancel_image_scans(BackgroundWorkers& workers);
// The tunnel close error, when some managed tunnel could not be closed.
boost::asio::awaitable<std::optional<RunError>> close_managed_tunnels(BackgroundWorkers& workers);
void stop_wsl_monitor(BackgroundWorkers& workers);

}  // namespace kestrelyn::runtime
