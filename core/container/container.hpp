#pragma once
// The container procedures against a Docker Engine API client (Docker or Podman). Each answers
// the engine's own JSON, objects with their keys sorted, or null for the operations that have
// no result; failures are core errors (engine failures of the Docker kind, carrying the engine
// client's text, e.g. "Docker responded with status code 404: No such container: web").

#include <chrono>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/async/cancellation.hpp"
#include "core/error/core_error.hpp"
#include "ipc-types/codec/declare.hpp"
#include "ipc-types/container/commit_container_params.hpp"
#include "ipc-types/container/container_name_params.hpp"
#include "ipc-types/container/create_container_params.hpp"
#include "ipc-types/container/list_containers_params.hpp"
#include "ipc-types/container/remove_container_params.hpp"
#include "ipc-types/container/rename_container_params.hpp"
#include "ipc-types/container/stop_restart_params.hpp"

namespace kestrelyn::docker {
class DockerClient;
}

namespace kestrelyn::container {

using Engine = std::shared_ptr<docker::DockerClient>;
using JsonResult = std::expected<ipc::Json, error::CoreError>;
using UnitResult = std::expected<void, error::CoreError>;

// The engine's list query as the listing parameters give it.
struct EngineListOptions {
  bool all{false};
  std::optional<std::int64_t> limit;
  bool size{false};
  std::map<std::string, std::vector<std::string>> filters;
  friend bool operator==(const EngineListOptions&, const EngineListOptions&) = default;
};

EngineListOptions into_engine_options(ipc::ListContainersParams params);

// Strips every leading "/" from each entry of each summary's "Names".
void normalize_names(ipc::Json& summaries);

// An engine answer as we pass it on: members whose value is null are left out (the engine's
// way of saying "absent"), except in port maps, where null means "exposed, not published".
ipc::Json engine_record(ipc::Json value);

boost::asio::awaitable<JsonResult> list_containers(Engine engine, ipc::ListContainersParams params,
                                                   async::CancellationToken token);
boost::asio::awaitable<JsonResult> inspect_container(Engine engine,
                                                     ipc::InspectContainerConfigParams params,
                                                     async::CancellationToken token);

// A stop or restart with a negative time-out asks the engine to wait for the container
// without limit; the daemon bounds that wait instead of holding the call forever.
struct LifecycleLimits {
  std::chrono::milliseconds unbounded_stop_wait{std::chrono::minutes(5)};
};

boost::asio::awaitable<UnitResult> start_container(Engine engine, ipc::StartContainerParams params,
                                                   async::CancellationToken token);
boost::asio::awaitable<UnitResult> stop_container(Engine engine, ipc::StopContainerParams params,
                                                  LifecycleLimits limits,
                                                  async::CancellationToken token);
boost::asio::awaitable<UnitResult> restart_container(Engine engine,
                                                     ipc::RestartContainerParams params,
                                                     LifecycleLimits limits,
                                                     async::CancellationToken token);
boost::asio::awaitable<UnitResult> pause_container(Engine engine, ipc::PauseContainerParams params,
                                                   async::CancellationToken token);
boost::asio::awaitable<UnitResult> unpause_container(Engine engine,
                                                     ipc::UnpauseContainerParams params,
                                                     async::CancellationToken token);
boost::asio::awaitable<UnitResult> rename_container(Engine engine,
                                                    ipc::RenameContainerParams params,
                                                    async::CancellationToken token);
boost::asio::awaitable<UnitResult> remove_container(Engine engine,
                                                    ipc::RemoveContainerParams params,
                                                    async::CancellationToken token);

// {"Id", "Warnings"}; a config that is not an engine create body is an invalid parameter and
// nothing is sent.
boost::asio::awaitable<JsonResult> create_container(Engine engine,
                                                    ipc::CreateContainerParams params,
                                                    async::CancellationToken token);
// {"ID"}: the new image.
boost::asio::awaitable<JsonResult> commit_container(Engine engine,
                                                    ipc::CommitContainerParams params,
                                                    async::CancellationToken token);

}  // namespace kestrelyn::container
