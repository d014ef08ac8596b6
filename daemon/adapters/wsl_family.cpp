// The WSL procedures of the adapters, served by the WSL module.

#include <utility>

#include "core/wsl/dispatch.hpp"
#include "daemon/adapters/daemon_adapters.hpp"

namespace kestrelyn::adapters {

boost::asio::awaitable<backend_host::DispatchResult> DaemonAdapters::dispatch_wsl(backend_host::WslDispatch request,
                                                                                  async::CancellationToken) {
  auto clear_clients = [state = state_] { state->clear_wsl_clients(); };
  return wsl::dispatch_wsl(wsl_, std::move(request), std::move(clear_clients));
}

}  // namespace kestrelyn::adapters
