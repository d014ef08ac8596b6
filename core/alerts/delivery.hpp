#pragma once
// How a fired alert reaches its notification channels: the alert engine's one seam to the
// notifier. A channel is made ready on the database thread (its row and secret are read there)
// and sent to afterwards, on the alert path's own task.

#include <expected>
#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <SQLiteCpp/Database.h>

#include "core/async/cancellation.hpp"

namespace kestrelyn::alerts {

enum class DeliveryOutcomeKind { Delivered, Skipped, Failed };

struct DeliveryOutcome {
  DeliveryOutcomeKind kind{DeliveryOutcomeKind::Delivered};
  std::string reason;  // Skipped and Failed: why
};

// One channel, ready to be sent to.
class PreparedDelivery {
 public:
  virtual ~PreparedDelivery() = default;
  // The outcome, or the notifier's error text. Cancelling `token` gives up on the channel.
  virtual boost::asio::awaitable<std::expected<DeliveryOutcome, std::string>> deliver(
      std::string title, std::string body, async::CancellationToken token) const = 0;
};

class AlertDelivery {
 public:
  virtual ~AlertDelivery() = default;
  // Runs on the database thread, inside the alert engine's closure: the channel made ready, or
  // the notifier's error text (an unknown channel, a secret that cannot be read).
  virtual std::expected<std::shared_ptr<const PreparedDelivery>, std::string> prepare(
      SQLite::Database& connection, const std::string& channel_id) const = 0;
};

// The delivery of a daemon without notification channels: no channel can be prepared, so every
// fired alert is recorded with no channel delivered.
std::shared_ptr<const AlertDelivery> unavailable_delivery();

}  // namespace kestrelyn::alerts
