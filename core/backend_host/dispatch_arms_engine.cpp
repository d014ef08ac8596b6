// The arms of the container, tunnel, WSL and image procedures and of the log snapshot.

#include "core/backend_host/dispatch_arm.hpp"
#include "core/backend_host/requests/container.hpp"
#include "core/backend_host/requests/image.hpp"
#include "core/backend_host/requests/tunnel.hpp"
#include "core/backend_host/requests/wsl.hpp"
#include "ipc-types/container/backup_params.hpp"
#include "ipc-types/container/commit_container_params.hpp"
#include "ipc-types/container/container_name_params.hpp"
#include "ipc-types/container/create_container_params.hpp"
#include "ipc-types/container/list_containers_params.hpp"
#include "ipc-types/container/log_params.hpp"
#include "ipc-types/container/remove_container_params.hpp"
#include "ipc-types/container/rename_container_params.hpp"
#include "ipc-types/container/stop_restart_params.hpp"
#include "ipc-types/container/tunnel_params.hpp"
#include "ipc-types/image/export_image_params.hpp"
#include "ipc-types/image/image_history_params.hpp"
#include "ipc-types/image/import_image_params.hpp"
#include "ipc-types/image/inspect_image_params.hpp"
#include "ipc-types/image/list_images_params.hpp"
#include "ipc-types/image/prune_images_params.hpp"
#include "ipc-types/image/remove_image_params.hpp"
#include "ipc-types/image/search_images_params.hpp"
#include "ipc-types/image/tag_image_params.hpp"
#include "ipc-types/wsl/wsl_daemon_config.hpp"
#include "ipc-types/wsl/wsl_params.hpp"

namespace kestrelyn::backend_host::detail {
namespace {

// The list variant carries only the allHosts flag, which the dispatcher looks at before it
// resolves a host.
std::expected<ReadCall, DispatchError> read_tunnel_list(const ipc::Json& body) {
  // Built by hand rather than through arm(): List is built from the all_hosts field alone, not
  // from the whole parameters record that make_variant would hand it.
  auto parsed = parse_body<ipc::TunnelListParams>(body);
  // A body that fails to parse gives back its dispatch error unchanged, as read_call does, so the
  // client sees the same error shape as for any other arm.
  if (!parsed) return std::unexpected(std::move(parsed).error());
  // The confirm flag read from the body travels beside the request in ReadCall, as for every arm.
  // For example, a body whose all_hosts reads true gives a TunnelDispatch holding List built from
  // true, which the dispatcher checks before it resolves any host.
  return ReadCall{TunnelDispatch{TunnelDispatch::List{parsed->params.all_hosts}}, parsed->confirm};
}

}  // namespace

// Each index is the procedure's key in the 154-slot ArmTable, so each assignment ties one key to
// its reader. Keys this function skips (14, 15, 17, 18, 24 and 40 to 130, among others) keep the
// default ArmEntry with both pointers null unless another add_*_arms function fills them. Every
// slot here sets only read and never direct, so each of these procedures is parsed into a family
// request and runs through the shared coroutine. Assigning a key that another add_*_arms function
// also sets overwrites it silently, so whichever call runs last wins.
void add_engine_arms(ArmTable& arms) {
  // list_container
  arms[1] = arm<ipc::ListContainersParams, ContainerDispatch, ContainerDispatch::List>();
  // rename_container
  arms[2] = arm<ipc::RenameContainerParams, ContainerDispatch, ContainerDispatch::Rename>();
  // start_container
  arms[3] = arm<ipc::StartContainerParams, ContainerDispatch, ContainerDispatch::Start>();
  // stop_container
  arms[4] = arm<ipc::StopContainerParams, ContainerDispatch, ContainerDispatch::Stop>();
  // restart_container
  arms[5] = arm<ipc::RestartContainerParams, ContainerDispatch, ContainerDispatch::Restart>();
  // remove_container
  arms[6] = arm<ipc::RemoveContainerParams, ContainerDispatch, ContainerDispatch::Remove>();
  // create_container
  arms[7] = arm<ipc::CreateContainerParams, ContainerDispatch, ContainerDispatch::Create>();
  // pause_container
  arms[8] = arm<ipc::PauseContainerParams, ContainerDispatch, ContainerDispatch::Pause>();
  // unpause_container
  arms[9] = arm<ipc::UnpauseContainerParams, ContainerDispatch, ContainerDispatch::Unpause>();
  // commit_container
  arms[10] = arm<ipc::CommitContainerParams, ContainerDispatch, ContainerDispatch::Commit>();
  // inspect_container_config
  arms[11] =
      arm<ipc::InspectContainerConfigParams, ContainerDispatch, ContainerDispatch::InspectConfig>();
  // inspect_backup_targets
  arms[12] = arm<ipc::InspectBackupTargetsParams, ContainerDispatch,
                 ContainerDispatch::InspectBackupTargets>();
  // preview_backup
  arms[13] = arm<ipc::PreviewBackupParams, ContainerDispatch, ContainerDispatch::PreviewBackup>();
  // tunnel_status
  arms[16] = arm<ipc::TunnelStatusParams, TunnelDispatch, TunnelDispatch::Status>();
  // tunnel_targets
  arms[19] = arm<ipc::TunnelTargetsParams, TunnelDispatch, TunnelDispatch::Targets>();
  // tunnel_list
  arms[20] = {.read = &read_tunnel_list};
  // tunnel_close
  arms[21] = arm<ipc::TunnelCloseParams, TunnelDispatch, TunnelDispatch::Close>();
  // tunnel_close_container
  arms[22] = arm<ipc::TunnelCloseContainerParams, TunnelDispatch, TunnelDispatch::CloseContainer>();
  // wsl_status
  arms[23] = arm<ipc::WslStatusParams, WslDispatch, WslDispatch::Status>();
  // wsl_start
  arms[25] = arm<ipc::WslStartParams, WslDispatch, WslDispatch::Start>();
  // wsl_stop
  arms[26] = arm<ipc::WslStopParams, WslDispatch, WslDispatch::Stop>();
  // wsl_read_daemon_config
  arms[27] = arm<ipc::WslReadDaemonConfigParams, WslDispatch, WslDispatch::ReadDaemonConfig>();
  // wsl_apply_daemon_config
  arms[28] = arm<ipc::WslApplyDaemonConfigParams, WslDispatch, WslDispatch::ApplyDaemonConfig>();
  // wsl_resources
  arms[29] = arm<ipc::WslResourcesParams, WslDispatch, WslDispatch::Resources>();
  // wsl_unregister
  arms[30] = arm<ipc::WslUnregisterParams, WslDispatch, WslDispatch::Unregister>();
  // list_image
  arms[31] = arm<ipc::ListImagesParams, ImageDispatch, ImageDispatch::List>();
  // inspect_image
  arms[32] = arm<ipc::InspectImageParams, ImageDispatch, ImageDispatch::Inspect>();
  // remove_image
  arms[33] = arm<ipc::RemoveImageParams, ImageDispatch, ImageDispatch::Remove>();
  // tag_image
  arms[34] = arm<ipc::TagImageParams, ImageDispatch, ImageDispatch::Tag>();
  // image_history
  arms[35] = arm<ipc::ImageHistoryParams, ImageDispatch, ImageDispatch::History>();
  // search_images
  arms[36] = arm<ipc::SearchImagesParams, ImageDispatch, ImageDispatch::Search>();
  // prune_images
  arms[37] = arm<ipc::PruneImagesParams, ImageDispatch, ImageDispatch::Prune>();
  // export_image
  arms[38] = arm<ipc::ExportImageParams, ImageDispatch, ImageDispatch::Export>();
  // import_image
  arms[39] = arm<ipc::ImportImageParams, ImageDispatch, ImageDispatch::Import>();
  // fetch_logs
  arms[131] = arm<ipc::FetchLogsParams, ContainerDispatch, ContainerDispatch::FetchLogs>();
}

}  // namespace kestrelyn::backend_host::detail
