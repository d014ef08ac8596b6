// The volume procedures of the adapters, served by the volume module.

#include <utility>

#include "core/volume/dispatch.hpp"
#include "daemon/adapters/daemon_adapters.hpp"

namespace kestrelyn::adapters {

boost::asio::awaitable<backend_host::DispatchResult> DaemonAdapters::dispatch_volume(
    backend_host::HostContext host, backend_host::VolumeDispatch request, async::CancellationToken token) {
  return volume::dispatch_volume(std::move(host), std::move(request), std::move(token));
}

}  // namespace kestrelyn::adapters
