/*
 * Validates saved-host requests, writes and reads ssh_connections rows, and keeps each SSH host's
 * secret in the credential store. A create or update first runs HostWrite::build, which rejects
 * bad input before any database work and fixes the values a row gets. bind_row then fills one
 * statement's parameters, the write runs inside a SQLite::Transaction, and the row is read back
 * through load_host. Reads go through kSummaryColumns and row_to_summary, which take columns by
 * position, so the select list and the indexes there have to change together. Database exceptions
 * become Db errors, credential-store failures become Resolve errors, and a missing id becomes
 * NotFound.
 */
#include "core/host_crud/host_crud.hpp"

#include <SQLiteCpp/Exception.h>
#include <SQLiteCpp/Transaction.h>

#include "core/host_resolver/sqlite_row.hpp"
#include "core/runtime/runtime.hpp"
#include "base/text/base64.hpp"
#include "base/text/unicode_space.hpp"

namespace kestrelyn::host_crud {

namespace {

using host_resolver::HostResolveError;

// row_to_summary reads these columns by position, id at 0 through created_at at 12, so reordering
// or inserting a column here shifts every index it uses.
constexpr const char* kSummaryColumns =
    "SELECT id, label, icon, connection_type, address, port, username, auth_type, socket_path, "
    "runtime_preference, host_key_algorithm, host_key_fingerprint, created_at FROM ssh_connections";

// Shorthands that give each failure its kind; resolve_err keeps the resolver's display text,
// prefix included.
HostCrudError invalid(std::string text) { return {HostCrudErrorKind::InvalidInput, std::move(text)}; }
HostCrudError db_err(std::string text) { return {HostCrudErrorKind::Db, std::move(text)}; }
HostCrudError resolve_err(const HostResolveError& error) {
  return {HostCrudErrorKind::Resolve, host_resolver::describe(error)};
}

// Only the two strings "tcp" and "ssh" are stored; row_to_summary reads any value other than "tcp"
// back as SSH.
std::string_view connection_type_text(ipc::HostConnectionType type) {
  return type == ipc::HostConnectionType::Tcp ? "tcp" : "ssh";
}

// An absent value binds SQL NULL rather than an empty string, so the optional columns read back as
// having no value.
void bind_optional(SQLite::Statement& statement, int index, const std::optional<std::string>& value) {
  if (value) {
    statement.bind(index, *value);
  } else {
    statement.bind(index);
  }
}

// Parameters first_index .. first_index + 10: label through host_key_fingerprint.
void bind_row(SQLite::Statement& statement, int first_index, const HostWrite& write) {
  // With first_index 2, label lands on ?2 and host_key_fingerprint on ?12, which leaves ?1 free
  // for the id in both the INSERT and the UPDATE.
  int i = first_index;
  statement.bind(i++, write.label);
  statement.bind(i++, write.icon);
  statement.bind(i++, std::string(connection_type_text(write.connection_type)));
  statement.bind(i++, write.address);
  // A std::uint16_t always fits in an int, so every port from 0 to 65535 is stored as given.
  statement.bind(i++, static_cast<int>(write.port));
  statement.bind(i++, write.username);
  statement.bind(i++, write.auth_type);
  bind_optional(statement, i++, write.socket_path);
  statement.bind(i++, write.runtime_preference);
  bind_optional(statement, i++, write.host_key_algorithm);
  bind_optional(statement, i++, write.host_key_fingerprint);
}

// The secret is base64-encoded here, so the store only ever holds encoded text; the store replaces
// any earlier secret for the host.
std::expected<void, HostCrudError> store_secret(host_resolver::CredentialStore& store, std::string_view host_id,
                                                const std::string& secret) {
  auto stored = store.store_credential(host_id, base::text::base64_encode(secret));
  if (!stored) return std::unexpected(resolve_err(stored.error()));
  return {};
}

}  // namespace

std::expected<HostWrite, HostCrudError> HostWrite::build(
    std::string label, std::string icon, ipc::HostConnectionType connection_type, std::string address,
    std::uint16_t port, std::optional<std::string> username, std::optional<ipc::HostAuthType> auth_type,
    std::optional<std::string> credential, std::optional<std::string> socket_path,
    std::optional<std::string> runtime_preference, std::optional<std::string> host_key_algorithm,
    std::optional<std::string> host_key_fingerprint, CredentialRule credential_rule) {
  // The address is checked first and for both connection types, so a blank or whitespace-only
  // address fails even for TCP.
  if (base::text::is_blank(address)) return std::unexpected(invalid("address is required"));
  // An absent preference becomes "auto"; a given one must parse, but the text is kept exactly as
  // the caller sent it.
  std::string preference = "auto";
  if (runtime_preference) {
    if (!runtime::parse_runtime_preference(*runtime_preference)) {
      return std::unexpected(invalid("invalid runtimePreference '" + *runtime_preference + "'"));
    }
    preference = *runtime_preference;
  }

  // The aggregate follows HostWrite's field order, so adding or reordering a field means changing
  // this list too; username and auth_type start empty and are set below by type.
  HostWrite write{std::move(label),       std::move(icon),  connection_type, std::move(address),
                  port,                   {},               {},              std::move(socket_path),
                  std::move(preference),  std::move(host_key_algorithm),     std::move(host_key_fingerprint),
                  std::move(credential)};
  if (connection_type == ipc::HostConnectionType::Tcp) {
    // A TCP host has no login: whatever the request held is dropped.
    write.username.clear();
    // TCP rows always store an empty username and "password" so those columns are never missing;
    // row_to_summary does not read them back for TCP.
    write.auth_type = "password";
    return write;
  }

  // Checks run in this order, so a request missing both username and authType reports only the
  // username.
  if (!username || base::text::is_blank(*username)) return std::unexpected(invalid("username is required for SSH Hosts"));
  if (!auth_type) return std::unexpected(invalid("authType is required for SSH Hosts"));
  // Under Optional, as update uses it, an absent credential passes and the host keeps the one it
  // has.
  if (credential_rule == CredentialRule::Required && (!write.credential || write.credential->empty())) {
    return std::unexpected(invalid("credential is required for SSH Hosts"));
  }
  write.username = std::move(*username);
  // Any auth type other than Key is stored as "password".
  write.auth_type = *auth_type == ipc::HostAuthType::Key ? "key" : "password";
  return write;
}

// The row's first failing column ends the read, and its text is returned; callers wrap it as a Db
// error.
std::expected<ipc::HostSummary, std::string> row_to_summary(SQLite::Statement& row) {
  using host_resolver::integer_column;
  using host_resolver::optional_text_column;
  using host_resolver::text_column;
  ipc::HostSummary summary;
  // The connection type is read first because it decides whether username and auth_type are read
  // at all.
  auto type = text_column(row, 3);
  if (!type) return std::unexpected(type.error());
  summary.connection_type = *type == "tcp" ? ipc::HostConnectionType::Tcp : ipc::HostConnectionType::Ssh;
  if (summary.connection_type == ipc::HostConnectionType::Ssh) {
    auto auth = text_column(row, 7);
    if (!auth) return std::unexpected(auth.error());
    // Any stored auth_type other than "key" reads back as Password.
    summary.auth_type = *auth == "key" ? ipc::HostAuthType::Key : ipc::HostAuthType::Password;
    auto username = text_column(row, 6);
    if (!username) return std::unexpected(username.error());
    summary.username = std::move(*username);
  }
  // texts[i] is filled from column text_indexes[i]: id 0, label 1, icon 2, address 4. The two
  // arrays must stay the same length and order as the loop bound.
  std::string* texts[] = {&summary.id, &summary.label, &summary.icon, &summary.address};
  int text_indexes[] = {0, 1, 2, 4};
  for (int i = 0; i < 4; ++i) {
    auto value = text_column(row, text_indexes[i]);
    if (!value) return std::unexpected(value.error());
    *texts[i] = std::move(*value);
  }
  auto port = integer_column(row, 5);
  if (!port) return std::unexpected(port.error());
  summary.port = static_cast<std::uint16_t>(*port);
  std::optional<std::string>* optionals[] = {&summary.socket_path, &summary.host_key_algorithm,
                                             &summary.host_key_fingerprint, &summary.created_at};
  // These columns may hold no value, and their summary fields then stay empty: socket_path 8,
  // algorithm 10, fingerprint 11, created_at 12.
  int optional_indexes[] = {8, 10, 11, 12};
  for (int i = 0; i < 4; ++i) {
    auto value = optional_text_column(row, optional_indexes[i]);
    if (!value) return std::unexpected(value.error());
    *optionals[i] = std::move(*value);
  }
  auto preference = optional_text_column(row, 9);
  if (!preference) return std::unexpected(preference.error());
  // A row with no runtime_preference reads as "auto", the same default that build gives.
  summary.runtime_preference = preference->value_or("auto");
  return summary;
}

std::expected<std::vector<ipc::HostSummary>, HostCrudError> list_hosts(SQLite::Database& connection) {
  try {
    // Ties on created_at are broken by id, so rows made in the same instant still list in a stable
    // order.
    SQLite::Statement query(connection, std::string(kSummaryColumns) + " ORDER BY created_at, id");
    std::vector<ipc::HostSummary> hosts;
    while (query.executeStep()) {
      auto summary = row_to_summary(query);
      // One row that cannot be read fails the whole listing; no partial list is returned.
      if (!summary) return std::unexpected(db_err(summary.error()));
      hosts.push_back(std::move(*summary));
    }
    return hosts;
  } catch (const SQLite::Exception& error) {
    // Failures while preparing or stepping the query arrive as exceptions and carry the library's
    // own text.
    return std::unexpected(db_err(error.what()));
  }
}

std::expected<ipc::HostSummary, HostCrudError> load_host(SQLite::Database& connection, std::string_view host_id) {
  try {
    SQLite::Statement query(connection, std::string(kSummaryColumns) + " WHERE id = ?1");
    query.bind(1, std::string(host_id));
    // No matching row gives NotFound holding the bare id, which describe turns into "host <id> not
    // found".
    if (!query.executeStep()) return std::unexpected(HostCrudError{HostCrudErrorKind::NotFound, std::string(host_id)});
    auto summary = row_to_summary(query);
    if (!summary) return std::unexpected(db_err(summary.error()));
    return std::move(*summary);
  } catch (const SQLite::Exception& error) {
    return std::unexpected(db_err(error.what()));
  }
}

std::expected<ipc::HostSummary, HostCrudError> create_host(SQLite::Database& connection,
                                                           host_resolver::CredentialStore& store,
                                                           const ipc::CreateHostParams& params) {
  auto write = HostWrite::build(params.label, params.icon, params.connection_type, params.address, params.port,
                                params.username, params.auth_type, params.credential, params.socket_path,
                                params.runtime_preference, params.host_key_algorithm, params.host_key_fingerprint,
                                CredentialRule::Required);
  // Validation failures return before the transaction opens, so nothing is written.
  if (!write) return std::unexpected(write.error());
  // The new id keys both the row and its credential.
  auto id = host_resolver::new_uuid_v4();
  try {
    // Until commit, any early return or exception makes the transaction's destructor roll back, so
    // a failed credential store also undoes the insert.
    SQLite::Transaction transaction(connection);
    SQLite::Statement insert(connection,
                             "INSERT INTO ssh_connections (id, label, icon, connection_type, address, port, username, "
                             "auth_type, socket_path, runtime_preference, host_key_algorithm, host_key_fingerprint) "
                             "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12)");
    insert.bind(1, id);
    bind_row(insert, 2, *write);
    insert.exec();
    // A credential given for a TCP host is ignored.
    if (write->connection_type == ipc::HostConnectionType::Ssh && write->credential) {
      auto stored = store_secret(store, id, *write->credential);
      if (!stored) return std::unexpected(stored.error());
    }
    transaction.commit();
  } catch (const SQLite::Exception& error) {
    return std::unexpected(db_err(error.what()));
  }
  // The row is read back after commit so the summary carries columns the insert leaves to the
  // table, such as created_at; a failure here is reported even though the row is saved.
  return load_host(connection, id);
}

std::expected<ipc::HostSummary, HostCrudError> update_host(SQLite::Database& connection,
                                                           host_resolver::CredentialStore& store,
                                                           const ipc::UpdateHostParams& params) {
  auto write = HostWrite::build(params.label, params.icon, params.connection_type, params.address, params.port,
                                params.username, params.auth_type, params.credential, params.socket_path,
                                params.runtime_preference, params.host_key_algorithm, params.host_key_fingerprint,
                                CredentialRule::Optional);
  if (!write) return std::unexpected(write.error());
  try {
    SQLite::Transaction transaction(connection);
    SQLite::Statement update(connection,
                             "UPDATE ssh_connections SET label = ?2, icon = ?3, connection_type = ?4, address = ?5, "
                             "port = ?6, username = ?7, auth_type = ?8, socket_path = ?9, runtime_preference = ?10, "
                             "host_key_algorithm = ?11, host_key_fingerprint = ?12, updated_at = CURRENT_TIMESTAMP "
                             "WHERE id = ?1");
    // The id binds ?1, and bind_row fills ?2 through ?12 in the same order as the SET list.
    update.bind(1, params.id);
    bind_row(update, 2, *write);
    // exec returns the number of rows changed; zero means no host has this id, and the return
    // comes before any credential is touched.
    if (update.exec() == 0) return std::unexpected(HostCrudError{HostCrudErrorKind::NotFound, params.id});
    // A host switched to TCP loses any saved secret, even when the request carried a credential.
    if (write->connection_type == ipc::HostConnectionType::Tcp) {
      auto deleted = store.delete_credential(params.id);
      if (!deleted) return std::unexpected(resolve_err(deleted.error()));
    } else if (write->credential) {
      // Without a credential an SSH host keeps the one it has.
      auto stored = store_secret(store, params.id, *write->credential);
      if (!stored) return std::unexpected(stored.error());
    }
    transaction.commit();
  } catch (const SQLite::Exception& error) {
    return std::unexpected(db_err(error.what()));
  }
  // As in create_host, the summary is reread after commit, so updated values come from the table.
  return load_host(connection, params.id);
}

std::expected<void, HostCrudError> delete_host(SQLite::Database& connection, host_resolver::CredentialStore& store,
                                               std::string_view host_id) {
  try {
    SQLite::Transaction transaction(connection);
    // The credential goes first, inside the same transaction; when the store writes through this
    // connection, a missing host rolls that delete back along with everything else.
    auto deleted = store.delete_credential(host_id);
    if (!deleted) return std::unexpected(resolve_err(deleted.error()));
    SQLite::Statement remove(connection, "DELETE FROM ssh_connections WHERE id = ?1");
    remove.bind(1, std::string(host_id));
    // Zero deleted rows means the id matched nothing, and the uncommitted transaction is rolled
    // back.
    if (remove.exec() == 0) return std::unexpected(HostCrudError{HostCrudErrorKind::NotFound, std::string(host_id)});
    transaction.commit();
  } catch (const SQLite::Exception& error) {
    return std::unexpected(db_err(error.what()));
  }
  return {};
}

}  // namespace kestrelyn::host_crud
