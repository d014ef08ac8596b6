#pragma once
// The network procedures against a Docker Engine API client (Docker or Podman). Results are the
// engine's Network objects and create answers with their keys sorted and absent members left
// out; failures are core errors (engine failures of the Docker kind, carrying the engine
// client's text).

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
#include "ipc-types/codec/declare.hpp"
#include "ipc-types/network/connect_network_params.hpp"
#include "ipc-types/network/create_network_params.hpp"
#include "ipc-types/network/disconnect_network_params.hpp"
#include "ipc-types/network/list_network_params.hpp"
#include "ipc-types/network/network_id_params.hpp"

namespace kestrelyn::docker {
class DockerClient;
}

namespace kestrelyn::network {

using Engine = std::shared_ptr<docker::DockerClient>;
using Filters = std::map<std::string, std::vector<std::string>>;

// The engine's create body; every member present, "Driver" "bridge" and the flags false when
// not given, "IPAM" an empty object without `ipam`.
ipc::Json into_engine_options(const ipc::CreateNetworkParams& params);

// The engine's connect body; "EndpointConfig" an empty object without `endpointConfig`.
ipc::Json into_engine_options(const ipc::ConnectNetworkConfig& config);

docker::Request list_request(const ipc::ListNetworkParams& params);
docker::Request inspect_request(const ipc::InspectNetworkParams& params);
docker::Request create_request(const ipc::CreateNetworkParams& params);
docker::Request remove_request(const ipc::RemoveNetworkParams& params);
docker::Request connect_request(const ipc::ConnectNetworkParams& params);
docker::Request disconnect_request(const ipc::DisconnectNetworkParams& params);

// One engine Network as we answer it: the model's members, nulls left out.
ipc::Json network_record(ipc::Json engine_network);

boost::asio::awaitable<std::expected<ipc::Json, error::CoreError>> list(Engine engine, ipc::ListNetworkParams params,
                                                                       async::CancellationToken token);
boost::asio::awaitable<std::expected<ipc::Json, error::CoreError>> inspect(Engine engine,
                                                                          ipc::InspectNetworkParams params,
                                                                          async::CancellationToken token);
// {"Id", "Warning"}.
boost::asio::awaitable<std::expected<ipc::Json, error::CoreError>> create(Engine engine,
                                                                         ipc::CreateNetworkParams params,
                                                                         async::CancellationToken token);
boost::asio::awaitable<std::expected<void, error::CoreError>> remove(Engine engine, ipc::RemoveNetworkParams params,
                                                                    async::CancellationToken token);
boost::asio::awaitable<std::expected<void, error::CoreError>> connect(Engine engine,
                                                                     ipc::ConnectNetworkParams params,
                                                                     async::CancellationToken token);
boost::asio::awaitable<std::expected<void, error::CoreError>> disconnect(Engine engine,
                                                                        ipc::DisconnectNetworkParams params,
                                                                        async::CancellationToken token);

}  // namespace kestrelyn::network
