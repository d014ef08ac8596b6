// The arms of the compose, volume, network and system procedures.

#include "core/backend_host/dispatch_arm.hpp"
#include "core/backend_host/requests/compose.hpp"
#include "core/backend_host/requests/network.hpp"
#include "core/backend_host/requests/system.hpp"
#include "core/backend_host/requests/volume.hpp"
#include "ipc-types/compose/compose_remove_params.hpp"
#include "ipc-types/compose/compose_service_params.hpp"
#include "ipc-types/compose/compose_up_params.hpp"
#include "ipc-types/compose/deploy_compose_stack_params.hpp"
#include "ipc-types/compose/list_compose_projects_params.hpp"
#include "ipc-types/network/connect_network_params.hpp"
#include "ipc-types/network/create_network_params.hpp"
#include "ipc-types/network/disconnect_network_params.hpp"
#include "ipc-types/network/list_network_params.hpp"
#include "ipc-types/network/network_id_params.hpp"
#include "ipc-types/system/docker_info_params.hpp"
#include "ipc-types/system/ping_host_params.hpp"
#include "ipc-types/system/system_df_params.hpp"
#include "ipc-types/system/system_prune_params.hpp"
#include "ipc-types/volume/create_volume_params.hpp"
#include "ipc-types/volume/inspect_volume_params.hpp"
#include "ipc-types/volume/list_volume_params.hpp"
#include "ipc-types/volume/prune_volume_params.hpp"
#include "ipc-types/volume/remove_volume_params.hpp"

namespace kestrelyn::backend_host::detail {

// Fills handler keys 43 and 45 through 65 of the shared table; key 44 is not set here. arm_table
// calls this once, while it builds its static table. Each entry pairs a parameters record with a
// family and one of its operations. dispatch_call reads the body through the entry. The family
// request that comes out is sent, by overload on its type, to the matching call_family, and from
// there to the context's dispatch_compose, dispatch_volume, dispatch_network or dispatch_system.
// Each of these four is given the resolved host.
void add_resource_arms(ArmTable& arms) {
  // list_compose_projects
  arms[43] = arm<ipc::ListComposeProjectsParams, ComposeDispatch, ComposeDispatch::ListProjects>();
  // compose_up
  arms[45] = arm<ipc::ComposeUpParams, ComposeDispatch, ComposeDispatch::Up>();
  // compose_restart
  arms[46] = arm<ipc::ComposeRestartParams, ComposeDispatch, ComposeDispatch::Restart>();
  // compose_stop
  arms[47] = arm<ipc::ComposeStopParams, ComposeDispatch, ComposeDispatch::Stop>();
  // compose_start
  arms[48] = arm<ipc::ComposeStartParams, ComposeDispatch, ComposeDispatch::Start>();
  // compose_remove
  arms[49] = arm<ipc::ComposeRemoveParams, ComposeDispatch, ComposeDispatch::Remove>();
  // deploy_compose_stack
  arms[50] = arm<ipc::DeployComposeStackParams, ComposeDispatch, ComposeDispatch::DeployStack>();
  // list_volumes
  arms[51] = arm<ipc::ListVolumeParams, VolumeDispatch, VolumeDispatch::List>();
  // inspect_volume
  arms[52] = arm<ipc::InspectVolumeParams, VolumeDispatch, VolumeDispatch::Inspect>();
  // create_volume
  arms[53] = arm<ipc::CreateVolumeParams, VolumeDispatch, VolumeDispatch::Create>();
  // remove_volume
  arms[54] = arm<ipc::RemoveVolumeParams, VolumeDispatch, VolumeDispatch::Remove>();
  // prune_volumes
  arms[55] = arm<ipc::PruneVolumeParams, VolumeDispatch, VolumeDispatch::Prune>();
  // list_networks
  arms[56] = arm<ipc::ListNetworkParams, NetworkDispatch, NetworkDispatch::List>();
  // inspect_network
  arms[57] = arm<ipc::InspectNetworkParams, NetworkDispatch, NetworkDispatch::Inspect>();
  // create_network
  arms[58] = arm<ipc::CreateNetworkParams, NetworkDispatch, NetworkDispatch::Create>();
  // remove_network
  arms[59] = arm<ipc::RemoveNetworkParams, NetworkDispatch, NetworkDispatch::Remove>();
  // connect_container_to_network
  arms[60] = arm<ipc::ConnectNetworkParams, NetworkDispatch, NetworkDispatch::Connect>();
  // disconnect_container_from_network
  arms[61] = arm<ipc::DisconnectNetworkParams, NetworkDispatch, NetworkDispatch::Disconnect>();
  // system_df
  arms[62] = arm<ipc::SystemDfParams, SystemDispatch, SystemDispatch::Df>();
  // system_prune
  arms[63] = arm<ipc::SystemPruneParams, SystemDispatch, SystemDispatch::Prune>();
  // docker_info
  arms[64] = arm<ipc::DockerInfoParams, SystemDispatch, SystemDispatch::Info>();
  // ping_host
  arms[65] = arm<ipc::PingHostParams, SystemDispatch, SystemDispatch::Ping>();
}

}  // namespace kestrelyn::backend_host::detail
