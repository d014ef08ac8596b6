#pragma once
// The background work that start-up starts and the orderly shutdown stops, each step in its
// place in the order. Steps whose subsystem has not arrived yet run nothing; they say so.

#include <chrono>
#include <memory>
#include <optional>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "core/alerts/evaluator.hpp"
#include "core/alerts/events_worker.hpp"
#include "core/async/cancellation.hpp"
#include "core/async/joinable_task.hpp"
#include "core/backend_host/activity.hpp"
#include "core/scheduler/worker.hpp"
#include "core/trivy/scan.hpp"
#include "core/tunnel/manager.hpp"
#include "core/time_series/sampler.hpp"
#include "daemon/runtime/run_error.hpp"

namespace kestrelyn::adapters {
class DaemonAdapters;
}

namespace kestrelyn::runtime {

// Handles of everything started in the background: the scheduler worker, the alert engine's
// event workers, the sampler and the tunnel sweep join here as their subsystems arrive.
struct BackgroundWorkers {
  std::optional<scheduler::SchedulerWorkerHandle> scheduler;
  std::shared_ptr<trivy::scan::ScanRegistry> trivy_scans;
  std::chrono::steady_clock::duration scheduler_grace{};
  time_series::TimeSeriesSamplerConfig sampler_config;
  std::shared_ptr<alerts::AlertEvaluator> alert_engine;
  async::CancellationToken alert_token;
  std::optional<alerts::EventsWorkers> alert_workers;
  std::optional<time_series::TimeSeriesSamplerHandle> sampler;
  std::optional<tunnel::TunnelManager> tunnels;
  async::CancellationToken sweep_stop;
  std::optional<async::JoinableTask> sweep;
};

// How often the sweep asks the engines whether the tunnels' containers still run.
inline constexpr std::chrono::seconds kTunnelSweepInterval{30};

// Replaces the sweep's interval. Only a test build of the daemon calls it, before the daemon
// starts, so tests see a sweep without waiting half a minute; the shipped daemon never does.
void set_tunnel_sweep_interval(std::chrono::steady_clock::duration interval);

// Start-up, in order.
// Adopts the tunnels an earlier daemon left running. A tunnel list that cannot be read is moved
// aside with a warning; only a failure to read or write the file stops the start.
boost::asio::awaitable<std::optional<RunError>> recover_saved_tunnels(BackgroundWorkers& workers,
                                                                      const adapters::DaemonAdapters& adapters);
// Closes the runs an earlier daemon left open, starts the worker with the daemon's handlers and
// gives the adapters its run-now sender and runnable kinds; `grace` bounds its shutdown.
boost::asio::awaitable<void> start_scheduler(BackgroundWorkers& workers,
                                             std::shared_ptr<adapters::DaemonAdapters> adapters,
                                             std::shared_ptr<backend_host::ActivityState> activity,
                                             std::chrono::steady_clock::duration grace);
// Reads the sampler's settings (defaults, with a warning, when they are invalid), builds the
// alert engine and starts its event workers, whether or not sampling is on.
void start_alert_engine(BackgroundWorkers& workers, boost::asio::any_io_executor executor,
                        std::shared_ptr<adapters::DaemonAdapters> adapters);
// Unless sampling is disabled.
void start_sampler(BackgroundWorkers& workers, boost::asio::any_io_executor executor,
                   std::shared_ptr<adapters::DaemonAdapters> adapters,
                   std::shared_ptr<backend_host::ActivityState> activity);
// Every interval (the first at once), closes the tunnels whose container stopped.
void start_tunnel_sweep(BackgroundWorkers& workers, boost::asio::any_io_executor executor,
                        std::shared_ptr<adapters::DaemonAdapters> adapters);

// Orderly shutdown, in order (after the server has stopped).
void signal_sweep_and_alert_workers(BackgroundWorkers& workers);
boost::asio::awaitable<void> wait_for_sweep(BackgroundWorkers& workers);
boost::asio::awaitable<void> stop_sampler(BackgroundWorkers& workers);
boost::asio::awaitable<void> drain_alert_workers(BackgroundWorkers& workers);
boost::asio::awaitable<void> stop_scheduler(BackgroundWorkers& workers);
void cancel_image_scans(BackgroundWorkers& workers);
// The tunnel close error, when some managed tunnel could not be closed.
boost::asio::awaitable<std::optional<RunError>> close_managed_tunnels(BackgroundWorkers& workers);
void stop_wsl_monitor(BackgroundWorkers& workers, const adapters::DaemonAdapters& adapters);

}  // namespace kestrelyn::runtime
