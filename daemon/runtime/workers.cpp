/*
 * Carries out the daemon's start-up and shutdown steps for background work, each reading or
 * filling one shared BackgroundWorkers record. Start-up builds the alert engine before the sampler
 * so the sampler can feed its threshold handler. Shutdown cancels the sweep and alert tokens
 * first, then joins or stops each worker in turn, and each stop step returns early when its handle
 * was never set. Background failures go to standard error through warn, which the scheduler, the
 * alert engine and the sampler also receive as their sink.
 */
#include "daemon/runtime/workers.hpp"

#include <cstdio>
#include <string>

#include <atomic>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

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
  // Example: warn("scheduler worker shutdown", "timeout") writes "kestrelyn-daemon: scheduler
  // worker shutdown: timeout" in one fputs call; an empty error leaves out the colon part.
  std::string line = "kestrelyn-daemon: ";
  line.append(event);
  if (!error.empty()) line.append(": ").append(error);
  line.append("\n");
  std::fputs(line.c_str(), stderr);
}

// The interval is kept as a raw tick count in an atomic so set_tunnel_sweep_interval and
// start_tunnel_sweep can hand it over without a lock; it starts at kTunnelSweepInterval in
// steady_clock ticks.
std::atomic<std::chrono::steady_clock::rep>& sweep_interval_ticks() {
  static std::atomic<std::chrono::steady_clock::rep> ticks{
      std::chrono::duration_cast<std::chrono::steady_clock::duration>(kTunnelSweepInterval).count()};
  return ticks;
}

boost::asio::awaitable<void> sleep_until(std::chrono::steady_clock::time_point when) {
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, when);
  // Timer errors, cancellation included, are ignored: the caller only needs the wait to end.
  auto [ec] = co_await timer.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
  (void)ec;
}

// Ticks missed while a sweep ran are not skipped: the next sweeps follow at once until the
// schedule has caught up. A sweep that has begun runs to its end; what it reports is dropped,
// and the next tick tries again from a fresh look at the table.
boost::asio::awaitable<void> sweep_loop(tunnel::TunnelManager manager,
                                        std::shared_ptr<tunnel::TunnelEngineLookup> lookup,
                                        std::chrono::steady_clock::duration interval, async::CancellationToken stop) {
  using namespace boost::asio::experimental::awaitable_operators;
  // The first deadline is now, so the first sweep runs at once; later deadlines advance by
  // interval from the previous deadline, not from when a sweep finished.
  auto next = std::chrono::steady_clock::now();
  for (;;) {
    auto stopping = stop.cancelled();
    auto sleeping = sleep_until(next);
    auto woke = co_await (std::move(stopping) || std::move(sleeping));
    // Index 0 means the stop token won the race; the second check also catches a stop that arrived
    // just as the timer fired.
    if (woke.index() == 0 || stop.is_cancelled()) co_return;
    // A fresh token for each sweep, not tied to stop, so stopping the loop never interrupts a
    // sweep in progress.
    async::CancellationToken sweep_token;
    auto sweeping = manager.sweep_stopped_containers(lookup, sweep_token);
    auto swept = co_await std::move(sweeping);
    (void)swept;
    // Example with a 30 s interval starting at t: if the first sweep lasts 70 s, the next deadline
    // t+30 is already past, so the next sweep starts without sleeping.
    next += interval;
  }
}

}  // namespace

void set_tunnel_sweep_interval(std::chrono::steady_clock::duration interval) {
  sweep_interval_ticks().store(interval.count());
}

boost::asio::awaitable<std::optional<RunError>> recover_saved_tunnels(BackgroundWorkers& workers,
                                                                      const adapters::DaemonAdapters& adapters) {
  auto manager = adapters.tunnel_manager();
  // The manager is recorded before recovery runs, so close_managed_tunnels can still find it if
  // recovery fails.
  workers.tunnels = manager;
  auto recovered = co_await manager.recover();
  // A recovery error becomes the start-up's RunError; a tunnel list set aside is only a warning,
  // and start-up goes on.
  if (!recovered) co_return RunError{error::describe(recovered.error()), {}};
  if (recovered->set_aside) {
    warn("tunnel list unreadable, moved aside to " + recovered->set_aside->string(),
         recovered->set_aside_reason.value_or(""));
  }
  co_return std::nullopt;
}

boost::asio::awaitable<void> start_scheduler(BackgroundWorkers& workers,
                                             std::shared_ptr<adapters::DaemonAdapters> adapters,
                                             std::shared_ptr<backend_host::ActivityState> activity,
                                             std::chrono::steady_clock::duration grace) {
  auto clock = base::time::system_clock();
  const auto& db = adapters->db_handle();
  // Before the worker and the procedures exist, so no run of this daemon can be closed by it.
  auto closing = scheduler::close_interrupted_runs(db, clock);
  auto closed = co_await std::move(closing);
  // A failure to close old runs is only warned about; the worker starts anyway.
  if (!closed) warn("scheduler closing interrupted runs", closed.error());
  auto registry = scheduler_handler_registry(adapters, db);
  scheduler::SchedulerWorker worker(db, std::move(activity), std::move(registry), clock, &warn);
  auto executor = co_await boost::asio::this_coro::executor;
  // The worker is moved into start, which returns its handle; only then do the adapters get the
  // run-now sender and the runnable kinds.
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
    // Stored in workers so that start_sampler, called later, uses the same settings; on invalid
    // input the field keeps the value it already holds.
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
  // The event workers watch alert_token, which signal_sweep_and_alert_workers cancels at shutdown.
  workers.alert_workers = alerts::spawn_events_workers(workers.alert_engine, executor, workers.alert_token);
}

void start_sampler(BackgroundWorkers& workers, boost::asio::any_io_executor executor,
                   std::shared_ptr<adapters::DaemonAdapters> adapters,
                   std::shared_ptr<backend_host::ActivityState> activity) {
  // If start_alert_engine has not run, alert_engine is null and the sampler gets no threshold
  // handler.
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

void start_tunnel_sweep(BackgroundWorkers& workers, boost::asio::any_io_executor executor,
                        std::shared_ptr<adapters::DaemonAdapters> adapters) {
  // The interval is read once here, so a later set_tunnel_sweep_interval does not reach a loop
  // that is already running.
  const std::chrono::steady_clock::duration interval(sweep_interval_ticks().load());
  workers.tunnels = adapters->tunnel_manager();
  // The loop gets its own copy of the manager and watches sweep_stop; wait_for_sweep joins the
  // task stored in sweep.
  workers.sweep = async::JoinableTask::spawn(
      std::move(executor),
      sweep_loop(*workers.tunnels, adapters->tunnel_engine_lookup(), interval, workers.sweep_stop));
}

void signal_sweep_and_alert_workers(BackgroundWorkers& workers) {
  // Only signals; the later steps do the joining, so both kinds of worker can wind down meanwhile.
  workers.sweep_stop.cancel();
  workers.alert_token.cancel();
}

boost::asio::awaitable<void> wait_for_sweep(BackgroundWorkers& workers) {
  if (!workers.sweep) co_return;
  auto joining = workers.sweep->join();
  auto ended = co_await std::move(joining);
  // join yields an optional failure text, present only when the task ended with an error.
  if (ended) warn("tunnel sweep task failed", *ended);
}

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

// Tunnels recovered at start keep running and stay in the list for the next daemon.
boost::asio::awaitable<std::optional<RunError>> close_managed_tunnels(BackgroundWorkers& workers) {
  if (!workers.tunnels) co_return std::nullopt;
  auto closing = workers.tunnels->close_all_managed();
  auto closed = co_await std::move(closing);
  if (!closed) co_return caused_by("close managed daemon tunnels", error::describe(closed.error()));
  co_return std::nullopt;
}

// The engine inside the distribution keeps running, and its state file stays.
void stop_wsl_monitor(BackgroundWorkers&, const adapters::DaemonAdapters& adapters) {
  adapters.wsl_runtime().stop_monitor_only();
}

}  // namespace kestrelyn::runtime
