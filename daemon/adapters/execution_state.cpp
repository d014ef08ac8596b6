#include "daemon/adapters/execution_state.hpp"

namespace kestrelyn::adapters {

boost::asio::awaitable<std::expected<engine::EngineHandle, host_resolver::HostResolveError>>
DaemonExecutionState::get_engine(state::DockerClient endpoint, async::CancellationToken token) {
  return engines_.get_engine(std::move(endpoint), std::move(token));
}

boost::asio::awaitable<std::expected<state::DockerClient, host_resolver::HostResolveError>>
DaemonExecutionState::ensure_remote_forward(host_resolver::RemoteTarget target, async::CancellationToken token) {
  return forwards_.ensure(std::move(target), std::move(token));
}

}  // namespace kestrelyn::adapters
