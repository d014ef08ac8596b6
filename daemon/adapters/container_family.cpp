/*
 * Forwards container procedures to the container module and passes along the resolved host, the
 * request and the cancellation token unchanged.
 */
#include "core/container/dispatch.hpp"
#include "daemon/adapters/daemon_adapters.hpp"

namespace kestrelyn::adapters {

boost::asio::awaitable<backend_host::DispatchResult> DaemonAdapters::dispatch_container(
    backend_host::HostContext host, backend_host::ContainerDispatch request, async::CancellationToken token) {
  return container::dispatch_container(std::move(host), std::move(request), std::move(token));
}

}  // namespace kestrelyn::adapters
