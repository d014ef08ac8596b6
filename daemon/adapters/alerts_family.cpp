// The alert procedures of the adapters, served by the alerts module.

#include <utility>

#include "core/alerts/dispatch.hpp"
#include "daemon/adapters/daemon_adapters.hpp"

namespace kestrelyn::adapters {

boost::asio::awaitable<backend_host::DispatchResult> DaemonAdapters::dispatch_alerts(
    backend_host::AlertsDispatch request, async::CancellationToken) {
  return alerts::dispatch_alerts(db_, std::move(request));
}

}  // namespace kestrelyn::adapters
