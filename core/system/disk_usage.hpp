#pragma once
// The engine's disk usage as the daemon's four lists of rows.

#include <expected>
#include <memory>

#include <boost/asio/awaitable.hpp>

#include "core/async/cancellation.hpp"
#include "core/error/core_error.hpp"
#include "core/system/types.hpp"

namespace kestrelyn::docker {
class DockerClient;
}

namespace kestrelyn::system {

using Engine = std::shared_ptr<docker::DockerClient>;

// The rows of a GET /system/df answer, in the engine's order; absent lists are empty.
types::SystemDfResponse df_from_engine(const ipc::Json& answer);

boost::asio::awaitable<std::expected<types::SystemDfResponse, error::CoreError>> disk_usage(
    Engine engine, async::CancellationToken token);

}  // namespace kestrelyn::system
