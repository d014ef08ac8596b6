#pragma once
// The daemon's handle on the engine inside the WSL2 distribution: its settings, its command
// runner and a small state (daemon state, the engine's loopback port, the monitor's stop handle),
// shared by every clone.
//
// Every command runs on the blocking pool with a time-out that travels to the runner. The state
// lock is held only for a read or a write, never across a command or an await. The lifecycle
// operations (start, restart, stop, unregister) take the lifecycle lock for their whole run, so
// two starts never both run the start sequence and kill each other's processes, and the monitor
// is always replaced by the operation that holds it.

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "core/error/core_error.hpp"
#include "core/wsl/commands.hpp"
#include "core/wsl/settings.hpp"
#include "ipc-types/wsl/wsl_daemon_config.hpp"
#include "ipc-types/wsl/wsl_params.hpp"
#include "ipc-types/wsl/wsl_resources.hpp"
#include "ipc-types/wsl/wsl_status.hpp"

namespace kestrelyn::wsl {

using ipc::WslDaemonState;

template <class T>
using Result = std::expected<T, error::CoreError>;

struct Snapshot {
  std::optional<std::uint16_t> port;
  WslDaemonState state = WslDaemonState::Idle;
};

// Whether `transition` may go from `from` to `to`. Running and Idle are entered only by the
// lifecycle itself, with the port.
bool transition_allowed(WslDaemonState from, WslDaemonState to);

// A port that was free on 127.0.0.1 a moment ago; Io when none could be had.
Result<std::uint16_t> find_available_port();

inline constexpr std::chrono::milliseconds kDistroCommandTimeout{10000};

class WslRuntime {
 public:
  // Over the system runner.
  static WslRuntime create(WslRuntimeConfig settings);
  static WslRuntime with_runner(WslRuntimeConfig settings, std::shared_ptr<WslCommandRunner> runner);

  const WslRuntimeConfig& settings() const;
  const std::shared_ptr<WslCommandRunner>& runner() const;

  Snapshot snapshot() const;
  // Other "invalid WSL daemon state transition: A -> B" when the table forbids it.
  Result<void> transition(WslDaemonState to) const;

  // Commands. The asynchronous ones run on the blocking pool and may be abandoned by a caller's
  // deadline, in which case the command runs to its own time-out and its result is dropped.
  // Stdout when the command inside the distribution succeeded, "" when it failed (blocking).
  Result<std::string> wsl_exec(std::vector<std::string> args) const;
  boost::asio::awaitable<Result<CommandOutput>> command_output(CommandSpec command,
                                                               std::chrono::milliseconds timeout) const;
  // False also when the runner refused the command.
  boost::asio::awaitable<bool> command_success(CommandSpec command, std::chrono::milliseconds timeout) const;
  // Inside the distribution: stdout when it succeeded, nothing when it ended with a failure.
  boost::asio::awaitable<Result<std::optional<std::string>>> wsl_exec_with_timeout(
      std::vector<std::string> args, std::chrono::milliseconds timeout) const;
  // Inside the distribution, 10 s; the exit status is not looked at.
  boost::asio::awaitable<Result<void>> wsl_run(std::vector<std::string> args) const;

  // The engine's processes (blocking, on the blocking pool).
  Result<void> kill_all_daemons_blocking() const;
  // containerd, dockerd on its socket and socat relaying `port` to it, then the waits until the
  // socket exists, the relay listens and the port answers from the host.
  Result<void> start_daemon_sequence(std::uint16_t port) const;

  // The lifecycle.
  // The port of a healthy engine, started when need be. A start that fails leaves the runtime
  // Idle without a port, so stop and unregister stay possible.
  boost::asio::awaitable<Result<std::uint16_t>> ensure_dockerd_running() const;
  // "Docker daemon is not running" without a known port.
  boost::asio::awaitable<Result<void>> restart_on_existing_port() const;
  boost::asio::awaitable<Result<void>> stop() const;
  boost::asio::awaitable<Result<ipc::WslEngineStatus>> status() const;
  boost::asio::awaitable<Result<ipc::WslEngineStatus>> start_and_status() const;
  // Stops the engine, removes the distribution and the state file.
  boost::asio::awaitable<Result<ipc::WslUnregisterResponse>> unregister() const;

  // Setup's steps (setup.cpp).
  // The prerequisites' status; the distribution imported when it was missing.
  boost::asio::awaitable<Result<ipc::WslEngineStatus>> ensure_distro_imported() const;
  // The installer's output lines.
  boost::asio::awaitable<Result<std::vector<std::string>>> install_missing_packages() const;

  // The daemon configuration and the resource report (daemon_config.cpp, resources.cpp).
  boost::asio::awaitable<Result<ipc::WslApplyDaemonConfigResponse>> apply_daemon_config(std::string text) const;
  boost::asio::awaitable<Result<ipc::WslResourceUsage>> resources() const;

  // The monitor: started with every successful start or restart, one at most per runtime.
  void start_monitor(boost::asio::any_io_executor executor) const;
  // Signals the monitor to end; does not wait for it.
  void stop_monitor() const;
  // At daemon shutdown: the monitor ends, the engine and the state file stay.
  void stop_monitor_only() const;
  // Monitors whose task is still running.
  int running_monitors() const;

  struct Shared;

 private:
  explicit WslRuntime(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
  std::shared_ptr<Shared> shared_;
};

}  // namespace kestrelyn::wsl
