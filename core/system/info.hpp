#pragma once
// The engine's system information (GET /info) with the members the API's model defines.

#include <expected>
#include <memory>

#include <boost/asio/awaitable.hpp>

#include "core/async/cancellation.hpp"
#include "core/error/core_error.hpp"
#include "ipc-types/codec/declare.hpp"

namespace kestrelyn::docker {
class DockerClient;
}

namespace kestrelyn::system {

// The answer with only the model's top-level members, nulls left out, keys sorted.
ipc::Json info_record(ipc::Json engine_info);

boost::asio::awaitable<std::expected<ipc::Json, error::CoreError>> docker_info(
    std::shared_ptr<docker::DockerClient> engine, async::CancellationToken token);

}  // namespace kestrelyn::system
