/*
 * Keeps the external notification channels in the notification_channels table and their secrets in
 * the secret store, in step with each other. Listing and lookup read rows through read_row, which
 * checks each column's type. The built-in system channel is never stored and is only put at the
 * head of the list. Upsert and delete read the stored secret before a transaction, then change the
 * row, then the store, then commit. A failed step rolls back, and a failed commit also restores
 * the store.
 */
#include "core/notifier/repository.hpp"

#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid_io.hpp>
#include <fmt/format.h>
#include <SQLiteCpp/Exception.h>
#include <SQLiteCpp/Statement.h>
#include <sqlite3.h>

#include "base/text/unicode_space.hpp"
#include "core/notifier/channel_url.hpp"
#include "ipc-types/codec/codec.hpp"

namespace kestrelyn::notifier {

namespace {

// Newest channels first, by creation time.
constexpr const char* kListQuery =
    "SELECT id, name, kind, shoutrrr_url_redacted, enabled\n"
    "                 FROM notification_channels\n"
    "                 ORDER BY created_at DESC";

constexpr const char* kLookupQuery =
    "SELECT id, name, kind, shoutrrr_url_redacted, enabled\n"
    "             FROM notification_channels\n"
    "             WHERE id = ?1";

// An existing id keeps its row and its created_at; only the listed columns and updated_at change.
constexpr const char* kUpsertStatement =
    "INSERT INTO notification_channels (id, name, kind, shoutrrr_url_redacted, enabled, updated_at)\n"
    "             VALUES (?1, ?2, ?3, ?4, ?5, CURRENT_TIMESTAMP)\n"
    "             ON CONFLICT(id) DO UPDATE SET\n"
    "               name = excluded.name,\n"
    "               kind = excluded.kind,\n"
    "               shoutrrr_url_redacted = excluded.shoutrrr_url_redacted,\n"
    "               enabled = excluded.enabled,\n"
    "               updated_at = CURRENT_TIMESTAMP";

NotifierError db_error(const char* context, const std::exception& e) { return NotifierError::database(context, e.what()); }

NotifierError db_error(const char* context, std::string reason) {
  return NotifierError::database(context, std::move(reason));
}

const char* type_name(int type) {
  switch (type) {
    case SQLITE_INTEGER: return "Integer";
    case SQLITE_FLOAT: return "Real";
    case SQLITE_TEXT: return "Text";
    case SQLITE_BLOB: return "Blob";
    default: return "Null";
  }
}

// Only a TEXT value is accepted. A NULL or a number in the column is reported with its type, index
// and column name instead of being converted.
NotifierResult<std::string> text_column(SQLite::Statement& row, int index, const char* context) {
  auto column = row.getColumn(index);
  if (column.getType() != SQLITE_TEXT) {
    return std::unexpected(db_error(context, fmt::format("Invalid column type {} at index: {}, name: {}",
                                                         type_name(column.getType()), index, column.getName())));
  }
  return column.getString();
}

NotifierResult<ipc::NotificationChannelRecord> read_row(SQLite::Statement& row) {
  ipc::NotificationChannelRecord record;
  // Columns are checked in the order kind, id, name, URL, enabled, and the first failure is
  // returned.
  auto kind_text = text_column(row, 2, "Failed to read notification channel kind");
  if (!kind_text) return std::unexpected(std::move(kind_text).error());
  auto kind = kind_from_db(*kind_text);
  if (!kind) return std::unexpected(std::move(kind).error());
  record.kind = *kind;
  auto id = text_column(row, 0, "Failed to read notification channel id");
  if (!id) return std::unexpected(std::move(id).error());
  record.id = std::move(*id);
  auto name = text_column(row, 1, "Failed to read notification channel name");
  if (!name) return std::unexpected(std::move(name).error());
  record.name = std::move(*name);
  auto url = text_column(row, 3, "Failed to read notification channel URL");
  if (!url) return std::unexpected(std::move(url).error());
  record.redacted_url = std::move(*url);
  auto enabled = row.getColumn(4);
  if (enabled.getType() != SQLITE_INTEGER) {
    return std::unexpected(db_error("Failed to read notification channel enabled flag",
                                    fmt::format("Invalid column type {} at index: 4, name: enabled",
                                                type_name(enabled.getType()))));
  }
  // Any nonzero integer counts as enabled.
  record.enabled = enabled.getInt64() != 0;
  // Rows read from the table are never the built-in channel.
  record.is_builtin = false;
  return record;
}

bool holds_placeholder(const ipc::NotificationChannelRecord& channel) {
  // Upsert and delete take a redacted URL carrying the placeholder as the sign that the store
  // keeps a secret under the channel's id.
  return channel.redacted_url && channel.redacted_url->find(kSecretPlaceholder) != std::string::npos;
}

std::string new_channel_id() {
  boost::uuids::random_generator generate;
  return boost::uuids::to_string(generate());
}

// Leaves the transaction without committing; a failing rollback changes nothing the caller can
// act on, and SQLite rolls back on its own when the connection closes.
void roll_back(SQLite::Database& connection) {
  try {
    connection.exec("ROLLBACK");
  } catch (const SQLite::Exception&) {
  }
}

}  // namespace

ipc::NotificationChannelRecord builtin_system_channel() {
  return {kSystemChannelId, "System Notifications", ipc::ChannelKind::System, std::nullopt, true, true};
}

NotifierResult<ipc::ChannelKind> kind_from_db(const std::string& text) {
  // The column holds the kind as to_tree wrote it, so it is read back as a JSON string value. A
  // text that does not decode becomes a Serialize error.
  auto kind = ipc::from_tree<ipc::ChannelKind>(ipc::Json(text));
  if (!kind) return std::unexpected(NotifierError::serialize(kind.error()));
  return *kind;
}

NotifierResult<std::vector<ipc::NotificationChannelRecord>> NotificationRepository::list_channels(
    SQLite::Database& connection) {
  // The built-in channel is placed first, before any stored row.
  std::vector<ipc::NotificationChannelRecord> channels{builtin_system_channel()};
  std::optional<SQLite::Statement> query;
  try {
    query.emplace(connection, kListQuery);
  } catch (const std::exception& e) {
    return std::unexpected(db_error("Failed to prepare notification channels query", e));
  }
  while (true) {
    bool has_row = false;
    try {
      has_row = query->executeStep();
    } catch (const std::exception& e) {
      // While the list holds only the built-in channel, no row has been read yet, so the failure
      // lies in the query itself. After a row, it lies in reading the next one.
      return std::unexpected(db_error(channels.size() == 1 ? "Failed to query notification channels"
                                                           : "Failed to read notification channel row",
                                      e));
    }
    if (!has_row) break;
    auto record = read_row(*query);
    if (!record) return std::unexpected(std::move(record).error());
    channels.push_back(std::move(*record));
  }
  return channels;
}

NotifierResult<std::optional<ipc::NotificationChannelRecord>> load_external_channel(SQLite::Database& connection,
                                                                                   const std::string& id) {
  std::optional<SQLite::Statement> query;
  try {
    query.emplace(connection, kLookupQuery);
  } catch (const std::exception& e) {
    return std::unexpected(db_error("Failed to prepare notification channel lookup", e));
  }
  bool has_row = false;
  try {
    query->bind(1, id);
    has_row = query->executeStep();
  } catch (const std::exception& e) {
    return std::unexpected(db_error("Failed to query notification channel lookup", e));
  }
  // A missing row is not an error: the caller gets an empty optional and decides.
  if (!has_row) return std::optional<ipc::NotificationChannelRecord>{};
  auto record = read_row(*query);
  if (!record) return std::unexpected(std::move(record).error());
  return std::optional<ipc::NotificationChannelRecord>{std::move(*record)};
}

NotifierResult<void> sync_secret(const SecretStore& store, const std::string& id,
                                 const std::optional<std::string>& secret) {
  // A secret is stored when the caller passes one; otherwise any secret under the id is removed.
  auto synced = secret ? store.set(id, *secret) : store.remove(id);
  if (!synced) return std::unexpected(NotifierError::secret_store(std::move(synced).error()));
  return {};
}

NotifierError compensate_secret_after_db_failure(const SecretStore& store, const std::string& id,
                                                 const std::optional<std::string>& previous,
                                                 const std::string& context, const std::string& commit_error) {
  // previous is empty when no secret was kept before, so restoring means removing whatever the
  // failed change wrote. If restoring fails as well, the result is Internal and carries both
  // texts.
  auto restored = previous ? store.set(id, *previous) : store.remove(id);
  if (restored) return NotifierError::database(context, commit_error);
  return NotifierError::internal(fmt::format("{}: {}; failed to restore secret store state: {}", context,
                                             commit_error, describe(restored.error())));
}

NotifierResult<ipc::NotificationChannelRecord> NotificationRepository::upsert_external_channel(
    SQLite::Database& connection, const SecretStore& store, const std::optional<std::string>& id,
    const std::string& name, const std::string& url, bool enabled) {
  // The trimmed name is both what is checked and what is stored, so a name of only spaces is
  // rejected.
  const auto trimmed_name = std::string(base::text::trim_unicode_space(name));
  if (trimmed_name.empty()) return std::unexpected(NotifierError::invalid_input("Notification channel name is required"));
  if (id && *id == kSystemChannelId) {
    return std::unexpected(NotifierError::conflict("Cannot modify the built-in system notification channel"));
  }
  auto parsed = parse_channel_url(url);
  // The URL is validated before anything is read or written, so an invalid URL leaves the database
  // and the store untouched.
  if (!parsed) return std::unexpected(std::move(parsed).error());

  std::optional<ipc::NotificationChannelRecord> old;
  std::string channel_id;
  if (id) {
    auto loaded = load_external_channel(connection, *id);
    if (!loaded) return std::unexpected(std::move(loaded).error());
    // An id that names no row is an error rather than a create; only an absent id makes a new
    // channel.
    if (!*loaded) {
      return std::unexpected(NotifierError::channel_not_found(fmt::format("Notification channel {} was not found", *id)));
    }
    old = std::move(**loaded);
    channel_id = *id;
  } else {
    channel_id = new_channel_id();
  }

  auto kind_tree = ipc::to_tree(parsed->kind);
  // The kind column is text and is read back through kind_from_db, so a kind not written as a JSON
  // string cannot be stored.
  if (!kind_tree.is_string()) return std::unexpected(NotifierError::serialize("kind is not written as text"));
  const auto kind_text = kind_tree.get<std::string>();

  const bool old_holds_secret = old && holds_placeholder(*old);
  // The store is touched when the new URL carries a secret or the old row had one. For example,
  // replacing a URL that had a secret with one that has none removes the secret.
  const bool must_sync = parsed->secret.has_value() || old_holds_secret;
  std::optional<std::string> previous;
  if (old_holds_secret) {
    // The old secret is read before the transaction so that a failed commit can put it back.
    auto got = store.get(channel_id);
    if (!got) return std::unexpected(NotifierError::secret_store(std::move(got).error()));
    previous = std::move(*got);
  }

  try {
    connection.exec("BEGIN DEFERRED");
  } catch (const std::exception& e) {
    return std::unexpected(db_error("Failed to start notification channel transaction", e));
  }
  try {
    SQLite::Statement upsert(connection, kUpsertStatement);
    upsert.bind(1, channel_id);
    upsert.bind(2, trimmed_name);
    upsert.bind(3, kind_text);
    upsert.bind(4, parsed->redacted_url);
    upsert.bind(5, enabled ? 1 : 0);
    upsert.exec();
  } catch (const std::exception& e) {
    roll_back(connection);
    return std::unexpected(db_error("Failed to upsert notification channel", e));
  }
  // The store changes inside the open transaction and after the row, so a store failure can still
  // roll the row back.
  if (must_sync) {
    auto synced = sync_secret(store, channel_id, parsed->secret);
    if (!synced) {
      roll_back(connection);
      return std::unexpected(std::move(synced).error());
    }
  }
  try {
    connection.exec("COMMIT");
  } catch (const std::exception& e) {
    roll_back(connection);
    // By now the store has already changed, so besides the row rollback it is restored to
    // previous.
    if (must_sync) {
      return std::unexpected(compensate_secret_after_db_failure(store, channel_id, previous,
                                                                "Failed to commit notification channel change",
                                                                e.what()));
    }
    return std::unexpected(db_error("Failed to commit notification channel change", e));
  }

  // The row is read back after commit so the caller gets it as stored, with the trimmed name and
  // the redacted URL.
  auto stored = load_external_channel(connection, channel_id);
  if (!stored) return std::unexpected(std::move(stored).error());
  if (!*stored) {
    return std::unexpected(
        NotifierError::channel_not_found(fmt::format("Notification channel {} was not found after upsert", channel_id)));
  }
  return std::move(**stored);
}

NotifierResult<void> NotificationRepository::delete_channel(SQLite::Database& connection, const SecretStore& store,
                                                            const std::string& id) {
  if (id == kSystemChannelId) {
    return std::unexpected(NotifierError::conflict("Cannot delete the built-in system notification channel"));
  }
  // The channel is loaded first to tell a missing channel from a failure and to learn whether a
  // secret must go with it.
  auto loaded = load_external_channel(connection, id);
  if (!loaded) return std::unexpected(std::move(loaded).error());
  const auto not_found = fmt::format("Notification channel {} was not found", id);
  if (!*loaded) return std::unexpected(NotifierError::channel_not_found(not_found));

  const bool holds_secret = holds_placeholder(**loaded);
  std::optional<std::string> previous;
  if (holds_secret) {
    auto got = store.get(id);
    if (!got) return std::unexpected(NotifierError::secret_store(std::move(got).error()));
    previous = std::move(*got);
  }

  try {
    connection.exec("BEGIN DEFERRED");
  } catch (const std::exception& e) {
    return std::unexpected(db_error("Failed to start notification channel delete transaction", e));
  }
  int deleted = 0;
  try {
    SQLite::Statement removal(connection, "DELETE FROM notification_channels WHERE id = ?1");
    removal.bind(1, id);
    deleted = removal.exec();
  } catch (const std::exception& e) {
    roll_back(connection);
    return std::unexpected(db_error("Failed to delete notification channel", e));
  }
  // A row that vanished between the lookup and the delete gives the same not-found error as at the
  // start.
  if (deleted == 0) {
    roll_back(connection);
    return std::unexpected(NotifierError::channel_not_found(not_found));
  }
  // The secret is removed only after the row delete succeeded and before commit, so either failure
  // can still roll the row back.
  if (holds_secret) {
    auto removed = store.remove(id);
    if (!removed) {
      roll_back(connection);
      return std::unexpected(NotifierError::secret_store(std::move(removed).error()));
    }
  }
  try {
    connection.exec("COMMIT");
  } catch (const std::exception& e) {
    roll_back(connection);
    // A commit failure puts the removed secret back from previous.
    if (holds_secret) {
      return std::unexpected(compensate_secret_after_db_failure(store, id, previous,
                                                                "Failed to commit notification channel delete",
                                                                e.what()));
    }
    return std::unexpected(db_error("Failed to commit notification channel delete", e));
  }
  return {};
}

}  // namespace kestrelyn::notifier
