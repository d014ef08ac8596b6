/*
 * Each notification-channel procedure is a NotificationDispatch alternative, handed by value to
 * dispatch_notification, which takes no host.
 */
#pragma once
// Notification channels.

#include <variant>

#include "ipc-types/alerts/notification_channel.hpp"

namespace kestrelyn::backend_host {

struct NotificationDispatch {
  // Carries no record; it comes first, so a default-constructed NotificationDispatch is a List.
  struct List {};
  struct Create {
    ipc::CreateNotificationChannelParams params;
  };
  struct Update {
    ipc::UpdateNotificationChannelParams params;
  };
  struct Delete {
    ipc::DeleteNotificationChannelParams params;
  };
  struct SendTest {
    ipc::SendTestNotificationParams params;
  };
  std::variant<List, Create, Update, Delete, SendTest> value;
};

}  // namespace kestrelyn::backend_host
