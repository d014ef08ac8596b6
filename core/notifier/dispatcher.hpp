#pragma once
// Every notification of the daemon reaches its channel in two steps: `prepare_delivery` on the
// database thread turns a channel id into a target (the desktop channel, or a stored channel
// with its secret); `deliver_prepared` then sends one title and body to it on the caller's task,
// away from the database thread. Neither step retries.

#include <expected>
#include <optional>
#include <string>
#include <variant>

#include <boost/asio/awaitable.hpp>
#include <SQLiteCpp/Database.h>

#include "core/async/cancellation.hpp"
#include "core/notifier/error.hpp"
#include "core/notifier/external_delivery.hpp"
#include "core/notifier/secret_store.hpp"
#include "core/notifier/system_sink.hpp"
#include "ipc-types/alerts/notification_channel.hpp"

namespace kestrelyn::notifier {

struct SystemTarget {
  friend bool operator==(const SystemTarget&, const SystemTarget&) = default;
};

struct ExternalTarget {
  ipc::NotificationChannelRecord channel;
  std::optional<std::string> secret;

  friend bool operator==(const ExternalTarget&, const ExternalTarget&) = default;
};

using PreparedNotificationDelivery = std::variant<SystemTarget, ExternalTarget>;

// "system-default" is the desktop target without a look at the table or the secret store. Any
// other id must name a stored channel (byte for byte); its secret is read only when its URL holds
// the placeholder. The enabled flag is not consulted: whoever asks for a channel gets it.
std::expected<PreparedNotificationDelivery, NotifierError> prepare_delivery(SQLite::Database& connection,
                                                                           const SecretStore& store,
                                                                           const std::string& channel_id);

// The desktop target answers with the sink's outcome; an external one is Delivered or an error.
boost::asio::awaitable<std::expected<SystemNotificationOutcome, NotifierError>> deliver_prepared(
    PreparedNotificationDelivery prepared, std::string title, std::string body, const SystemNotificationSink& sink,
    DeliverySettings settings, async::CancellationToken token);

}  // namespace kestrelyn::notifier
