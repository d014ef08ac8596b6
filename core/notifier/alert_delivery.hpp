#pragma once
// The alert engine's only way to send notifications. A fired rule's channels are prepared inside
// the engine's database closure (`prepare`, with the facade's secret store) and delivered after
// it, on the engine's task (`deliver`, with the facade's desktop sink), one channel after another
// and without retry. Whether a channel is listed as delivered in the alert event is decided by
// `deliver`'s result alone.
//
// The facade holds no mutable state; one is built at start-up and shared by every alert path.

#include <expected>
#include <optional>
#include <string_view>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <SQLiteCpp/Database.h>

#include "core/async/cancellation.hpp"
#include "core/notifier/dispatcher.hpp"
#include "core/notifier/error.hpp"
#include "core/notifier/external_delivery.hpp"
#include "core/notifier/secret_store.hpp"
#include "core/notifier/system_sink.hpp"

namespace kestrelyn::notifier {

enum class DeliveryOutcomeKind { Delivered, Skipped, Failed };

// Skipped: the desktop application could not be found or reached. Failed: it refused the
// notification. Both carry the reason.
struct DeliveryOutcome {
  DeliveryOutcomeKind kind{DeliveryOutcomeKind::Delivered};
  std::string reason;

  friend bool operator==(const DeliveryOutcome&, const DeliveryOutcome&) = default;
};

// One channel's result of a delivery round.
struct ChannelDelivery {
  std::string channel_id;
  std::expected<DeliveryOutcome, NotifierError> result;
};

class AlertDeliveryFacade {
 public:
  AlertDeliveryFacade(std::shared_ptr<const SecretStore> secret_store,
                      std::shared_ptr<const SystemNotificationSink> system_sink, DeliverySettings settings = {});

  // The daemon's facade: the secret file and the desktop relay of the data directory, the
  // published service endpoints and the standard time-outs.
  static std::shared_ptr<const AlertDeliveryFacade> for_data_dir(const std::filesystem::path& app_data_dir);

  // On the database thread only.
  std::expected<PreparedNotificationDelivery, NotifierError> prepare(SQLite::Database& connection,
                                                                     const std::string& channel_id) const;

  boost::asio::awaitable<std::expected<DeliveryOutcome, NotifierError>> deliver(PreparedNotificationDelivery prepared,
                                                                                std::string title, std::string body,
                                                                                async::CancellationToken token) const;

 private:
  std::shared_ptr<const SecretStore> secret_store_;
  std::shared_ptr<const SystemNotificationSink> system_sink_;
  DeliverySettings settings_;
};

// Delivers one title and body to each prepared channel in order and gives every channel's
// result; a failing channel does not stop the others. A cancelled token ends the round: the
// channels not reached yet are left out.
boost::asio::awaitable<std::vector<ChannelDelivery>> deliver_to_channels(
    std::shared_ptr<const AlertDeliveryFacade> facade,
    std::vector<std::pair<std::string, PreparedNotificationDelivery>> prepared, std::string title, std::string body,
    async::CancellationToken token);

// The ids whose result is Delivered, in order: what the alert event lists.
std::vector<std::string> delivered_channel_ids(const std::vector<ChannelDelivery>& results);

// A line for the daemon's log about a channel that was not delivered ("alerts delivery skipped",
// "alerts delivery failed" or "alerts delivery error", with the channel and the reason); none
// for a delivered one.
std::optional<std::string> delivery_warning(const ChannelDelivery& delivery, std::string_view prefix = "alerts");

}  // namespace kestrelyn::notifier
