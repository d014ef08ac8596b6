/*
 * Judges whether the WSL engine serves on a loopback port from three findings, gathered in this
 * order: a TCP connect from this host, `docker info` inside the distribution, and a pgrep for
 * dockerd. check_daemon_health first confirms that the distribution is running. health_verdict
 * then reduces the findings to one DaemonHealth carrying the first failing reason. Runner errors
 * count as false findings rather than errors.
 */
#include "core/wsl/health.hpp"

#include "base/text/unicode_space.hpp"
#include "core/async/blocking_detached.hpp"
#include "core/async/deadline.hpp"
#include "core/wsl/detect.hpp"
#include "core/wsl/loopback_probe.hpp"

namespace kestrelyn::wsl {

namespace {

using ipc::WslHealthReason;

// Every finding is false and only the reason is set.
DaemonHealth stopped_vm() { return {.reason = WslHealthReason::VmStopped}; }

}  // namespace

DaemonHealth health_verdict(bool dockerd_running, bool port_reachable, bool docker_info_ok) {
  DaemonHealth health{.healthy = false,
                      .port_reachable = port_reachable,
                      .docker_info_ok = docker_info_ok,
                      .dockerd_running = dockerd_running};
  // Example: with the port reachable, info ok and dockerd missing, the reason is ProcessMissing.
  // With the port unreachable and the other two also false, it is PingFailed, because the port is
  // tested first.
  if (!port_reachable) {
    health.reason = WslHealthReason::PingFailed;
  } else if (!docker_info_ok) {
    health.reason = WslHealthReason::DockerInfoFailed;
  } else if (!dockerd_running) {
    health.reason = WslHealthReason::ProcessMissing;
  } else {
    health.healthy = true;
  }
  return health;
}

boost::asio::awaitable<DaemonHealth> check_daemon_health(WslRuntime runtime, std::uint16_t port) {
  auto running = co_await distro_running(runtime);
  // A runner error from the listing counts the same as a stopped distribution.
  if (!running || !*running) co_return stopped_vm();

  const auto timings = runtime.settings().timings;
  auto probe = [port, limit = timings.health_connect_timeout] { return port_answers(port, limit); };
  // The blocking connect runs off the executor. A run that gives no value reads as unreachable.
  auto probed = co_await async::run_blocking_detached(std::move(probe));
  const bool port_reachable = probed && *probed;

  std::vector<std::string> info_args{"docker", "info", "--format", "{{.ServerVersion}}"};
  auto info_call = runtime.wsl_exec_with_timeout(std::move(info_args), kDistroCommandTimeout);
  // When this outer deadline fires, the answer is Timeout, with docker_info_ok and dockerd_running
  // left false, and pgrep is never run.
  auto info = co_await async::with_deadline(std::move(info_call), timings.docker_info_deadline);
  if (!info) {
    co_return DaemonHealth{.healthy = false, .port_reachable = port_reachable, .reason = WslHealthReason::Timeout};
  }
  // All three layers must hold: the deadline was met, there was no runner error, and the command
  // succeeded. A version line of only white space still counts as failure.
  const bool docker_info_ok = *info && **info && !base::text::is_blank(***info);

  std::vector<std::string> pgrep_args{"pgrep", "-x", "dockerd"};
  auto pgrep = co_await runtime.wsl_exec_with_timeout(std::move(pgrep_args), kDistroCommandTimeout);
  // Only success counts, and pgrep's output is ignored. `-x` matches the exact process name.
  const bool dockerd_running = pgrep && pgrep->has_value();
  co_return health_verdict(dockerd_running, port_reachable, docker_info_ok);
}

}  // namespace kestrelyn::wsl
