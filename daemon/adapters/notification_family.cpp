// The notification procedures of the adapters, served by the notifier module.

#include <utility>

#include "core/notifier/dispatch.hpp"
#include "daemon/adapters/daemon_adapters.hpp"

namespace kestrelyn::adapters {

boost::asio::awaitable<backend_host::DispatchResult> DaemonAdapters::dispatch_notification(
    backend_host::NotificationDispatch request, async::CancellationToken token) {
  // The published service endpoints and the standard time-outs: nothing here can point a
  // delivery elsewhere.
  notifier::NotificationAccess access{db_, app_data_dir_, notifier::DeliverySettings{}};
  return notifier::dispatch_notification(std::move(access), std::move(request), std::move(token));
}

}  // namespace kestrelyn::adapters
