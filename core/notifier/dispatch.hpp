#pragma once
// The five notification procedures: list, create, update and delete channels, and send a test
// message. Channel work runs as one closure on the database thread, with a secret store of its
// own per request; the test message is sent afterwards on the request's task.

#include <filesystem>

#include <boost/asio/awaitable.hpp>

#include "core/async/cancellation.hpp"
#include "core/backend_host/execution_context.hpp"
#include "core/backend_host/requests/notification.hpp"
#include "core/db/db_handle.hpp"
#include "core/notifier/error.hpp"
#include "core/notifier/external_delivery.hpp"

namespace kestrelyn::notifier {

inline constexpr const char* kTestTitle = "Kestrelyn test";
inline constexpr const char* kTestBody = "Homelab notifications are working";

struct NotificationAccess {
  db::DaemonDbHandle db;
  std::filesystem::path app_data_dir;
  DeliverySettings delivery;
};

// Conflict 409 "notification_conflict", ChannelNotFound 404 "notification_channel_not_found",
// InvalidInput and InvalidUrl 400 "notification_invalid_input", everything else 500 with its
// display text.
backend_host::DispatchError to_dispatch_error(const NotifierError& error);

// One procedure of the family, answered as its JSON value (null for delete and send-test). A
// test sent to the desktop application while it is not there is 503
// "notification_sink_unavailable"; one it refuses is 500 with its reason.
boost::asio::awaitable<backend_host::DispatchResult> dispatch_notification(NotificationAccess access,
                                                                          backend_host::NotificationDispatch request,
                                                                          async::CancellationToken token);

}  // namespace kestrelyn::notifier
