/*
 * ContainerDispatch gathers the container procedures as variant alternatives, each wrapping the
 * record parse_body produced. As an engine family, dispatch_container receives one by value and
 * always gets a host with it. Following logs and following stats stream instead, through
 * StreamDispatch.
 */
#pragma once
// The container procedures and the log snapshot, run against a resolved host.

#include <variant>

#include "ipc-types/container/backup_params.hpp"
#include "ipc-types/container/commit_container_params.hpp"
#include "ipc-types/container/container_name_params.hpp"
#include "ipc-types/container/create_container_params.hpp"
#include "ipc-types/container/list_containers_params.hpp"
#include "ipc-types/container/log_params.hpp"
#include "ipc-types/container/remove_container_params.hpp"
#include "ipc-types/container/rename_container_params.hpp"
#include "ipc-types/container/stop_restart_params.hpp"

namespace kestrelyn::backend_host {

struct ContainerDispatch {
  struct List {
    ipc::ListContainersParams params;
  };
  struct Rename {
    ipc::RenameContainerParams params;
  };
  struct Start {
    ipc::StartContainerParams params;
  };
  struct Stop {
    ipc::StopContainerParams params;
  };
  struct Restart {
    ipc::RestartContainerParams params;
  };
  struct Remove {
    ipc::RemoveContainerParams params;
  };
  struct Create {
    // CreateContainerParams has a "params" key of its own, so parse_body retries a failed wrapped
    // reading as the bare record.
    ipc::CreateContainerParams params;
  };
  struct Pause {
    ipc::PauseContainerParams params;
  };
  struct Unpause {
    ipc::UnpauseContainerParams params;
  };
  struct Commit {
    ipc::CommitContainerParams params;
  };
  struct InspectConfig {
    ipc::InspectContainerConfigParams params;
  };
  struct InspectBackupTargets {
    ipc::InspectBackupTargetsParams params;
  };
  struct PreviewBackup {
    ipc::PreviewBackupParams params;
  };
  struct FetchLogs {
    // The log snapshot; following the logs is StreamDispatch::FollowLogs.
    ipc::FetchLogsParams params;
  };
  // A default-constructed ContainerDispatch holds List, the first alternative.
  std::variant<List, Rename, Start, Stop, Restart, Remove, Create, Pause, Unpause, Commit,
               InspectConfig, InspectBackupTargets, PreviewBackup, FetchLogs>
      value;
};

}  // namespace kestrelyn::backend_host
