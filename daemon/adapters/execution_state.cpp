#include "daemon/adapters/execution_state.hpp"

namespace kestrelyn::adapters {

boost::asio::awaitable<std::expected<engine::EngineHandle, host_resolver::HostResolveError>>
DaemonExecutionState::get_engine(state::DockerClient endpoint, async::CancellationToken token) {
  return engines_.get_engine(std::move(endpoint), std::move(token));
}

boost::asio::awaitable<std::expected<state::DockerClient, host_resolver::HostResolveError>>
DaemonExecutionState::ensure_remote_forward(host_resolver::RemoteTarget target, async::CancellationToken) {
  co_return std::unexpected(host_resolver::HostResolveError::other(
      "SSH host " + target.id + " cannot be reached: SSH connections are not available in this build"));
}

}  // namespace kestrelyn::adapters
