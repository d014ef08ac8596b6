/*
 * Alternatives for the saved-host procedures; dispatch_host receives one by value with no
 * HostContext, and List carries no parameters.
 */
#pragma once
// Saved hosts.

#include <variant>

#include "ipc-types/host/host_params.hpp"

namespace kestrelyn::backend_host {

struct HostDispatch {
  struct List {};
  struct Create {
    ipc::CreateHostParams params;
  };
  struct Update {
    ipc::UpdateHostParams params;
  };
  struct Delete {
    ipc::DeleteHostParams params;
  };
  std::variant<List, Create, Update, Delete> value;
};

}  // namespace kestrelyn::backend_host
