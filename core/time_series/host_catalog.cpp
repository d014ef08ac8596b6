/*
 * Builds the sampler's host list: the local target from the app data settings, then the saved
 * connections read from ssh_connections. All rows are read into CatalogRow values before any is
 * turned into a target, so the catalog query has finished before credentials are loaded. A TCP row
 * becomes a TcpTarget address; any other row needs a valid port, a stored credential and a
 * parsable runtime preference to become a RemoteTarget.
 */
#include "core/time_series/host_catalog.hpp"

#include <SQLiteCpp/Exception.h>
#include <SQLiteCpp/Statement.h>
#include <fmt/format.h>

#include "core/host_resolver/sqlite_row.hpp"

namespace kestrelyn::time_series {

namespace {

using host_resolver::HostResolveError;
using host_resolver::HostResolutionTarget;

// The column order here is the index order read_row relies on: 0–3 text, 4 port, 5 auth_type, 6–9
// nullable text, 10 connection_type.
constexpr const char* kCatalogSql =
    "SELECT id, label, username, address, port, auth_type, socket_path, runtime_preference, host_key_algorithm, "
    "host_key_fingerprint, connection_type FROM ssh_connections ORDER BY label, id";

struct CatalogRow {
  std::string id;
  std::string label;
  std::string username;
  std::string address;
  std::int64_t port{};
  std::string auth_type;
  std::optional<std::string> socket_path;
  std::optional<std::string> runtime_preference;
  std::optional<std::string> host_key_algorithm;
  std::optional<std::string> host_key_fingerprint;
  std::string connection_type;
};

// Copies one result row, stopping at the first column whose value does not read and returning that
// column's message.
std::expected<CatalogRow, std::string> read_row(SQLite::Statement& query) {
  using host_resolver::integer_column;
  using host_resolver::optional_text_column;
  using host_resolver::text_column;
  CatalogRow row;
  std::string* texts[] = {&row.id, &row.label, &row.username, &row.address};
  for (int i = 0; i < 4; ++i) {
    auto value = text_column(query, i);
    if (!value) return std::unexpected(value.error());
    *texts[i] = std::move(*value);
  }
  auto port = integer_column(query, 4);
  if (!port) return std::unexpected(port.error());
  row.port = *port;
  auto auth_type = text_column(query, 5);
  if (!auth_type) return std::unexpected(auth_type.error());
  row.auth_type = std::move(*auth_type);
  std::optional<std::string>* optionals[] = {&row.socket_path, &row.runtime_preference, &row.host_key_algorithm,
                                             &row.host_key_fingerprint};
  for (int i = 0; i < 4; ++i) {
    auto value = optional_text_column(query, 6 + i);
    if (!value) return std::unexpected(value.error());
    *optionals[i] = std::move(*value);
  }
  auto type = text_column(query, 10);
  if (!type) return std::unexpected(type.error());
  row.connection_type = std::move(*type);
  return row;
}

}  // namespace

std::expected<std::vector<HostResolutionTarget>, HostResolveError> load_sample_targets_with_credentials(
    const std::filesystem::path& app_data_dir, SQLite::Database& connection, host_resolver::CredentialStore& store) {
  // The local target always comes first, ahead of the label-sorted saved hosts.
  std::vector<HostResolutionTarget> targets;
  auto settings = host_resolver::read_local_settings(app_data_dir);
  if (!settings) return std::unexpected(settings.error());
  targets.push_back(HostResolutionTarget{host_resolver::LocalTarget{
      std::string(host_resolver::kLocalHostId), "Localhost", std::move(*settings)}});

  std::vector<CatalogRow> rows;
  std::optional<SQLite::Statement> query;
  try {
    query.emplace(connection, kCatalogSql);
  } catch (const SQLite::Exception& error) {
    // Preparing and stepping failures map to db_failure, while a column that does not read maps to
    // db.
    return std::unexpected(HostResolveError::db_failure(fmt::format("prepare sample host catalog: {}", error.what())));
  }
  try {
    while (query->executeStep()) {
      auto row = read_row(*query);
      if (!row) return std::unexpected(HostResolveError::db(fmt::format("query sample host catalog: {}", row.error())));
      rows.push_back(std::move(*row));
    }
  } catch (const SQLite::Exception& error) {
    return std::unexpected(HostResolveError::db_failure(fmt::format("query sample host catalog: {}", error.what())));
  }

  for (auto& row : rows) {
    // Any connection_type other than "tcp" is treated as a remote SSH host.
    if (row.connection_type == "tcp") {
      // As host resolution reads a TCP host's port: its low 16 bits.
      auto port = static_cast<std::uint16_t>(row.port);
      // There is no range check for TCP: port 70000 wraps to 4464, and the address becomes
      // "{address}:4464".
      targets.push_back(HostResolutionTarget{
          host_resolver::TcpTarget{row.id, row.label, fmt::format("{}:{}", row.address, port)}});
      continue;
    }
    // Unlike a TCP row, an SSH row's port must fit 0–65535 or the whole list fails, so port 70000
    // fails here rather than wrapping.
    if (row.port < 0 || row.port > 65535) {
      return std::unexpected(
          HostResolveError::db(fmt::format("query sample host catalog: port {} is out of range for u16", row.port)));
    }
    auto port = static_cast<std::uint16_t>(row.port);
    auto credential = store.load_credential(row.id);
    // A store error fails the list; a host with no stored credential is skipped at the next line.
    if (!credential) return std::unexpected(credential.error());
    if (!*credential) continue;
    std::optional<std::string_view> stored_preference;
    // A NULL column is passed to the parser as an absent value.
    if (row.runtime_preference) stored_preference = *row.runtime_preference;
    auto preference = host_resolver::parse_remote_runtime_preference(stored_preference);
    if (!preference) return std::unexpected(preference.error());
    // Fields are moved out of the row, which is not used again.
    targets.push_back(HostResolutionTarget{host_resolver::RemoteTarget{
        row.id, row.label, std::move(row.username), std::move(row.address), port, std::move(row.auth_type),
        std::move(**credential), std::move(row.socket_path), *preference, std::move(row.host_key_algorithm),
        std::move(row.host_key_fingerprint)}});
  }
  return targets;
}

std::expected<std::vector<HostResolutionTarget>, HostResolveError> load_sample_targets(
    const std::filesystem::path& app_data_dir, SQLite::Database& connection) {
  // The credential store reads over the same connection as the catalog query.
  host_resolver::SqliteCredentialStore store(connection);
  return load_sample_targets_with_credentials(app_data_dir, connection, store);
}

}  // namespace kestrelyn::time_series
