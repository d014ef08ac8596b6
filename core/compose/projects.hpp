#pragma once
// Compose projects seen through the engine alone: the labels the compose tool puts on what it
// creates tell which containers and networks belong to which project.

#include <expected>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/async/cancellation.hpp"
#include "core/compose/types.hpp"
#include "core/docker/request.hpp"
#include "core/error/core_error.hpp"
#include "ipc-types/codec/declare.hpp"
#include "ipc-types/compose/compose_remove_params.hpp"

namespace kestrelyn::docker {
class DockerClient;
}

namespace kestrelyn::compose {

using Engine = std::shared_ptr<docker::DockerClient>;

inline constexpr std::string_view kProjectLabel = "com.docker.compose.project";
inline constexpr std::string_view kConfigFilesLabel = "com.docker.compose.project.config_files";
inline constexpr std::string_view kWorkingDirLabel = "com.docker.compose.project.working_dir";

// The engine's container summaries grouped by project, sorted by name.
std::vector<types::ComposeProject> group_projects(const ipc::Json& containers);

// Every container, stopped ones too, that carries the project label (with `project`: that
// value exactly).
docker::Request project_containers_request(std::optional<std::string> project);

boost::asio::awaitable<std::expected<std::vector<types::ComposeProject>, error::CoreError>> list_projects(
    Engine engine, async::CancellationToken token);

// Stops and removes the project's containers one by one, then its networks: those labelled
// with the project and its own default network "{project}_default", matched by exact name (the
// engine's name filter also matches names that merely contain it, such as another project's).
// Answers the summary text; fails only when containers were found and none could be removed,
// or when the containers cannot be listed.
boost::asio::awaitable<std::expected<std::string, error::CoreError>> remove_project(
    Engine engine, ipc::ComposeRemoveParams params, async::CancellationToken token);

}  // namespace kestrelyn::compose
