/*
 * Connects the alert engine's delivery interface to the notifier's facade. alert_delivery builds
 * one facade for the data directory and wraps it. Each prepare resolves a channel id against the
 * given database connection and pairs the result with that same shared facade. Each later deliver
 * sends a title and body through the facade and maps the result into the alert engine's types.
 * Notifier errors reach the engine only as text from notifier::describe.
 */
#include "daemon/runtime/alert_delivery.hpp"

#include "core/notifier/alert_delivery.hpp"
#include "daemon/adapters/daemon_adapters.hpp"

namespace kestrelyn::runtime {

namespace asio = boost::asio;

namespace {

using Facade = std::shared_ptr<const notifier::AlertDeliveryFacade>;

// Only Skipped and Failed carry the notifier's reason; Delivered becomes a default-constructed
// outcome.
alerts::DeliveryOutcome outcome_of(const notifier::DeliveryOutcome& outcome) {
  switch (outcome.kind) {
    case notifier::DeliveryOutcomeKind::Delivered: return {};
    case notifier::DeliveryOutcomeKind::Skipped: return {alerts::DeliveryOutcomeKind::Skipped, outcome.reason};
    case notifier::DeliveryOutcomeKind::Failed: return {alerts::DeliveryOutcomeKind::Failed, outcome.reason};
  }
  // Reached only for a kind outside the listed ones, which gets the same default as Delivered.
  return {};
}

// Every argument is taken by value, so the coroutine frame owns them for the whole delivery; the
// facade pointer keeps the facade alive even if the channel goes first.
asio::awaitable<std::expected<alerts::DeliveryOutcome, std::string>> send(Facade facade,
                                                                          notifier::PreparedNotificationDelivery target,
                                                                          std::string title, std::string body,
                                                                          async::CancellationToken token) {
  auto delivering = facade->deliver(std::move(target), std::move(title), std::move(body), std::move(token));
  auto delivered = co_await std::move(delivering);
  if (!delivered) co_return std::unexpected(notifier::describe(delivered.error()));
  co_return outcome_of(*delivered);
}

class NotifierChannel final : public alerts::PreparedDelivery {
 public:
  NotifierChannel(Facade facade, notifier::PreparedNotificationDelivery target)
      : facade_(std::move(facade)), target_(std::move(target)) {}

  asio::awaitable<std::expected<alerts::DeliveryOutcome, std::string>> deliver(
      std::string title, std::string body, async::CancellationToken token) const override {
    // target_ is a const member and is copied on each call, so one prepared channel can deliver
    // any number of times.
    return send(facade_, target_, std::move(title), std::move(body), std::move(token));
  }

 private:
  Facade facade_;
  notifier::PreparedNotificationDelivery target_;
};

// The alert engine's seam, answered by the notifier's facade: the channels, their secrets and
// the desktop relay of the data directory.
class NotifierDelivery final : public alerts::AlertDelivery {
 public:
  explicit NotifierDelivery(Facade facade) : facade_(std::move(facade)) {}

  std::expected<std::shared_ptr<const alerts::PreparedDelivery>, std::string> prepare(
      SQLite::Database& connection, const std::string& channel_id) const override {
    // A channel that cannot be prepared fails here, before any message is composed.
    auto target = facade_->prepare(connection, channel_id);
    if (!target) return std::unexpected(notifier::describe(target.error()));
    return std::make_shared<const NotifierChannel>(facade_, std::move(*target));
  }

 private:
  Facade facade_;
};

}  // namespace

std::shared_ptr<const alerts::AlertDelivery> alert_delivery(std::shared_ptr<adapters::DaemonAdapters> adapters) {
  return std::make_shared<const NotifierDelivery>(notifier::AlertDeliveryFacade::for_data_dir(adapters->app_data_dir()));
}

}  // namespace kestrelyn::runtime
