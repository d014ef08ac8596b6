#pragma once
// Removing what nothing uses: containers, images, networks and volumes through the engine, the
// build cache through the docker tool, each category only when asked for.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "core/async/cancellation.hpp"
#include "core/error/core_error.hpp"
#include "core/state/engine_endpoint.hpp"
#include "core/system/types.hpp"
#include "ipc-types/system/system_prune_params.hpp"

namespace kestrelyn::docker {
class DockerClient;
}

namespace kestrelyn::system {

using Engine = std::shared_ptr<docker::DockerClient>;

struct BuildCachePruned {
  std::uint64_t count{0};
  std::int64_t bytes{0};
  friend bool operator==(const BuildCachePruned&, const BuildCachePruned&) = default;
};

// The records `docker builder prune --force` reports removed, and the total it freed.
BuildCachePruned parse_build_cache_prune_output(std::string_view output);

// Runs `docker builder prune --force` against the endpoint's engine. `docker`: the tool to run;
// absent, it is located on PATH and in the known install folders.
boost::asio::awaitable<std::expected<BuildCachePruned, error::CoreError>> prune_build_cache(
    state::DockerClient endpoint, std::optional<std::filesystem::path> docker = std::nullopt);

// The requested categories in a fixed order: containers, images (dangling only), networks,
// volumes, build cache. The first failure ends the prune; what was removed stays removed.
boost::asio::awaitable<std::expected<types::SystemPruneResult, error::CoreError>> prune(
    Engine engine, state::DockerClient endpoint, ipc::SystemPruneParams params, async::CancellationToken token);

}  // namespace kestrelyn::system
