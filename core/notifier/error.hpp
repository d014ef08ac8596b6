#pragma once
// The failures of the notifier: of the secret file, and of every channel, URL and delivery
// operation. Procedures turn them into coded answers (dispatch.hpp); the alert engine only shows
// their text. No text made here carries a channel's secret or a URL that holds one.

#include <filesystem>
#include <optional>
#include <string>

namespace kestrelyn::notifier {

enum class SecretStoreErrorKind { Disabled, Io, Json };

struct SecretStoreError {
  SecretStoreErrorKind kind{SecretStoreErrorKind::Io};
  // "read", "parse", "create parent directory for", "set permissions on", "serialize", "open",
  // "write": what the store was doing when it failed.
  std::string action;
  std::filesystem::path path;
  // The operating system's or the JSON reader's text.
  std::string reason;

  static SecretStoreError disabled();
  static SecretStoreError io(std::string action, std::filesystem::path path, std::string reason);
  static SecretStoreError json(std::string action, std::filesystem::path path, std::string reason);

  friend bool operator==(const SecretStoreError&, const SecretStoreError&) = default;
};

// "notification secret store is disabled by KESTRELYN_NOTIFICATION_SECRET_STORE=disabled", or
// "failed to {action} notification secret store at {path}: {reason}".
std::string describe(const SecretStoreError& error);

enum class NotifierErrorKind {
  Conflict,
  ChannelNotFound,
  InvalidInput,
  Internal,
  Database,     // text: the context; reason: the database's error
  SecretStore,  // secret: the store's error
  Http,         // text: the transfer's failure, never the request URL
  InvalidUrl,   // text: the label; reason: the URL parser's error
  Serialize,    // reason: the JSON reader's or writer's error
};

struct NotifierError {
  NotifierErrorKind kind{NotifierErrorKind::Internal};
  std::string text;
  std::string reason;
  std::optional<SecretStoreError> secret;

  static NotifierError conflict(std::string message);
  static NotifierError channel_not_found(std::string message);
  static NotifierError invalid_input(std::string message);
  static NotifierError internal(std::string message);
  static NotifierError database(std::string context, std::string reason);
  static NotifierError secret_store(SecretStoreError error);
  static NotifierError http(std::string message);
  static NotifierError invalid_url(std::string label, std::string reason);
  static NotifierError serialize(std::string reason);

  friend bool operator==(const NotifierError&, const NotifierError&) = default;
};

// The only place these messages are spelled: the message cases as carried, "{context}: {reason}",
// the secret store's text, "invalid {label} notification URL: {reason}" and "failed to serialize
// notification payload: {reason}".
std::string describe(const NotifierError& error);

}  // namespace kestrelyn::notifier
