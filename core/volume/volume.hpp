#pragma once
// The volume procedures against a Docker Engine API client (Docker or Podman). Results are the
// engine's Volume objects with their keys sorted and absent members left out, or the daemon's
// prune record; failures are core errors (engine failures of the Docker kind, carrying the
// engine client's text).

#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/async/cancellation.hpp"
#include "core/docker/request.hpp"
#include "core/error/core_error.hpp"
#include "core/volume/types.hpp"
#include "ipc-types/codec/declare.hpp"
#include "ipc-types/volume/create_volume_params.hpp"
#include "ipc-types/volume/inspect_volume_params.hpp"
#include "ipc-types/volume/list_volume_params.hpp"
#include "ipc-types/volume/prune_volume_params.hpp"
#include "ipc-types/volume/remove_volume_params.hpp"

namespace kestrelyn::docker {
class DockerClient;
}

namespace kestrelyn::volume {

using Engine = std::shared_ptr<docker::DockerClient>;
using Filters = std::map<std::string, std::vector<std::string>>;

// The engine's filter option: the request's map, or an empty one.
Filters into_engine_options(std::optional<Filters> filters);

// The engine's create body; all four members always present, "Driver" "local" when not given.
ipc::Json into_engine_options(const ipc::CreateVolumeParams& params);

docker::Request list_request(const ipc::ListVolumeParams& params);
docker::Request inspect_request(const ipc::InspectVolumeParams& params);
docker::Request create_request(const ipc::CreateVolumeParams& params);
docker::Request remove_request(const ipc::RemoveVolumeParams& params);
docker::Request prune_request(const ipc::PruneVolumeParams& params);

// One engine Volume as we answer it: the model's members, nulls left out, "Labels" and
// "Options" an empty object when the engine gave none.
ipc::Json volume_record(ipc::Json engine_volume);

// The engine's prune answer as our record; missing members count as nothing removed.
PruneVolumesResponse prune_response(const ipc::Json& engine_answer);

boost::asio::awaitable<std::expected<ipc::Json, error::CoreError>> list(Engine engine, ipc::ListVolumeParams params,
                                                                       async::CancellationToken token);
boost::asio::awaitable<std::expected<ipc::Json, error::CoreError>> inspect(Engine engine,
                                                                          ipc::InspectVolumeParams params,
                                                                          async::CancellationToken token);
boost::asio::awaitable<std::expected<ipc::Json, error::CoreError>> create(Engine engine,
                                                                         ipc::CreateVolumeParams params,
                                                                         async::CancellationToken token);
boost::asio::awaitable<std::expected<void, error::CoreError>> remove(Engine engine, ipc::RemoveVolumeParams params,
                                                                    async::CancellationToken token);
boost::asio::awaitable<std::expected<PruneVolumesResponse, error::CoreError>> prune(
    Engine engine, ipc::PruneVolumeParams params, async::CancellationToken token);

}  // namespace kestrelyn::volume
