/*
 * Turns a host id into a HostResolutionTarget without connecting anywhere: the local id is
 * answered from the settings under the app data directory, every other id from its ssh_connections
 * row. A row whose connection_type is "tcp" becomes a TcpTarget with its label and "address:port".
 * Any other row is read a second time for the SSH columns and joined with the credential the given
 * CredentialStore holds, which stays base64 until decode_remote_auth turns it into a secret. Row
 * readers report through RowFault, so callers can tell a failing database (db_failure) from a row
 * with unusable values (db).
 */
#include "core/host_resolver/target.hpp"

#include <SQLiteCpp/Exception.h>
#include <SQLiteCpp/Statement.h>
#include <fmt/format.h>

#include "core/host_resolver/sqlite_row.hpp"
#include "base/text/base64.hpp"
#include "base/text/utf8.hpp"

namespace kestrelyn::host_resolver {

namespace {

// Every empty lookup comes here: no connection row, no remote row, or a store with no credential.
// All three give the same text, so the message alone does not say which one happened.
HostResolveError missing(std::string_view host_id) {
  return HostResolveError::db(fmt::format("remote host {} not found or missing credentials", host_id));
}

// Why a row could not be read: the database failed, or the row holds what we cannot use.
struct RowFault {
  std::string text;
  // True only for a SQLite exception caught around a query; column-read errors go through
  // data_fault and leave it false.
  bool database_failure{false};
};

RowFault data_fault(std::string text) { return {std::move(text), false}; }

// Keeps the two kinds apart: a thrown database error maps to db_failure and a bad column value to
// the plain db error, each with the caller's text.
HostResolveError db_error(std::string text, const RowFault& fault) {
  return fault.database_failure ? HostResolveError::db_failure(std::move(text)) : HostResolveError::db(std::move(text));
}

// Only the columns needed to pick a target kind and to build a TCP target; port is kept as the
// 64-bit value read.
struct ConnectionRow {
  std::string connection_type;
  std::string address;
  std::int64_t port{};
};

// Nothing when there is no row; the error's text otherwise.
std::expected<std::optional<ConnectionRow>, RowFault> read_connection_row(SQLite::Database& connection,
                                                                             std::string_view host_id) {
  // Any SQLite::Exception raised inside this block is caught below and becomes a database failure,
  // so nothing thrown reaches the caller.
  try {
    SQLite::Statement query(connection,
                            "SELECT connection_type, address, port FROM ssh_connections WHERE id = ?1 LIMIT 1");
    query.bind(1, std::string(host_id));
    // A missing row is not an error here: it comes back as an empty optional, and the caller
    // decides that it means not found.
    if (!query.executeStep()) return std::nullopt;
    // Columns are read in select order, and the first one that text_column or integer_column
    // rejects ends the read with a data fault carrying that helper's message.
    auto type = text_column(query, 0);
    if (!type) return std::unexpected(data_fault(type.error()));
    auto address = text_column(query, 1);
    if (!address) return std::unexpected(data_fault(address.error()));
    auto port = integer_column(query, 2);
    if (!port) return std::unexpected(data_fault(port.error()));
    return ConnectionRow{std::move(*type), std::move(*address), *port};
  } catch (const SQLite::Exception& error) {
    return std::unexpected(RowFault{error.what(), true});
  }
}

// The SSH columns of one row; the four optional fields come from optional_text_column and keep its
// empty state.
struct RemoteRow {
  std::string username;
  std::string address;
  std::uint16_t port{};
  std::string auth_type;
  std::optional<std::string> socket_path;
  std::optional<std::string> runtime_preference;
  std::optional<std::string> host_key_algorithm;
  std::optional<std::string> host_key_fingerprint;
};

std::expected<std::optional<RemoteRow>, RowFault> read_remote_row(SQLite::Database& connection,
                                                                     std::string_view host_id) {
  try {
    SQLite::Statement query(connection,
                            "SELECT username, address, port, auth_type, socket_path, runtime_preference, "
                            "host_key_algorithm, host_key_fingerprint FROM ssh_connections WHERE id = ?1 LIMIT 1");
    query.bind(1, std::string(host_id));
    if (!query.executeStep()) return std::nullopt;
    RemoteRow row;
    auto username = text_column(query, 0);
    if (!username) return std::unexpected(data_fault(username.error()));
    row.username = std::move(*username);
    auto address = text_column(query, 1);
    if (!address) return std::unexpected(data_fault(address.error()));
    row.address = std::move(*address);
    auto port = integer_column(query, 2);
    if (!port) return std::unexpected(data_fault(port.error()));
    // The range is checked before the narrowing cast, because 70000 would otherwise wrap to 4464;
    // such a port is reported as a data fault instead.
    if (*port < 0 || *port > 65535) {
      return std::unexpected(data_fault(fmt::format("port {} is out of range for u16", *port)));
    }
    row.port = static_cast<std::uint16_t>(*port);
    auto auth_type = text_column(query, 3);
    if (!auth_type) return std::unexpected(data_fault(auth_type.error()));
    row.auth_type = std::move(*auth_type);
    // The pointers follow select columns 4 to 7 in order, so the loop fills socket_path from
    // column 4 through host_key_fingerprint from column 7. Reordering either list would store
    // values in the wrong fields.
    std::optional<std::string>* optional_fields[] = {&row.socket_path, &row.runtime_preference,
                                                     &row.host_key_algorithm, &row.host_key_fingerprint};
    for (int i = 0; i < 4; ++i) {
      auto value = optional_text_column(query, 4 + i);
      if (!value) return std::unexpected(data_fault(value.error()));
      *optional_fields[i] = std::move(*value);
    }
    return row;
  } catch (const SQLite::Exception& error) {
    return std::unexpected(RowFault{error.what(), true});
  }
}

}  // namespace

// Every alternative has an id member, so one generic lambda serves all three; the reference points
// into value and lives as long as this target.
const std::string& HostResolutionTarget::id() const {
  return std::visit([](const auto& target) -> const std::string& { return target.id; }, value);
}

// The id is always kLocalHostId and the label "Localhost"; resolved_socket stays empty, so the
// socket is looked up later.
HostResolutionTarget local_host_target(PersistedLocalSettings settings) {
  return HostResolutionTarget{LocalTarget{std::string(kLocalHostId), "Localhost", std::move(settings)}};
}

std::expected<HostResolutionTarget, HostResolveError> load_host_target_with_credentials(
    const std::filesystem::path& app_data_dir, SQLite::Database& connection, std::string_view host_id,
    CredentialStore& store) {
  // The local host is described by persist.json; the database is not touched for it.
  if (host_id == kLocalHostId) {
    auto settings = read_local_settings(app_data_dir);
    if (!settings) return std::unexpected(settings.error());
    return local_host_target(std::move(*settings));
  }

  // This first read only decides the kind of host. A database failure and a bad column both become
  // errors naming the host, and db_error picks the error kind from the fault.
  auto row = read_connection_row(connection, host_id);
  if (!row) {
    return std::unexpected(db_error(fmt::format("load host connection {}: {}", host_id, row.error().text), row.error()));
  }
  if (!*row) return std::unexpected(missing(host_id));

  // The comparison is exact, so "TCP" or "tcp " falls through to the SSH path.
  if ((*row)->connection_type == "tcp") {
    auto label = load_host_label(connection, host_id);
    if (!label) return std::unexpected(label.error());
    auto port = static_cast<std::uint16_t>((*row)->port);
    return HostResolutionTarget{
        TcpTarget{std::string(host_id), std::move(*label), fmt::format("{}:{}", (*row)->address, port)}};
  }

  // Every other connection type, "ssh" or not, is an SSH host.
  auto label = load_host_label(connection, host_id);
  if (!label) return std::unexpected(label.error());
  // The same row is read again, this time for its SSH columns; if it is gone by now, the result is
  // the same not-found error as above.
  auto remote = read_remote_row(connection, host_id);
  if (!remote) {
    return std::unexpected(db_error(fmt::format("load remote host {}: {}", host_id, remote.error().text), remote.error()));
  }
  if (!*remote) return std::unexpected(missing(host_id));

  // The store is asked only after both reads succeed. Its errors are passed on unchanged, and an
  // empty answer counts as not found.
  auto credential = store.load_credential(host_id);
  if (!credential) return std::unexpected(credential.error());
  if (!*credential) return std::unexpected(missing(host_id));

  auto& fields = **remote;
  std::optional<std::string_view> stored_preference;
  // A NULL runtime_preference stays an empty optional, which parse_remote_runtime_preference maps
  // to Auto.
  if (fields.runtime_preference) stored_preference = *fields.runtime_preference;
  auto preference = parse_remote_runtime_preference(stored_preference);
  if (!preference) return std::unexpected(preference.error());

  // Fields are moved out of the remote row, which is not used afterwards; the credential goes in
  // still base64-encoded.
  return HostResolutionTarget{RemoteTarget{std::string(host_id), std::move(*label), std::move(fields.username),
                                           std::move(fields.address), fields.port, std::move(fields.auth_type),
                                           std::move(**credential), std::move(fields.socket_path), *preference,
                                           std::move(fields.host_key_algorithm),
                                           std::move(fields.host_key_fingerprint)}};
}

std::expected<HostResolutionTarget, HostResolveError> load_host_target(
    const std::filesystem::path& app_data_dir, SQLite::Database& connection, std::string_view host_id) {
  // The store reads over the same connection and lives only for this call.
  SqliteCredentialStore store(connection);
  return load_host_target_with_credentials(app_data_dir, connection, host_id, store);
}

std::expected<std::string, HostResolveError> load_host_label(SQLite::Database& connection,
                                                            std::string_view host_id) {
  try {
    SQLite::Statement query(connection, "SELECT label FROM ssh_connections WHERE id = ?1 LIMIT 1");
    query.bind(1, std::string(host_id));
    // A missing row and a NULL label both fall back to the id. Only a bad column or a database
    // exception makes this an error.
    if (!query.executeStep()) return std::string(host_id);
    auto label = optional_text_column(query, 0);
    if (!label) {
      return std::unexpected(HostResolveError::db(fmt::format("load host label {}: {}", host_id, label.error())));
    }
    if (!*label) return std::string(host_id);
    return std::move(**label);
  } catch (const SQLite::Exception& error) {
    return std::unexpected(HostResolveError::db_failure(fmt::format("load host label {}: {}", host_id, error.what())));
  }
}

std::expected<runtime::RuntimePreference, HostResolveError> parse_remote_runtime_preference(
    std::optional<std::string_view> value) {
  // An absent value selects Auto. A present value that runtime::parse_runtime_preference rejects
  // is a db error that quotes it.
  if (!value) return runtime::RuntimePreference::Auto;
  auto parsed = runtime::parse_runtime_preference(*value);
  if (!parsed) {
    return std::unexpected(HostResolveError::db(fmt::format("invalid remote runtime_preference '{}'", *value)));
  }
  return *parsed;
}

std::expected<RemoteAuth, HostResolveError> decode_remote_auth(const RemoteTarget& target) {
  // The credential passes two checks before the auth type is looked at: valid base64 first, then
  // valid UTF-8. A bad credential is therefore reported even when the auth type is also invalid.
  auto decoded = base::text::base64_decode(target.credential);
  if (!decoded) return std::unexpected(HostResolveError::other("decode host credential: " + decoded.error()));
  if (auto bad = base::text::utf8_error(*decoded)) {
    return std::unexpected(HostResolveError::other("decode host credential utf8: " + *bad));
  }
  // Only the exact strings "key" and "password" are accepted; any other auth type is a db error,
  // since it comes from the stored row.
  if (target.auth_type == "key") return RemoteAuth{RemoteAuthKind::Key, std::move(*decoded)};
  if (target.auth_type == "password") return RemoteAuth{RemoteAuthKind::Password, std::move(*decoded)};
  return std::unexpected(HostResolveError::db(fmt::format("invalid ssh auth_type '{}'", target.auth_type)));
}

}  // namespace kestrelyn::host_resolver
