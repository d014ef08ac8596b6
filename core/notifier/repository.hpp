#pragma once
// The channel store: a channel's row (id, name, kind, URL with "{{secret_ref}}" where its secret
// was, enabled flag) in the table notification_channels, and its secret in the secret store under
// the channel id, never in the database. Writes join the halves in one transaction and put the
// secret file back when the commit fails.
//
// Every function runs on the database thread with the daemon's one connection.

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include <SQLiteCpp/Database.h>

#include "core/notifier/error.hpp"
#include "core/notifier/secret_store.hpp"
#include "ipc-types/alerts/notification_channel.hpp"

namespace kestrelyn::notifier {

inline constexpr const char* kSystemChannelId = "system-default";

// The desktop notification channel: never stored, first in every list, neither changed nor
// deleted.
ipc::NotificationChannelRecord builtin_system_channel();

template <class T>
using NotifierResult = std::expected<T, NotifierError>;

struct NotificationRepository {
  // The built-in channel, then the stored ones newest first.
  static NotifierResult<std::vector<ipc::NotificationChannelRecord>> list_channels(SQLite::Database& connection);

  // Creates a channel (no id) or replaces the one of `id`; gives the row as read back.
  static NotifierResult<ipc::NotificationChannelRecord> upsert_external_channel(
      SQLite::Database& connection, const SecretStore& store, const std::optional<std::string>& id,
      const std::string& name, const std::string& url, bool enabled);

  static NotifierResult<void> delete_channel(SQLite::Database& connection, const SecretStore& store,
                                             const std::string& id);
};

// The stored channel of `id`, or none; "system-default" has no row and gives none.
NotifierResult<std::optional<ipc::NotificationChannelRecord>> load_external_channel(SQLite::Database& connection,
                                                                                   const std::string& id);

NotifierResult<ipc::ChannelKind> kind_from_db(const std::string& text);

// With a secret, keeps it under `id`; without one, removes what is kept there.
NotifierResult<void> sync_secret(const SecretStore& store, const std::string& id,
                                 const std::optional<std::string>& secret);

// After a failed commit: puts the previous secret back (or removes the entry when there was
// none). Gives the Database error of the commit, or, when the restore fails too, an Internal
// error that names both failures.
NotifierError compensate_secret_after_db_failure(const SecretStore& store, const std::string& id,
                                                 const std::optional<std::string>& previous,
                                                 const std::string& context, const std::string& commit_error);

}  // namespace kestrelyn::notifier
