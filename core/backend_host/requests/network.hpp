/*
 * NetworkDispatch gives each network procedure its own alternative for dispatch_network, which
 * also receives a HostContext. A visitor over value must accept all six alternatives.
 */
#pragma once
// The network procedures, run against a resolved host.

#include <variant>

#include "ipc-types/network/connect_network_params.hpp"
#include "ipc-types/network/create_network_params.hpp"
#include "ipc-types/network/disconnect_network_params.hpp"
#include "ipc-types/network/list_network_params.hpp"
#include "ipc-types/network/network_id_params.hpp"

namespace kestrelyn::backend_host {

struct NetworkDispatch {
  struct List {
    ipc::ListNetworkParams params;
  };
  struct Inspect {
    ipc::InspectNetworkParams params;
  };
  struct Create {
    ipc::CreateNetworkParams params;
  };
  struct Remove {
    ipc::RemoveNetworkParams params;
  };
  struct Connect {
    ipc::ConnectNetworkParams params;
  };
  struct Disconnect {
    ipc::DisconnectNetworkParams params;
  };
  // The first alternative, List, is what a default-constructed NetworkDispatch holds.
  std::variant<List, Inspect, Create, Remove, Connect, Disconnect> value;
};

}  // namespace kestrelyn::backend_host
