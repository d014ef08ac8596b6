// The system procedures of the adapters, served by the system module.

#include <utility>

#include "core/system/dispatch.hpp"
#include "daemon/adapters/daemon_adapters.hpp"

namespace kestrelyn::adapters {

boost::asio::awaitable<backend_host::DispatchResult> DaemonAdapters::dispatch_system(
    backend_host::HostContext host, backend_host::SystemDispatch request, async::CancellationToken token) {
  return system::dispatch_system(std::move(host), std::move(request), std::move(token));
}

}  // namespace kestrelyn::adapters
