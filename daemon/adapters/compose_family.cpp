// The compose procedures of the adapters, served by the compose module.

#include <utility>

#include "core/compose/dispatch.hpp"
#include "daemon/adapters/daemon_adapters.hpp"

namespace kestrelyn::adapters {

boost::asio::awaitable<backend_host::DispatchResult> DaemonAdapters::dispatch_compose(
    backend_host::HostContext host, backend_host::ComposeDispatch request, async::CancellationToken token) {
  return compose::dispatch_compose(std::move(host), std::move(request), std::move(token));
}

}  // namespace kestrelyn::adapters
