// The image procedures of the adapters, served by the image module.

#include <utility>

#include "core/image/dispatch.hpp"
#include "daemon/adapters/daemon_adapters.hpp"

namespace kestrelyn::adapters {

boost::asio::awaitable<backend_host::DispatchResult> DaemonAdapters::dispatch_image(
    backend_host::HostContext host, backend_host::ImageDispatch request, async::CancellationToken token) {
  return image::dispatch_image(std::move(host), std::move(request), std::move(token));
}

}  // namespace kestrelyn::adapters
