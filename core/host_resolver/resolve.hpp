#pragma once
// Turning a host's target into a live engine: the endpoint the target names, and the engine
// handle for it from the daemon's caches.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "base/fs/path_watch.hpp"
#include "base/sync/adaptive_mutex.hpp"
#include "core/async/cancellation.hpp"
#include "core/engine/engine_handle.hpp"
#include "core/error/core_error.hpp"
#include "core/host_resolver/error.hpp"
#include "core/host_resolver/target.hpp"
#include "core/runtime/runtime.hpp"
#include "core/state/engine_endpoint.hpp"

namespace kestrelyn::host_resolver {

// A host resolved for one call.
class ResolvedHostContext {
 public:
  state::DockerClient client;
  std::string host_id;
  engine::EngineHandle engine;

  // The Docker Engine API client; a HostResolve error for a host served by Apple's tool.
  std::expected<std::shared_ptr<docker::DockerClient>, error::CoreError> docker() const;
};

// The engine-connection state resolution needs; the daemon's execution state implements it.
class HostResolverState {
 public:
  virtual ~HostResolverState() = default;

  virtual boost::asio::awaitable<std::expected<engine::EngineHandle, HostResolveError>> get_engine(
      state::DockerClient endpoint, async::CancellationToken token) = 0;

  // The endpoint of a running local forward to an SSH host's engine.
  virtual boost::asio::awaitable<std::expected<state::DockerClient, HostResolveError>> ensure_remote_forward(
      RemoteTarget target, async::CancellationToken token) = 0;
};

boost::asio::awaitable<std::expected<ResolvedHostContext, HostResolveError>> resolve_host_context_for_target(
    std::shared_ptr<HostResolverState> state, HostResolutionTarget target, async::CancellationToken token);

// The first local socket candidate that exists, else the first candidate.
std::string resolve_local_client_socket_path(runtime::RuntimePreference preference,
                                             std::optional<std::string_view> configured);

// resolve_local_client_socket_path, keeping its answer from one call to the next while the
// candidates are the same and the watch (refreshed before the call) reports no change at any
// candidate it looked at.
class LocalSocketLookup {
 public:
  // The socket a local target with these settings connects to.
  std::string resolve(const PersistedLocalSettings& settings, base::fs::PathWatch& watch);
  // The first of `candidates` that exists, else the first; never empty `candidates`.
  std::string first_existing(const std::vector<std::string>& candidates, base::fs::PathWatch& watch);

 private:
  struct Answer {
    std::vector<std::string> candidates;
    // The watch's number for each candidate looked at, taken before the look.
    std::vector<std::uint64_t> looked_at;
    std::string socket;
  };
  base::sync::AdaptiveMutex mutex_;
  std::optional<Answer> last_;
};

std::filesystem::path colima_socket_path(const std::filesystem::path& home);
std::filesystem::path podman_machine_socket_path(const std::filesystem::path& home);

// A `Local` endpoint at the socket `socket_path` gives for the user's home directory.
std::expected<state::DockerClient, HostResolveError> resolve_managed_engine_client(
    const std::function<std::filesystem::path(const std::filesystem::path&)>& socket_path);

state::DockerClient resolve_tcp_docker_client(std::string_view host_id, std::string_view address);

// The endpoint a target's local settings or saved row names; SSH hosts need their forward
// first and are not handled here.
std::expected<state::DockerClient, HostResolveError> local_endpoint(const LocalTarget& target);

}  // namespace kestrelyn::host_resolver
