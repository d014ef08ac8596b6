#pragma once
// The WSL engine procedures; none takes a host.

#include <variant>

#include "ipc-types/wsl/wsl_daemon_config.hpp"

namespace kestrelyn::backend_host {

struct WslDispatch {
  struct Status {};
  struct Start {};
  struct Stop {};
  struct ReadDaemonConfig {};
  struct ApplyDaemonConfig {
    ipc::WslApplyDaemonConfigParams params;
  };
  struct Resources {};
  struct Unregister {};
  std::variant<Status, Start, Stop, ReadDaemonConfig, ApplyDaemonConfig, Resources, Unregister>
      value;
};

}  // namespace kestrelyn::backend_host
