/*
 * Implements the facade that prepares and sends alert notifications, plus the helpers that run a
 * delivery round and summarise it. prepare reads a channel through the facade's secret store;
 * deliver hands the prepared target to deliver_prepared with the desktop sink and settings and
 * maps the sink's outcome kinds onto DeliveryOutcome. deliver_to_channels awaits each channel in
 * turn, and delivered_channel_ids and delivery_warning read the results it returns.
 */
#include "core/notifier/alert_delivery.hpp"

#include <fmt/format.h>

namespace kestrelyn::notifier {

AlertDeliveryFacade::AlertDeliveryFacade(std::shared_ptr<const SecretStore> secret_store,
                                         std::shared_ptr<const SystemNotificationSink> system_sink,
                                         DeliverySettings settings)
    : secret_store_(std::move(secret_store)), system_sink_(std::move(system_sink)), settings_(std::move(settings)) {}

std::shared_ptr<const AlertDeliveryFacade> AlertDeliveryFacade::for_data_dir(const std::filesystem::path& app_data_dir) {
  // No settings are passed, so the constructor's default DeliverySettings{} applies; the secret
  // file path comes from FileSecretStore::path_in.
  return std::make_shared<const AlertDeliveryFacade>(
      std::make_shared<const FileSecretStore>(FileSecretStore::path_in(app_data_dir)),
      std::make_shared<const DaemonSystemNotificationSink>(app_data_dir));
}

std::expected<PreparedNotificationDelivery, NotifierError> AlertDeliveryFacade::prepare(
    SQLite::Database& connection, const std::string& channel_id) const {
  return prepare_delivery(connection, *secret_store_, channel_id);
}

boost::asio::awaitable<std::expected<DeliveryOutcome, NotifierError>> AlertDeliveryFacade::deliver(
    PreparedNotificationDelivery prepared, std::string title, std::string body, async::CancellationToken token) const {
  auto delivering = deliver_prepared(std::move(prepared), std::move(title), std::move(body), *system_sink_, settings_,
                                     std::move(token));
  auto delivered = co_await std::move(delivering);
  if (!delivered) co_return std::unexpected(std::move(delivered).error());
  // Delivered maps to a default outcome (Delivered, empty reason); Unavailable becomes Skipped and
  // Rejected becomes Failed, each keeping the sink's message as the reason.
  switch (delivered->kind) {
    case SystemOutcomeKind::Delivered: co_return DeliveryOutcome{};
    case SystemOutcomeKind::Unavailable: co_return DeliveryOutcome{DeliveryOutcomeKind::Skipped, delivered->message};
    case SystemOutcomeKind::Rejected: co_return DeliveryOutcome{DeliveryOutcomeKind::Failed, delivered->message};
  }
  // Reached only for a value outside the three enumerators, which is treated as Delivered.
  co_return DeliveryOutcome{};
}

boost::asio::awaitable<std::vector<ChannelDelivery>> deliver_to_channels(
    std::shared_ptr<const AlertDeliveryFacade> facade,
    std::vector<std::pair<std::string, PreparedNotificationDelivery>> prepared, std::string title, std::string body,
    async::CancellationToken token) {
  std::vector<ChannelDelivery> results;
  for (auto& [channel_id, target] : prepared) {
    // Checked before each channel, so a cancel during one delivery still records that channel's
    // result and stops before the next.
    if (token.is_cancelled()) break;
    // Title and body are copied for each channel because deliver takes them by value; each call
    // gets a child of the round's token.
    auto delivering = facade->deliver(std::move(target), title, body, token.child());
    auto delivered = co_await std::move(delivering);
    results.push_back({channel_id, std::move(delivered)});
  }
  co_return results;
}

std::vector<std::string> delivered_channel_ids(const std::vector<ChannelDelivery>& results) {
  std::vector<std::string> ids;
  for (const auto& delivery : results) {
    // Error results and Skipped or Failed outcomes are left out, and the input order is kept.
    if (delivery.result && delivery.result->kind == DeliveryOutcomeKind::Delivered) ids.push_back(delivery.channel_id);
  }
  return ids;
}

std::optional<std::string> delivery_warning(const ChannelDelivery& delivery, std::string_view prefix) {
  if (!delivery.result) {
    // An error result is described through describe, with the channel id.
    return fmt::format("{} delivery error channel={} error={}", prefix, delivery.channel_id,
                       describe(delivery.result.error()));
  }
  switch (delivery.result->kind) {
    case DeliveryOutcomeKind::Delivered: return std::nullopt;
    case DeliveryOutcomeKind::Skipped:
      return fmt::format("{} delivery skipped channel={} reason={}", prefix, delivery.channel_id, delivery.result->reason);
    case DeliveryOutcomeKind::Failed:
      return fmt::format("{} delivery failed channel={} reason={}", prefix, delivery.channel_id, delivery.result->reason);
  }
  // Reached only for a value outside the three enumerators; no line is produced.
  return std::nullopt;
}

}  // namespace kestrelyn::notifier
