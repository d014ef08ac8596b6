#pragma once
// The Engine API requests of the container procedures, built from their parameters records.
// Kept apart from sending them so the exact paths and queries can be checked on their own.

#include <expected>
#include <string>

#include "core/container/container.hpp"
#include "core/docker/request.hpp"

namespace kestrelyn::container {

docker::Request list_request(const EngineListOptions& options);
docker::Request inspect_request(const ipc::InspectContainerConfigParams& params);
docker::Request start_request(const ipc::StartContainerParams& params);
docker::Request stop_request(const ipc::StopContainerParams& params, const LifecycleLimits& limits);
docker::Request restart_request(const ipc::RestartContainerParams& params,
                                const LifecycleLimits& limits);
docker::Request pause_request(const ipc::PauseContainerParams& params);
docker::Request unpause_request(const ipc::UnpauseContainerParams& params);
docker::Request rename_request(const ipc::RenameContainerParams& params);
docker::Request remove_request(const ipc::RemoveContainerParams& params);
// Fails with the invalid parameter of a config that is not a create body.
std::expected<docker::Request, error::CoreError> create_request(const ipc::CreateContainerParams& params);
docker::Request commit_request(const ipc::CommitContainerParams& params);

}  // namespace kestrelyn::container
