/*
 * Resolves a channel id to a delivery target and sends one message to it. prepare_delivery works
 * on the open database connection and secret store, and deliver_prepared takes its result,
 * choosing the desktop sink or the external HTTP path by the alternative the variant holds.
 */
#include "core/notifier/dispatcher.hpp"

#include <fmt/format.h>

#include "core/notifier/channel_url.hpp"
#include "core/notifier/repository.hpp"

namespace kestrelyn::notifier {

std::expected<PreparedNotificationDelivery, NotifierError> prepare_delivery(SQLite::Database& connection,
                                                                           const SecretStore& store,
                                                                           const std::string& channel_id) {
  // Checked before the table, so a stored row with this id would never be returned.
  if (channel_id == kSystemChannelId) return SystemTarget{};
  // All channels are listed and scanned in order for an exact id match.
  auto channels = NotificationRepository::list_channels(connection);
  if (!channels) return std::unexpected(std::move(channels).error());
  for (auto& channel : *channels) {
    if (channel.id != channel_id) continue;
    std::optional<std::string> secret;
    // The store is read only when the placeholder appears; a failed read stops preparation with a
    // SecretStore error instead of going on without the secret.
    if (channel.redacted_url && channel.redacted_url->find(kSecretPlaceholder) != std::string::npos) {
      auto got = store.get(channel_id);
      if (!got) return std::unexpected(NotifierError::secret_store(std::move(got).error()));
      secret = std::move(*got);
    }
    return ExternalTarget{std::move(channel), std::move(secret)};
  }
  return std::unexpected(NotifierError::channel_not_found(fmt::format("Notification channel {} was not found", channel_id)));
}

boost::asio::awaitable<std::expected<SystemNotificationOutcome, NotifierError>> deliver_prepared(
    PreparedNotificationDelivery prepared, std::string title, std::string body, const SystemNotificationSink& sink,
    DeliverySettings settings, async::CancellationToken token) {
  if (std::holds_alternative<SystemTarget>(prepared)) {
    auto outcome = co_await sink.send(std::move(title), std::move(body), std::move(token));
    co_return outcome;
  }
  auto& external = std::get<ExternalTarget>(prepared);
  auto sending = dispatch_external_message(std::move(external.channel), std::move(external.secret), std::move(title),
                                           std::move(body), std::move(settings), std::move(token));
  auto sent = co_await std::move(sending);
  if (!sent) co_return std::unexpected(std::move(sent).error());
  // The external send's own success value is dropped; success always maps to Delivered.
  co_return SystemNotificationOutcome::delivered();
}

}  // namespace kestrelyn::notifier
