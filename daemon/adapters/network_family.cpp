// The network procedures of the adapters, served by the network module.

#include <utility>

#include "core/network/dispatch.hpp"
#include "daemon/adapters/daemon_adapters.hpp"

namespace kestrelyn::adapters {

boost::asio::awaitable<backend_host::DispatchResult> DaemonAdapters::dispatch_network(
    backend_host::HostContext host, backend_host::NetworkDispatch request, async::CancellationToken token) {
  return network::dispatch_network(std::move(host), std::move(request), std::move(token));
}

}  // namespace kestrelyn::adapters
