/*
 * Builds the notifier's error values and spells out their messages. Each named constructor fills
 * only the fields its kind uses, and describe picks the message shape by kind, so callers branch
 * on kind and show only describe's text.
 */
#include "core/notifier/error.hpp"

#include <fmt/format.h>

namespace kestrelyn::notifier {

using Kind = NotifierErrorKind;

// A disabled store carries no action, path or reason, and describe never reads them for this kind.
SecretStoreError SecretStoreError::disabled() { return {.kind = SecretStoreErrorKind::Disabled}; }

SecretStoreError SecretStoreError::io(std::string action, std::filesystem::path path, std::string reason) {
  return {SecretStoreErrorKind::Io, std::move(action), std::move(path), std::move(reason)};
}

SecretStoreError SecretStoreError::json(std::string action, std::filesystem::path path, std::string reason) {
  return {SecretStoreErrorKind::Json, std::move(action), std::move(path), std::move(reason)};
}

// Only Disabled has a fixed text. Io and Json share one format, so a read failure gives "failed to
// read notification secret store at" that path, followed by the reason.
std::string describe(const SecretStoreError& error) {
  if (error.kind == SecretStoreErrorKind::Disabled) {
    return "notification secret store is disabled by KESTRELYN_NOTIFICATION_SECRET_STORE=disabled";
  }
  return fmt::format("failed to {} notification secret store at {}: {}", error.action, error.path.string(),
                     error.reason);
}

NotifierError NotifierError::conflict(std::string message) { return {.kind = Kind::Conflict, .text = std::move(message)}; }

NotifierError NotifierError::channel_not_found(std::string message) {
  return {.kind = Kind::ChannelNotFound, .text = std::move(message)};
}

NotifierError NotifierError::invalid_input(std::string message) {
  return {.kind = Kind::InvalidInput, .text = std::move(message)};
}

NotifierError NotifierError::internal(std::string message) { return {.kind = Kind::Internal, .text = std::move(message)}; }

NotifierError NotifierError::database(std::string context, std::string reason) {
  return {.kind = Kind::Database, .text = std::move(context), .reason = std::move(reason)};
}

// Only this kind fills secret; text and reason stay empty.
NotifierError NotifierError::secret_store(SecretStoreError error) {
  return {.kind = Kind::SecretStore, .secret = std::move(error)};
}

NotifierError NotifierError::http(std::string message) { return {.kind = Kind::Http, .text = std::move(message)}; }

NotifierError NotifierError::invalid_url(std::string label, std::string reason) {
  return {.kind = Kind::InvalidUrl, .text = std::move(label), .reason = std::move(reason)};
}

NotifierError NotifierError::serialize(std::string reason) {
  return {.kind = Kind::Serialize, .reason = std::move(reason)};
}

std::string describe(const NotifierError& error) {
  switch (error.kind) {
    case Kind::Conflict:
    case Kind::ChannelNotFound:
    case Kind::InvalidInput:
    case Kind::Internal:
    case Kind::Http:
      return error.text;
    case Kind::Database: return fmt::format("{}: {}", error.text, error.reason);
    // If secret is empty, the message is empty rather than a dereference; the secret_store
    // constructor always fills it.
    case Kind::SecretStore: return error.secret ? describe(*error.secret) : std::string{};
    case Kind::InvalidUrl: return fmt::format("invalid {} notification URL: {}", error.text, error.reason);
    case Kind::Serialize: return fmt::format("failed to serialize notification payload: {}", error.reason);
  }
  // Reached only for a kind value outside the enumeration, since every listed kind returns above.
  return error.text;
}

}  // namespace kestrelyn::notifier
