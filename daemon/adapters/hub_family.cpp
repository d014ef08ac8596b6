// Registry search in the adapters, served by the hub module.

#include <utility>

#include "core/hub/dispatch.hpp"
#include "daemon/adapters/daemon_adapters.hpp"

namespace kestrelyn::adapters {

boost::asio::awaitable<backend_host::DispatchResult> DaemonAdapters::dispatch_hub(backend_host::HubDispatch request,
                                                                                  async::CancellationToken token) {
  return hub::dispatch_hub(std::move(request), std::move(token));
}

}  // namespace kestrelyn::adapters
