#include "daemon/runtime/run.hpp"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <exception>
#include <memory>
#include <optional>
#include <thread>
#include <variant>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <curl/curl.h>

#include "core/async/blocking.hpp"
#include "core/backend_host/activity.hpp"
#include "core/backup/work_in_flight.hpp"
#include "core/db/baseline.hpp"
#include "core/db/db_handle.hpp"
#include "daemon/adapters/daemon_adapters.hpp"
#include "daemon/runtime/data_dir.hpp"
#include "daemon/runtime/discovery_file.hpp"
#include "daemon/runtime/environment.hpp"
#include "daemon/runtime/http_server.hpp"
#include "daemon/runtime/identity.hpp"
#include "daemon/runtime/routes.hpp"
#include "daemon/runtime/runtime_lock.hpp"
#include "daemon/runtime/workers.hpp"

namespace kestrelyn::runtime {

namespace asio = boost::asio;

// Our compiler destroys class-type temporaries twice when they sit in the same statement as a
// co_await, so every awaited call with such arguments is made in a statement of its own.

namespace {

asio::awaitable<std::expected<void, RunError>> wait_for_shutdown_signal(asio::signal_set& signals) {
  auto [ec, number] = co_await signals.async_wait(asio::as_tuple(asio::use_awaitable));
  if (ec) co_return std::unexpected(caused_by("failed to wait for ctrl_c", ec.message()));
  co_return std::expected<void, RunError>{};
}

asio::awaitable<void> wait_for_idle(std::shared_ptr<backend_host::ActivityState> activity) {
  co_await activity->wait_for_idle();
}

asio::awaitable<ServerEnd> wait_for_server(HttpServer server) {
  auto end = co_await server.ended();
  co_return end;
}

std::optional<RunError> server_error(const ServerEnd& end) {
  switch (end.kind) {
    case ServerEnd::Kind::Success: return std::nullopt;
    case ServerEnd::Kind::IoError: return caused_by("daemon server exited with error", end.text);
    case ServerEnd::Kind::TaskFailed: return caused_by("daemon server task join failed", end.text);
  }
  return std::nullopt;
}

// Stops the server gracefully; requests in flight get the shutdown grace to finish.
asio::awaitable<std::optional<RunError>> shutdown_server(HttpServer server,
                                                         std::chrono::steady_clock::duration grace) {
  auto end = co_await server.shutdown(grace);
  co_return server_error(end);
}

// Runs the io_context as run() does, but when the last wait for work was short it keeps looking
// for more for up to `window` before sleeping: under a stream of calls the next request or the
// engine's answer usually comes within that time, and waking a thread that went to sleep cost
// more than the looks (measured: list calls under four connections 10-25% faster). After a long
// wait it sleeps at once, so a daemon whose events come far apart spends no time looking.
void run_looking_before_sleep(asio::io_context& io, std::chrono::microseconds window) {
  using Clock = std::chrono::steady_clock;
  bool look = false;
  auto last_work = Clock::now();
  while (true) {
    if (io.poll() > 0) {
      last_work = Clock::now();
      continue;
    }
    if (io.stopped()) return;
    if (look && Clock::now() - last_work < window) continue;
    auto asleep = Clock::now();
    if (io.run_one() == 0) return;
    last_work = Clock::now();
    look = last_work - asleep < window;
  }
}

// The daemon's own thread serves every call but the lanes' and all background work; serving
// list calls alone, it did best looking 150 us.
constexpr std::chrono::microseconds kOwnThreadLookBeforeSleep{150};

// The server's lanes: io_contexts each run by a thread of its own, looking for work before
// sleeping as the daemon's own thread does. They run until stop(); what is left on them is
// destroyed with them.
class Lanes {
 public:
  explicit Lanes(std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
      auto& lane = lanes_.emplace_back(std::make_unique<Lane>());
      lane->thread = std::thread([io = &lane->io] { run_looking_before_sleep(*io, kLookBeforeSleep); });
    }
  }
  Lanes(const Lanes&) = delete;
  Lanes& operator=(const Lanes&) = delete;
  ~Lanes() { stop(); }

  std::vector<asio::any_io_executor> executors() const {
    std::vector<asio::any_io_executor> executors;
    for (const auto& lane : lanes_) executors.push_back(lane->io.get_executor());
    return executors;
  }

  void stop() {
    for (auto& lane : lanes_) {
      lane->work.reset();
      lane->io.stop();
      if (lane->thread.joinable()) lane->thread.join();
    }
  }

  // Shorter than the daemon's own thread's: with a lane per two cores, every microsecond a lane
  // looks is taken from the engine and the clients. On eight cores, list calls under four
  // connections had their lowest p99 (1.6 ms) with four lanes looking 50 us; looking 100 us took
  // a third more CPU for no gain, not looking at all added 0.1-0.2 ms.
  static constexpr std::chrono::microseconds kLookBeforeSleep{50};

 private:
  struct Lane {
    asio::io_context io{1};
    asio::executor_work_guard<asio::io_context::executor_type> work = asio::make_work_guard(io);
    std::thread thread;
  };
  std::vector<std::unique_ptr<Lane>> lanes_;
};

// One lane for every two cores, at most four: on eight cores, list calls under four connections
// (one per lane) were served with a p99 of 1.5-1.8 ms with four lanes and 1.8-2.2 ms with two,
// at the same rate. Under four cores the daemon's own thread serves every connection.
std::size_t lane_count() {
  const auto cores = std::thread::hardware_concurrency();
  return cores < 4 ? 0 : std::min<std::size_t>(4, cores / 2);
}

}  // namespace

asio::awaitable<std::expected<void, RunError>> run(std::filesystem::path data_dir,
                                                   std::vector<asio::any_io_executor> lanes) {
  using namespace asio::experimental::awaitable_operators;
  auto executor = co_await asio::this_coro::executor;

  // Caught from the very start: a signal during start-up is answered by the orderly shutdown
  // once start-up is done, instead of killing the daemon between writing its files and being
  // able to remove them.
  asio::signal_set signals(executor);
  boost::system::error_code signal_error;
  signals.add(SIGTERM, signal_error);
  if (signal_error)
    co_return std::unexpected(caused_by("failed to register SIGTERM handler", signal_error.message()));
  signals.add(SIGINT, signal_error);
  if (signal_error)
    co_return std::unexpected(caused_by("failed to wait for ctrl_c", signal_error.message()));

  if (auto ensured = ensure_app_data_dir(data_dir); !ensured) co_return std::unexpected(ensured.error());

  // The schema is brought up to date before the shared connection opens, and both before the
  // lock is taken: a second daemon started by mistake migrates (finding nothing to do) and only
  // then learns that another one serves the directory.
  auto database = database_path(data_dir);
  auto reconcile = async::run_blocking([database] { return db::reconcile(database); });
  auto reconciled = co_await std::move(reconcile);
  if (!reconciled)
    co_return std::unexpected(
        RunError{"baseline reconcile kestrelyn.db: " + db::describe(reconciled.error()), {}});

  auto opening = db::DaemonDbHandle::open(database);
  auto opened = co_await std::move(opening);
  if (!opened)
    co_return std::unexpected(RunError{"open daemon db handle: " + db::describe(opened.error()), {}});
  auto db_handle = std::move(*opened);

  auto lock = acquire_runtime_lock(runtime_lock_path(data_dir));
  if (!lock) co_return std::unexpected(lock.error());

  // The daemon's identity is the part of the adapter object that exists so far; the engine
  // connections, hosts and tools join it with their subsystems.
  auto identity = make_daemon_identity();
  if (!identity) co_return std::unexpected(identity.error());
  auto adapters = adapters::DaemonAdapters::create(data_dir, db_handle);

  BackgroundWorkers workers;
  auto recovering = recover_saved_tunnels(workers, *adapters);
  auto recovery = co_await std::move(recovering);
  if (recovery) co_return std::unexpected(caused_by("recover daemon tunnels", std::move(*recovery)));

  auto idle_timeout = idle_timeout_from_env();
  if (!idle_timeout) co_return std::unexpected(idle_timeout.error());

  auto activity = backend_host::ActivityState::create(*idle_timeout);
  backend_host::install_process_activity(activity);
  // Until the server runs, the daemon never counts as idle.
  std::optional<backend_host::ActivityGuard> startup_guard = activity->request();

  auto grace = shutdown_grace_from_env();
  workers.trivy_scans = adapters->execution_state()->trivy_scans();
  auto scheduling = start_scheduler(workers, adapters, activity, grace);
  co_await std::move(scheduling);
  start_alert_engine(workers, executor, adapters);
  start_sampler(workers, executor, adapters, activity);

  // One thread runs the io_context (see main below); connections may start on the lanes.
  auto bound = HttpServer::bind_local(executor, server_limits_from_env(), base::time::system_clock(),
                                      ServerThreads::One, std::move(lanes));
  if (!bound) co_return std::unexpected(RunError{bound.error().message(), {}});
  auto server = std::move(*bound);

  auto router = build_router(*identity, adapters);
  auto record = discovery_record(*identity, server.port());
  // The file goes out only once the listener is bound, so a client that reads it at once
  // connects (its connection waits in the backlog until the server runs).
  auto announced = write_discovery_file(discovery_path(data_dir), record);
  if (!announced) {
    server.close();
    co_return std::unexpected(RunError{describe(announced.error()), {}});
  }
  server.start(std::move(router));

  start_tunnel_sweep(workers, executor, adapters);

  startup_guard.reset();

  auto main_wait = wait_for_shutdown_signal(signals) || wait_for_idle(activity) ||
                   wait_for_server(server);
  auto woke = co_await std::move(main_wait);
  std::optional<RunError> server_result;
  if (woke.index() == 0) {
    if (auto& received = std::get<0>(woke); !received) co_return std::unexpected(received.error());
    auto stopping = shutdown_server(server, grace);
    server_result = co_await std::move(stopping);
  } else if (woke.index() == 1) {
    auto stopping = shutdown_server(server, grace);
    server_result = co_await std::move(stopping);
  } else {
    const auto& end = std::get<2>(woke);
    // A server task that failed outright ends the daemon at once, leaving the discovery file.
    if (end.kind == ServerEnd::Kind::TaskFailed) co_return std::unexpected(*server_error(end));
    server_result = server_error(end);
  }

  signal_sweep_and_alert_workers(workers);
  co_await wait_for_sweep(workers);
  co_await stop_sampler(workers);
  co_await drain_alert_workers(workers);
  co_await stop_scheduler(workers);
  // Backup work that the server's stop cancelled cleans up before the end: the container it
  // stopped runs again, its helpers and working folder go. A server that ended on its own
  // stopped no stream, and a job still running may take long, so then nothing is waited for.
  if (woke.index() != 2) co_await backup::work_in_flight_ended();
  cancel_image_scans(workers);
  auto tunnel_error = co_await close_managed_tunnels(workers);
  stop_wsl_monitor(workers, *adapters);
  delete_discovery_file(discovery_path(data_dir));
  backend_host::clear_process_activity();
  lock->release();

  if (server_result) co_return std::unexpected(std::move(*server_result));
  if (tunnel_error) co_return std::unexpected(std::move(*tunnel_error));
  co_return std::expected<void, RunError>{};
}

int daemon_main() {
  // A client that hangs up must never kill the daemon through a write to its socket or pipe.
  std::signal(SIGPIPE, SIG_IGN);
  // The HTTP and TLS libraries are set up before any thread pool exists, so at exit the pools'
  // threads end before the TLS library's own clean-up; a thread that outlived it would leave its
  // per-thread state behind.
  curl_global_init(CURL_GLOBAL_DEFAULT);

  auto data_dir = app_data_dir_from_env();
  if (!data_dir) {
    std::fputs(failure_report(data_dir.error()).c_str(), stderr);
    return 1;
  }

  std::optional<asio::io_context> io;
  std::optional<std::expected<void, RunError>> result;
  // Made before the io_context's work starts and ended before it is destroyed: a connection left
  // on a lane holds on to the server, whose listener belongs to the io_context.
  std::optional<Lanes> lanes;
  try {
    // Every request is short I/O work and blocking work has its own pool, so one thread serves
    // them all: with a second thread on the same io_context, handing work between the two cost
    // more than it gained (measured: a log follow 10-20% slower, with about 13,000 context
    // switches per 200,000 lines; a wide pool was slower still).
    io.emplace(1);
    lanes.emplace(lane_count());
    asio::co_spawn(*io, run(*data_dir, lanes->executors()),
                   [&](std::exception_ptr failure, std::expected<void, RunError> outcome) {
                     if (failure) {
                       try {
                         std::rethrow_exception(failure);
                       } catch (const std::exception& e) {
                         outcome = std::unexpected(RunError{e.what(), {}});
                       } catch (...) {
                         outcome = std::unexpected(RunError{"the daemon task failed", {}});
                       }
                     }
                     result = std::move(outcome);
                     // Work still running (connections, watchers) ends with the process.
                     io->stop();
                   });
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Failed building the Runtime: %s\n", e.what());
    std::abort();
  }
  run_looking_before_sleep(*io, kOwnThreadLookBeforeSleep);
  lanes->stop();
  // Blocking work still running when the daemon ends resumes on the io_context afterwards, and a
  // coroutine there holds on to it until then: the pool finishes while the io_context exists.
  async::blocking_pool().join();
  lanes.reset();

  if (!result || !*result) {
    std::fputs(failure_report(result ? result->error() : RunError{"the daemon task did not end", {}})
                   .c_str(),
               stderr);
    return 1;
  }
  return 0;
}

}  // namespace kestrelyn::runtime
