#pragma once
// Whether the engine published on a loopback port actually serves.

#include <cstdint>
#include <optional>

#include <boost/asio/awaitable.hpp>

#include "core/wsl/runtime.hpp"
#include "ipc-types/wsl/wsl_status.hpp"

namespace kestrelyn::wsl {

struct DaemonHealth {
  bool healthy = false;
  bool port_reachable = false;
  bool docker_info_ok = false;
  bool dockerd_running = false;
  std::optional<ipc::WslHealthReason> reason;  // absent exactly when healthy

  friend bool operator==(const DaemonHealth&, const DaemonHealth&) = default;
};

// The verdict of the three findings: an unreachable port outweighs a failed `docker info`,
// which outweighs a missing dockerd.
DaemonHealth health_verdict(bool dockerd_running, bool port_reachable, bool docker_info_ok);

// Never fails: every error reads as a false finding. A distribution that is not running is
// "vmStopped" without further probes; `docker info` past its deadline is "timeout".
boost::asio::awaitable<DaemonHealth> check_daemon_health(WslRuntime runtime, std::uint16_t port);

}  // namespace kestrelyn::wsl
