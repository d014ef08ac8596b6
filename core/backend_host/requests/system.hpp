#pragma once
// The system procedures. Info, Df and Prune get a host; Ping pings the address it carries.

#include <variant>

#include "ipc-types/system/ping_host_params.hpp"
#include "ipc-types/system/system_prune_params.hpp"

namespace kestrelyn::backend_host {

struct SystemDispatch {
  struct Info {};
  struct Df {};
  struct Prune {
    ipc::SystemPruneParams params;
  };
  struct Ping {
    ipc::PingHostParams params;
  };
  std::variant<Info, Df, Prune, Ping> value;
};

}  // namespace kestrelyn::backend_host
