#pragma once
// The fifteen streaming procedures, each with the parameters its route read.

#include <variant>

#include "ipc-types/compose/compose_service_params.hpp"
#include "ipc-types/container/backup_params.hpp"
#include "ipc-types/container/log_params.hpp"
#include "ipc-types/container/restore_params.hpp"
#include "ipc-types/container/stats.hpp"
#include "ipc-types/container/tunnel_params.hpp"
#include "ipc-types/image/build_image_params.hpp"
#include "ipc-types/image/pull_image_params.hpp"
#include "ipc-types/image/push_image_params.hpp"
#include "ipc-types/system/events_stream_params.hpp"
#include "ipc-types/trivy/trivy_params.hpp"
#include "ipc-types/wsl/wsl_params.hpp"

namespace kestrelyn::backend_host {

struct StreamDispatch {
  // PullImage: the producer registers its pull under the request's task id; the stream's
  // cancellation cancels only that registration, never a newer pull that reused the id.
  struct Backup {
    ipc::BackupContainerParams params;
  };
  struct Restore {
    ipc::RestoreContainerParams params;
  };
  struct TunnelInstall {
    ipc::TunnelInstallParams params;
  };
  struct TunnelCreate {
    ipc::TunnelCreateParams params;
  };
  struct WslSetup {
    ipc::WslSetupParams params;
  };
  struct PullImage {
    ipc::PullImageParams params;
  };
  struct PushImage {
    ipc::PushImageParams params;
  };
  struct BuildImage {
    ipc::BuildImageParams params;
  };
  struct ComposePull {
    ipc::ComposePullParams params;
  };
  struct TrivyInstall {
    ipc::TrivyInstallParams params;
  };
  struct TrivyUpdate {
    ipc::TrivyUpdateParams params;
  };
  struct TrivyScan {
    ipc::TrivyScanParams params;
  };
  struct FollowLogs {
    ipc::FollowLogsParams params;
  };
  struct FollowStats {
    ipc::StatsStreamParams params;
  };
  struct MonitorEvents {
    ipc::EventsStreamParams params;
  };
  std::variant<Backup, Restore, TunnelInstall, TunnelCreate, WslSetup, PullImage, PushImage,
               BuildImage, ComposePull, TrivyInstall, TrivyUpdate, TrivyScan, FollowLogs,
               FollowStats, MonitorEvents>
      value;
};

}  // namespace kestrelyn::backend_host
