#include "daemon/runtime/workers.hpp"

#include <cstdio>
#include <string>

#include <boost/asio/this_coro.hpp>

#include "core/alerts/restart_source.hpp"
#include "base/time/clock.hpp"
#include "daemon/adapters/daemon_adapters.hpp"
#include "daemon/runtime/alert_delivery.hpp"
#include "daemon/runtime/monitoring_resolvers.hpp"
#include "daemon/runtime/scheduler_handlers.hpp"

namespace kestrelyn::runtime {

namespace {

// Warnings of the background workers; no sink collects them, so they go to standard error.
void warn(std::string_view event, std::string_view error) {
  std::string line = "kestrelyn-daemon: ";
  line.append(event);
  if (!error.empty()) line.append(": ").append(error);
  line.append("\n");
  std::fputs(line.c_str(), stderr);
}

}  // namespace

// No tunnel manager exists yet, so no earlier run can have saved a tunnel for us to adopt.
std::optional<RunError> recover_saved_tunnels() { return std::nullopt; }

boost::asio::awaitable<void> start_scheduler(BackgroundWorkers& workers,
                                             std::shared_ptr<adapters::DaemonAdapters> adapters,
                                             std::shared_ptr<backend_host::ActivityState> activity,
                                             std::chrono::steady_clock::duration grace) {
  auto clock = base::time::system_clock();
  const auto& db = adapters->db_handle();
  // Before the worker and the procedures exist, so no run of this daemon can be closed by it.
  auto closing = scheduler::close_interrupted_runs(db, clock);
  auto closed = co_await std::move(closing);
  if (!closed) warn("scheduler closing interrupted runs", closed.error());
  auto registry = scheduler_handler_registry(adapters, db);
  scheduler::SchedulerWorker worker(db, std::move(activity), std::move(registry), clock, &warn);
  auto executor = co_await boost::asio::this_coro::executor;
  auto starting = std::move(worker).start(executor);
  auto handle = co_await std::move(starting);
  adapters->attach_scheduler_runnow_tx(handle.runnow_sender());
  adapters->attach_scheduler_runnable_kinds(handle.runnable_kinds());
  workers.scheduler = std::move(handle);
  workers.scheduler_grace = grace;
}

void start_alert_engine(BackgroundWorkers& workers, boost::asio::any_io_executor executor,
                        std::shared_ptr<adapters::DaemonAdapters> adapters) {
  auto config = time_series::sampler_config_from_env();
  if (config) {
    workers.sampler_config = *config;
  } else {
    warn("time-series sampler config invalid, using defaults", "error=" + time_series::describe(config.error()));
  }
  // Restarts older than an hour never count towards a burst.
  auto restarts = std::make_shared<alerts::InMemoryRestartSource>(std::chrono::hours(1));
  alerts::AlertEngineParts parts{
      .app_data_dir = adapters->app_data_dir(),
      .db = adapters->db_handle(),
      .delivery = alert_delivery(adapters),
      .restarts = std::move(restarts),
      .resolver = std::make_shared<DaemonSampleHostResolver>(adapters),
      .compose = std::make_shared<DaemonComposeResolver>(adapters),
      .clock = base::time::system_clock(),
      .sink = &warn,
      .sample_interval = workers.sampler_config.interval,
  };
  workers.alert_engine = std::make_shared<alerts::AlertEvaluator>(std::move(parts));
  workers.alert_workers = alerts::spawn_events_workers(workers.alert_engine, executor, workers.alert_token);
}

void start_sampler(BackgroundWorkers& workers, boost::asio::any_io_executor executor,
                   std::shared_ptr<adapters::DaemonAdapters> adapters,
                   std::shared_ptr<backend_host::ActivityState> activity) {
  time_series::SamplerParts parts{
      .app_data_dir = adapters->app_data_dir(),
      .resolver = std::make_shared<DaemonSampleHostResolver>(adapters),
      .config = workers.sampler_config,
      .db = adapters->db_handle(),
      .activity = std::move(activity),
      .thresholds = workers.alert_engine ? workers.alert_engine->threshold_handler() : nullptr,
      .clock = base::time::system_clock(),
      .sink = &warn,
  };
  workers.sampler = time_series::start_sampler(executor, std::move(parts));
}

// No tunnel manager exists yet, so there are no tunnels of stopped containers to sweep.
void start_tunnel_sweep(BackgroundWorkers&) {}

// No tunnel sweep exists yet; the alert workers are told to stop.
void signal_sweep_and_alert_workers(BackgroundWorkers& workers) { workers.alert_token.cancel(); }

boost::asio::awaitable<void> wait_for_sweep(BackgroundWorkers&) { co_return; }

boost::asio::awaitable<void> stop_sampler(BackgroundWorkers& workers) {
  if (!workers.sampler) co_return;
  auto stopping = workers.sampler->shutdown();
  auto stopped = co_await std::move(stopping);
  if (!stopped) warn("time-series sampler shutdown", "error=" + time_series::describe(stopped.error()));
}

boost::asio::awaitable<void> drain_alert_workers(BackgroundWorkers& workers) {
  if (!workers.alert_workers) co_return;
  auto joining = workers.alert_workers->join();
  auto failure = co_await std::move(joining);
  if (failure) warn("alerts events_worker panicked during shutdown", "error=" + *failure);
}

boost::asio::awaitable<void> stop_scheduler(BackgroundWorkers& workers) {
  if (!workers.scheduler) co_return;
  auto stopped = co_await workers.scheduler->shutdown(workers.scheduler_grace);
  if (!stopped) warn("scheduler worker shutdown", scheduler::describe(stopped.error()));
}

// A scan still running is cancelled: its trivy is killed and its slot freed.
void cancel_image_scans(BackgroundWorkers& workers) {
  if (workers.trivy_scans) workers.trivy_scans->cancel_all();
}

// No tunnel was opened, so none needs closing.
boost::asio::awaitable<std::optional<RunError>> close_managed_tunnels(BackgroundWorkers&) {
  co_return std::nullopt;
}

// The engine inside the distribution keeps running, and its state file stays.
void stop_wsl_monitor(BackgroundWorkers&, const adapters::DaemonAdapters& adapters) {
  adapters.wsl_runtime().stop_monitor_only();
}

}  // namespace kestrelyn::runtime
