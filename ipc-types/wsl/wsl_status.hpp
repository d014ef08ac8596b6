/*
 * Describes the managed engine as one WslEngineStatus record. It holds six required booleans from
 * wslInstalled to socatRunning, an optional version and port, a health flag with an optional
 * reason, and the daemon's lifecycle state. Both enums map to camelCase wire strings through
 * EnumDecl, while diagnostic_name gives a capitalized name for messages.
 */
#pragma once
// The state of the managed WSL2 engine as the WSL procedures report it.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

#include "ipc-types/codec/declare.hpp"

namespace kestrelyn::ipc {

// Idle is the first enumerator, so a value-initialized daemon_state is Idle.
enum class WslDaemonState { Idle, Starting, Running, Degraded, Stopping };

// None of these enumerators means no problem, so a status without a reason leaves health_reason
// empty rather than picking one of them.
enum class WslHealthReason { PingFailed, DockerInfoFailed, ProcessMissing, Timeout, VmStopped };

// How a state reads inside a message, such as a refused state transition. Never on the wire.
constexpr std::string_view diagnostic_name(WslDaemonState state) {
  // Each enumerator has its own case returning its C++ name. A value outside the five, such as one
  // cast from the int 7, falls past the switch and gets an empty view.
  switch (state) {
    case WslDaemonState::Idle: return "Idle";
    case WslDaemonState::Starting: return "Starting";
    case WslDaemonState::Running: return "Running";
    case WslDaemonState::Degraded: return "Degraded";
    case WslDaemonState::Stopping: return "Stopping";
  }
  return "";
}

struct WslEngineStatus {
  bool wsl_installed{};
  bool vm_platform_enabled{};
  bool distro_exists{};
  bool distro_running{};
  bool dockerd_running{};
  bool socat_running{};
  std::optional<std::string> docker_version;
  // The std::uint16_t type bounds the port to 0 through 65535, so a larger number cannot be
  // stored.
  std::optional<std::uint16_t> port;  // loopback port of the engine, when there is one
  // Nothing in this record ties healthy to health_reason, so setting one does not change the
  // other.
  bool healthy{};
  std::optional<WslHealthReason> health_reason;
  WslDaemonState daemon_state{};

  friend bool operator==(const WslEngineStatus&, const WslEngineStatus&) = default;
};

template <>
struct EnumDecl<WslDaemonState> {
  static constexpr std::string_view name = "WslDaemonState";
  static constexpr std::string_view doc = "";
  static constexpr std::array values = {
      std::pair{WslDaemonState::Idle, std::string_view{"idle"}},
      std::pair{WslDaemonState::Starting, std::string_view{"starting"}},
      std::pair{WslDaemonState::Running, std::string_view{"running"}},
      std::pair{WslDaemonState::Degraded, std::string_view{"degraded"}},
      std::pair{WslDaemonState::Stopping, std::string_view{"stopping"}},
  };
};

template <>
struct EnumDecl<WslHealthReason> {
  static constexpr std::string_view name = "WslHealthReason";
  static constexpr std::string_view doc = "";
  static constexpr std::array values = {
      std::pair{WslHealthReason::PingFailed, std::string_view{"pingFailed"}},
      std::pair{WslHealthReason::DockerInfoFailed, std::string_view{"dockerInfoFailed"}},
      std::pair{WslHealthReason::ProcessMissing, std::string_view{"processMissing"}},
      std::pair{WslHealthReason::Timeout, std::string_view{"timeout"}},
      std::pair{WslHealthReason::VmStopped, std::string_view{"vmStopped"}},
  };
};

template <>
struct RecordDecl<WslEngineStatus> {
  static constexpr std::string_view name = "WslEngineStatus";
  static constexpr std::string_view doc = "";
  static constexpr auto fields() {
    using T = WslEngineStatus;
    // Members map to camelCase keys in declaration order. The dockerVersion, port and healthReason
    // fields are optional_null, and all others are required.
    return std::make_tuple(required("wslInstalled", &T::wsl_installed),
                           required("vmPlatformEnabled", &T::vm_platform_enabled),
                           required("distroExists", &T::distro_exists),
                           required("distroRunning", &T::distro_running),
                           required("dockerdRunning", &T::dockerd_running),
                           required("socatRunning", &T::socat_running),
                           optional_null("dockerVersion", &T::docker_version),
                           optional_null("port", &T::port),
                           required("healthy", &T::healthy),
                           optional_null("healthReason", &T::health_reason),
                           required("daemonState", &T::daemon_state));
  }
};

}  // namespace kestrelyn::ipc
