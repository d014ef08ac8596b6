/*
 * Names each unary tunnel request as one alternative of a variant: Targets, Close and
 * CloseContainer carry their wire params, List carries only an all-hosts flag, and Status carries
 * nothing.
 */
#pragma once
// The unary tunnel procedures.

#include <variant>

#include "ipc-types/container/tunnel_params.hpp"

namespace kestrelyn::backend_host {

struct TunnelDispatch {
  struct Status {};
  struct Targets {
    ipc::TunnelTargetsParams params;
  };
  struct List {
    bool all_hosts = false;
  };
  struct Close {
    ipc::TunnelCloseParams params;
  };
  struct CloseContainer {
    ipc::TunnelCloseContainerParams params;
  };
  std::variant<Status, Targets, List, Close, CloseContainer> value;
};

}  // namespace kestrelyn::backend_host
