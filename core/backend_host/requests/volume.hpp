/*
 * Gives each volume request its own alternative of one variant, each wrapping the matching wire
 * params struct, so a dispatcher can visit the variant and reach the params of the chosen
 * procedure.
 */
#pragma once
// The volume procedures, run against a resolved host.

#include <variant>

#include "ipc-types/volume/create_volume_params.hpp"
#include "ipc-types/volume/inspect_volume_params.hpp"
#include "ipc-types/volume/list_volume_params.hpp"
#include "ipc-types/volume/prune_volume_params.hpp"
#include "ipc-types/volume/remove_volume_params.hpp"

namespace kestrelyn::backend_host {

struct VolumeDispatch {
  struct List {
    ipc::ListVolumeParams params;
  };
  struct Inspect {
    ipc::InspectVolumeParams params;
  };
  struct Create {
    ipc::CreateVolumeParams params;
  };
  struct Remove {
    ipc::RemoveVolumeParams params;
  };
  struct Prune {
    ipc::PruneVolumeParams params;
  };
  std::variant<List, Inspect, Create, Remove, Prune> value;
};

}  // namespace kestrelyn::backend_host
