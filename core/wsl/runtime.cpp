/*
 * Keeps the lifecycle of the WSL engine: it starts containerd, dockerd and a socat relay inside
 * the distribution on a free loopback port, and it restarts, stops and unregisters them. It also
 * holds the command helpers the other WSL files use. Every WslRuntime copy shares one Shared
 * block, which holds the settings, the runner, and the port, state and monitor token behind a
 * mutex. Lifecycle operations first take the AsyncLock turn, check moves with transition_allowed,
 * and run blocking sequences through run_sequence. On success they record the port and state, save
 * the state file and restart the monitor.
 */
#include "core/wsl/runtime.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <thread>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "base/error/try.hpp"
#include "core/async/async_lock.hpp"
#include "core/async/blocking.hpp"
#include "core/async/blocking_detached.hpp"
#include "core/async/cancellation.hpp"
#include "core/async/task.hpp"
#include "core/wsl/detect.hpp"
#include "core/wsl/health.hpp"
#include "core/wsl/loopback_probe.hpp"
#include "core/wsl/state_file.hpp"

namespace kestrelyn::wsl {

// Owned jointly by every WslRuntime copy and by running monitors, so it lives as long as any of
// them.
struct WslRuntime::Shared {
  Shared(WslRuntimeConfig settings, std::shared_ptr<WslCommandRunner> runner)
      : settings(std::move(settings)), runner(std::move(runner)) {}

  const WslRuntimeConfig settings;
  const std::shared_ptr<WslCommandRunner> runner;

  mutable std::mutex mutex;  // guards the three below, for a read or a write only
  std::optional<async::CancellationToken> monitor_stop;
  std::optional<std::uint16_t> port;
  WslDaemonState state = WslDaemonState::Idle;

  // Serializes start, restart, stop and unregister. It is held across awaits, unlike mutex, which
  // is held only for one read or write.
  async::AsyncLock lifecycle;
  // Changed only by MonitorCount. It counts monitor coroutines still alive, including cancelled
  // ones that have not ended yet.
  std::atomic<int> running_monitors{0};
};

namespace {

using error::CoreError;
using namespace std::chrono_literals;

// Attempt limits for the start sequence's three waits. Each pause between attempts comes from the
// settings' timings, so the total wait depends on both.
constexpr int kSocketProbes = 60;
constexpr int kRelayProbes = 20;
constexpr int kHostAttempts = 30;

std::error_code last_errno() { return {errno, std::generic_category()}; }

// Turns an exception from the runner into an error value. A command that ran and failed is still a
// value, with success false.
Result<CommandOutput> run_guarded(const std::shared_ptr<WslCommandRunner>& runner, const std::string& program,
                                  const std::vector<std::string>& args, std::chrono::milliseconds timeout) {
  try {
    return runner->output(program, args, timeout);
  } catch (const std::exception& failure) {
    return std::unexpected(CoreError::other(fmt::format("WSL command task failed: {}", failure.what())));
  }
}

// What a lifecycle operation answers when its caller went away before its turn came.
CoreError lifecycle_cancelled() { return CoreError::other("WSL engine operation cancelled"); }

// Port and state change together under one lock, so snapshot always sees a matching pair.
void set_engine(WslRuntime::Shared& shared, std::optional<std::uint16_t> port, WslDaemonState state) {
  std::lock_guard hold(shared.mutex);
  shared.port = port;
  shared.state = state;
}

// Only a port that has come through the whole start sequence is returned.
Result<std::uint16_t> start_on_free_port(WslRuntime runtime) {
  auto port = find_available_port();
  if (!port) return std::unexpected(std::move(port).error());
  auto started = runtime.start_daemon_sequence(*port);
  if (!started) return std::unexpected(std::move(started).error());
  return *port;
}

// A failed kill ends the restart before any start. start_daemon_sequence kills once more as part
// of its own steps.
Result<void> restart_on(WslRuntime runtime, std::uint16_t port) {
  auto killed = runtime.kill_all_daemons_blocking();
  if (!killed) return killed;
  return runtime.start_daemon_sequence(port);
}

// The blocking sequences run to their end even when the caller stops waiting: the lifecycle
// lock must not pass on while the engine's processes are still being started or killed.
template <class F>
boost::asio::awaitable<std::invoke_result_t<F&>> run_sequence(F work, std::string_view failure_text) {
  using R = std::invoke_result_t<F&>;
  // failure_text is a format string with one placeholder, which receives the exception's message.
  auto guarded = [work = std::move(work), failure_text]() mutable -> R {
    try {
      return work();
    } catch (const std::exception& failure) {
      return std::unexpected(CoreError::other(fmt::format(fmt::runtime(failure_text), failure.what())));
    }
  };
  auto result = co_await async::run_blocking(std::move(guarded));
  co_return result;
}

// With the turn held, a known port that passes the health check is returned as is, with no new
// start.
boost::asio::awaitable<Result<std::uint16_t>> ensure_running(WslRuntime runtime, std::shared_ptr<WslRuntime::Shared> shared) {
  auto turn = co_await shared->lifecycle.lock();
  if (!turn) co_return std::unexpected(lifecycle_cancelled());
  auto before = runtime.snapshot();
  if (before.port) {
    auto health = co_await check_daemon_health(runtime, *before.port);
    if (health.healthy) co_return *before.port;
    if (runtime.snapshot().state == WslDaemonState::Running) {
      // Running cannot move straight to Starting, so an unhealthy Running engine passes through
      // Degraded first.
      auto degraded = runtime.transition(WslDaemonState::Degraded);
      if (!degraded) co_return std::unexpected(std::move(degraded).error());
    }
  }
  // From Stopping this move is refused and the call ends with that error, having changed nothing.
  auto starting = runtime.transition(WslDaemonState::Starting);
  if (!starting) co_return std::unexpected(std::move(starting).error());
  auto start = [runtime] { return start_on_free_port(runtime); };
  auto started = co_await run_sequence(std::move(start), "start WSL daemon task failed: {}");
  if (!started) {
    // Back to Idle, not left Starting: stop and unregister must stay possible after a failure.
    set_engine(*shared, std::nullopt, WslDaemonState::Idle);
    co_return std::unexpected(std::move(started).error());
  }
  set_engine(*shared, *started, WslDaemonState::Running);
  // The file is written only after the engine is up. If writing fails, the engine stays Running in
  // memory, no monitor is started, and the error is returned.
  auto saved = save_wsl_state(shared->settings.app_data_dir, *started, "running", 0);
  if (!saved) co_return std::unexpected(std::move(saved).error());
  auto executor = co_await boost::asio::this_coro::executor;
  // start_monitor cancels any earlier monitor first, so repeated starts leave only one.
  runtime.start_monitor(executor);
  co_return *started;
}

// Reuses the recorded port; with no port it fails before touching any process. After success the
// state is set straight to Running rather than moved through transition.
boost::asio::awaitable<Result<void>> restart(WslRuntime runtime, std::shared_ptr<WslRuntime::Shared> shared) {
  auto turn = co_await shared->lifecycle.lock();
  if (!turn) co_return std::unexpected(lifecycle_cancelled());
  auto known = runtime.snapshot().port;
  if (!known) co_return std::unexpected(CoreError::other("Docker daemon is not running"));
  const std::uint16_t port = *known;
  // Stopped before the kill. It is started again only when both the restart and the save succeed,
  // so a failure leaves no monitor running.
  runtime.stop_monitor();
  auto again = [runtime, port] { return restart_on(runtime, port); };
  auto restarted = co_await run_sequence(std::move(again), "restart WSL daemon task failed: {}");
  if (!restarted) co_return restarted;
  set_engine(*shared, port, WslDaemonState::Running);
  auto saved = save_wsl_state(shared->settings.app_data_dir, port, "running", 0);
  if (!saved) co_return saved;
  auto executor = co_await boost::asio::this_coro::executor;
  runtime.start_monitor(executor);
  co_return Result<void>{};
}

// The stop itself; the caller holds the lifecycle lock.
boost::asio::awaitable<Result<void>> stop_holding_turn(WslRuntime runtime, std::shared_ptr<WslRuntime::Shared> shared) {
  // Idle has no processes to kill, but the monitor is still stopped and the state file removed.
  if (runtime.snapshot().state == WslDaemonState::Idle) {
    runtime.stop_monitor();
    co_return clear_wsl_state(shared->settings.app_data_dir);
  }
  // Refused from Starting, which transition_allowed does not let move to Stopping.
  auto stopping = runtime.transition(WslDaemonState::Stopping);
  if (!stopping) co_return stopping;
  runtime.stop_monitor();
  auto kill = [runtime] { return runtime.kill_all_daemons_blocking(); };
  auto killed = co_await run_sequence(std::move(kill), "stop WSL daemon task failed: {}");
  // A failed kill leaves the state Stopping. A later stop may try again, because Stopping→Stopping
  // is allowed.
  if (!killed) co_return killed;
  set_engine(*shared, std::nullopt, WslDaemonState::Idle);
  co_return clear_wsl_state(shared->settings.app_data_dir);
}

boost::asio::awaitable<Result<void>> stop_engine(WslRuntime runtime, std::shared_ptr<WslRuntime::Shared> shared) {
  auto turn = co_await shared->lifecycle.lock();
  if (!turn) co_return std::unexpected(lifecycle_cancelled());
  auto stopped = co_await stop_holding_turn(runtime, shared);
  co_return stopped;
}

// Stop and unregister share one turn, so no start can come between the stop and `wsl
// --unregister`.
boost::asio::awaitable<Result<ipc::WslUnregisterResponse>> unregister_distro(WslRuntime runtime,
                                                                             std::shared_ptr<WslRuntime::Shared> shared) {
  auto turn = co_await shared->lifecycle.lock();
  if (!turn) co_return std::unexpected(lifecycle_cancelled());
  auto stopped = co_await stop_holding_turn(runtime, shared);
  if (!stopped) co_return std::unexpected(std::move(stopped).error());
  CommandSpec command{"wsl", {"--unregister", std::string(kDistroName)}};
  auto removed = co_await runtime.command_output(std::move(command), 60s);
  if (!removed) co_return std::unexpected(std::move(removed).error());
  // A non-zero exit becomes an error carrying the command's stderr and stdout.
  if (!removed->success) {
    co_return std::unexpected(CoreError::other(fmt::format("wsl --unregister failed: {} {}", removed->err, removed->out)));
  }
  auto cleared = clear_wsl_state(shared->settings.app_data_dir);
  if (!cleared) co_return std::unexpected(std::move(cleared).error());
  co_return ipc::WslUnregisterResponse{.distro_removed = true, .state_cleared = true};
}

// Starts or confirms the engine, then reports a freshly detected status. The returned port is not
// used directly.
boost::asio::awaitable<Result<ipc::WslEngineStatus>> start_then_status(WslRuntime runtime) {
  auto started = co_await runtime.ensure_dockerd_running();
  if (!started) co_return std::unexpected(std::move(started).error());
  auto status = co_await detect_status(runtime);
  co_return status;
}

boost::asio::awaitable<Result<CommandOutput>> output_on_pool(std::shared_ptr<WslCommandRunner> runner, CommandSpec command,
                                                             std::chrono::milliseconds timeout) {
  auto work = [runner, command = std::move(command), timeout] {
    return run_guarded(runner, command.program, command.args, timeout);
  };
  // The command runs detached on a pool. An empty result from that run is reported as a cancelled
  // task.
  auto done = co_await async::run_blocking_detached(std::move(work));
  if (!done) co_return std::unexpected(CoreError::other("WSL command task failed: cancelled"));
  co_return std::move(*done);
}

boost::asio::awaitable<bool> succeeded(WslRuntime runtime, CommandSpec command, std::chrono::milliseconds timeout) {
  // A runner error reads as false, the same as a failed command.
  auto output = co_await runtime.command_output(std::move(command), timeout);
  co_return output && output->success;
}

// Three outcomes: a runner error, an empty optional for a command that ran and failed, or its
// stdout.
boost::asio::awaitable<Result<std::optional<std::string>>> exec_in_distro(WslRuntime runtime, std::vector<std::string> args,
                                                                          std::chrono::milliseconds timeout) {
  CommandSpec command{"wsl", in_distro(kDistroName, std::move(args))};
  auto output = co_await runtime.command_output(std::move(command), timeout);
  if (!output) co_return std::unexpected(std::move(output).error());
  if (!output->success) co_return std::optional<std::string>{};
  co_return std::optional<std::string>(std::move(output->out));
}

// Only a runner error fails; the command's own exit status is ignored.
boost::asio::awaitable<Result<void>> run_in_distro(WslRuntime runtime, std::vector<std::string> args) {
  CommandSpec command{"wsl", in_distro(kDistroName, std::move(args))};
  auto output = co_await runtime.command_output(std::move(command), kDistroCommandTimeout);
  if (!output) co_return std::unexpected(std::move(output).error());
  co_return Result<void>{};
}

// Raises running_monitors for as long as a monitor coroutine lives and lowers it in the
// destructor, even when the coroutine ends by cancellation.
struct MonitorCount {
  explicit MonitorCount(std::shared_ptr<WslRuntime::Shared> shared);
  ~MonitorCount();
  std::shared_ptr<WslRuntime::Shared> shared;
};

// Wakes every period until stopped. A tick checks nothing yet: what the engine's watch should
// repair is still open, and a guess would restart engines behind the user's back.
boost::asio::awaitable<void> monitor_loop(std::shared_ptr<WslRuntime::Shared> shared, async::CancellationToken stop) {
  using namespace boost::asio::experimental::awaitable_operators;
  MonitorCount count(shared);
  const auto period = shared->settings.timings.monitor_period;
  // From here on, the loop keeps only the period. The MonitorCount's pointer is the one reference
  // this coroutine still holds.
  shared.reset();
  boost::asio::steady_timer tick(co_await boost::asio::this_coro::executor);
  for (;;) {
    // A default timer's expiry is already past, so the first wait completes at once; later waits
    // last one period. Index 0 means the stop token won the race.
    auto raced = co_await (stop.cancelled() || tick.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable)));
    // The token is checked as well, in case the tick completed just as the stop arrived.
    if (raced.index() == 0 || stop.is_cancelled()) co_return;
    tick.expires_after(period);
  }
}

MonitorCount::MonitorCount(std::shared_ptr<WslRuntime::Shared> counted) : shared(std::move(counted)) {
  shared->running_monitors.fetch_add(1);
}

MonitorCount::~MonitorCount() { shared->running_monitors.fetch_sub(1); }

}  // namespace

// Idle may move to Idle or Starting; Starting to anything but Stopping; Running to Running,
// Degraded or Stopping; Degraded to anything but Running; Stopping to Idle, Degraded or Stopping.
// For example, Degraded→Starting passes, while Stopping→Running is refused.
bool transition_allowed(WslDaemonState from, WslDaemonState to) {
  using S = WslDaemonState;
  switch (from) {
    case S::Idle: return to == S::Idle || to == S::Starting;
    case S::Starting: return to != S::Stopping;
    case S::Running: return to == S::Running || to == S::Degraded || to == S::Stopping;
    case S::Degraded: return to != S::Running;
    case S::Stopping: return to == S::Idle || to == S::Degraded || to == S::Stopping;
  }
  // Reached only for a value outside the enumerators, which is refused.
  return false;
}

// Binding to port 0 lets the kernel choose a free port, which getsockname reads back. The socket
// is closed before returning, so the port was free only at the moment of the check.
Result<std::uint16_t> find_available_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::unexpected(CoreError::io(last_errno()));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = 0;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  const bool bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
                     ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0;
  // Read before close, since close may overwrite errno.
  const auto failure = last_errno();
  ::close(fd);
  if (!bound) return std::unexpected(CoreError::io(failure));
  return ntohs(address.sin_port);
}

WslRuntime WslRuntime::create(WslRuntimeConfig settings) {
  return with_runner(std::move(settings), std::make_shared<SystemWslCommandRunner>());
}

WslRuntime WslRuntime::with_runner(WslRuntimeConfig settings, std::shared_ptr<WslCommandRunner> runner) {
  return WslRuntime(std::make_shared<Shared>(std::move(settings), std::move(runner)));
}

const WslRuntimeConfig& WslRuntime::settings() const { return shared_->settings; }
const std::shared_ptr<WslCommandRunner>& WslRuntime::runner() const { return shared_->runner; }

Snapshot WslRuntime::snapshot() const {
  std::lock_guard hold(shared_->mutex);
  return {shared_->port, shared_->state};
}

// The check and the write share one lock, so two callers cannot both pass the check from the same
// state.
Result<void> WslRuntime::transition(WslDaemonState to) const {
  std::lock_guard hold(shared_->mutex);
  if (!transition_allowed(shared_->state, to)) {
    return std::unexpected(CoreError::other(fmt::format("invalid WSL daemon state transition: {} -> {}",
                                                        ipc::diagnostic_name(shared_->state), ipc::diagnostic_name(to))));
  }
  shared_->state = to;
  return {};
}

// Blocking. A command that ran and failed gives an empty string, which the probes below read as
// "not yet".
Result<std::string> WslRuntime::wsl_exec(std::vector<std::string> args) const {
  auto output = run_guarded(shared_->runner, "wsl", in_distro(kDistroName, std::move(args)), kDistroCommandTimeout);
  if (!output) return std::unexpected(std::move(output).error());
  if (!output->success) return std::string();
  return std::move(output->out);
}

boost::asio::awaitable<Result<CommandOutput>> WslRuntime::command_output(CommandSpec command,
                                                                         std::chrono::milliseconds timeout) const {
  return output_on_pool(shared_->runner, std::move(command), timeout);
}

boost::asio::awaitable<bool> WslRuntime::command_success(CommandSpec command, std::chrono::milliseconds timeout) const {
  return succeeded(*this, std::move(command), timeout);
}

boost::asio::awaitable<Result<std::optional<std::string>>> WslRuntime::wsl_exec_with_timeout(
    std::vector<std::string> args, std::chrono::milliseconds timeout) const {
  return exec_in_distro(*this, std::move(args), timeout);
}

boost::asio::awaitable<Result<void>> WslRuntime::wsl_run(std::vector<std::string> args) const {
  return run_in_distro(*this, std::move(args));
}

Result<void> WslRuntime::kill_all_daemons_blocking() const {
  for (const auto& command : cleanup_command_specs(kDistroName)) {
    // Nothing to kill is the usual case; only the removal below decides.
    base::ignore_error(run_guarded(shared_->runner, command.program, command.args, kDistroCommandTimeout),
                      "a process that is not running cannot be killed");
  }
  // The socket, pid and log files are removed so that the next start's socket probe waits for a
  // fresh docker.sock. Only a runner error from this removal fails the kill.
  auto removed = wsl_exec({"rm", "-f", "/var/run/docker.sock", "/var/run/docker.pid", "/run/containerd/containerd.sock",
                           "/var/log/dockerd.log", "/var/log/containerd.log", "/var/log/socat.log"});
  if (!removed) return std::unexpected(std::move(removed).error());
  return {};
}

// Blocking, meant for a pool thread. It creates directories, makes sure a cgroup file system is
// mounted, kills leftovers, and spawns all three daemons in one shell kept alive by `sleep
// infinity`. It then waits in turn for docker.sock, for socat inside the distribution, and for the
// port from the host.
Result<void> WslRuntime::start_daemon_sequence(std::uint16_t port) const {
  const auto& timings = shared_->settings.timings;
  auto made = wsl_exec({"mkdir", "-p", "/run/containerd", "/var/run", "/var/log"});
  if (!made) return std::unexpected(std::move(made).error());
  auto cgroups = wsl_exec({"sh", "-c",
                           "{ mountpoint -q /sys/fs/cgroup 2>/dev/null || grep -q cgroup2 /proc/mounts 2>/dev/null; } || "
                           "{ mkdir -p /sys/fs/cgroup && mount -t cgroup2 none /sys/fs/cgroup 2>/dev/null; }; true"});
  if (!cgroups) return std::unexpected(std::move(cgroups).error());
  auto killed = kill_all_daemons_blocking();
  if (!killed) return killed;
  const auto script = fmt::format(
      "containerd > /var/log/containerd.log 2>&1 & dockerd --host unix:///var/run/docker.sock > /var/log/dockerd.log "
      "2>&1 & socat TCP-LISTEN:{},fork,bind=127.0.0.1,reuseaddr UNIX-CONNECT:/var/run/docker.sock > "
      "/var/log/socat.log 2>&1 & exec sleep infinity",
      port);
  try {
    // The spawn is not routed through run_guarded, so its exceptions are caught here instead.
    auto spawned = shared_->runner->spawn_detached("wsl", in_distro(kDistroName, {"sh", "-c", script}));
    if (!spawned) return spawned;
  } catch (const std::exception& failure) {
    return std::unexpected(CoreError::other(fmt::format("WSL command task failed: {}", failure.what())));
  }

  bool socket_ready = false;
  for (int probe = 0; probe < kSocketProbes && !socket_ready; ++probe) {
    auto answer = wsl_exec({"sh", "-c", "[ -S /var/run/docker.sock ] && echo ready"});
    if (!answer) return std::unexpected(std::move(answer).error());
    // Example: with 60 probes and a 500 ms pause, the socket has about 30 seconds to appear.
    socket_ready = answer->find("ready") != std::string::npos;
    if (!socket_ready) std::this_thread::sleep_for(timings.socket_probe_pause);
  }
  if (!socket_ready) return std::unexpected(CoreError::other("timed out waiting for docker.sock"));

  const auto relay_probe = fmt::format("echo | nc -w1 127.0.0.1 {} >/dev/null 2>&1 && echo listening", port);
  bool relay_ready = false;
  for (int probe = 0; probe < kRelayProbes && !relay_ready; ++probe) {
    auto answer = wsl_exec({"sh", "-c", relay_probe});
    if (!answer) return std::unexpected(std::move(answer).error());
    relay_ready = answer->find("listening") != std::string::npos;
    if (!relay_ready) std::this_thread::sleep_for(timings.relay_probe_pause);
  }
  if (!relay_ready) return std::unexpected(CoreError::other("timed out waiting for socat"));

  // A relay listening inside the distribution does not prove the host reaches it. Each attempt
  // connects from this host with its own timeout.
  for (int attempt = 0; attempt < kHostAttempts; ++attempt) {
    if (port_answers(port, timings.host_connect_timeout)) return {};
    std::this_thread::sleep_for(timings.host_connect_pause);
  }
  return std::unexpected(CoreError::other(fmt::format("WSL2 port {} not reachable from Windows host after 30s", port)));
}

boost::asio::awaitable<Result<std::uint16_t>> WslRuntime::ensure_dockerd_running() const {
  return ensure_running(*this, shared_);
}

boost::asio::awaitable<Result<void>> WslRuntime::restart_on_existing_port() const { return restart(*this, shared_); }

boost::asio::awaitable<Result<void>> WslRuntime::stop() const { return stop_engine(*this, shared_); }

boost::asio::awaitable<Result<ipc::WslEngineStatus>> WslRuntime::status() const { return detect_status(*this); }

boost::asio::awaitable<Result<ipc::WslEngineStatus>> WslRuntime::start_and_status() const {
  return start_then_status(*this);
}

boost::asio::awaitable<Result<ipc::WslUnregisterResponse>> WslRuntime::unregister() const {
  return unregister_distro(*this, shared_);
}

// Cancels the current monitor, then stores a new token. The loop watches that token, and the task
// runs under a child of it.
void WslRuntime::start_monitor(boost::asio::any_io_executor executor) const {
  stop_monitor();
  async::CancellationToken stop;
  {
    std::lock_guard hold(shared_->mutex);
    // A monitor installed meanwhile ends too: one per runtime.
    if (shared_->monitor_stop) shared_->monitor_stop->cancel();
    shared_->monitor_stop = stop;
  }
  async::spawn_task(std::move(executor), "wsl.monitor", stop.child(), monitor_loop(shared_, stop));
}

void WslRuntime::stop_monitor() const {
  std::optional<async::CancellationToken> stop;
  {
    std::lock_guard hold(shared_->mutex);
    // The swap takes the token out under the lock, and the cancel happens outside it. A second
    // call finds nothing to cancel.
    stop.swap(shared_->monitor_stop);
  }
  if (stop) stop->cancel();
}

void WslRuntime::stop_monitor_only() const { stop_monitor(); }

// Can exceed one for a short time after a restart, until the cancelled monitor has ended.
int WslRuntime::running_monitors() const { return shared_->running_monitors.load(); }

}  // namespace kestrelyn::wsl
