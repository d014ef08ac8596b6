/*
 * Stores each host's encoded secret as rows of ssh_credentials keyed by connection_id, with a
 * fresh UUID as each row's own id. Every failure is wrapped in a HostResolveError whose text names
 * the operation and the host id. store_credential deletes and then inserts, and it opens no
 * transaction of its own, so whether those two steps are undone together depends on the caller's
 * transaction.
 */
#include "core/host_resolver/credential_store.hpp"

#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid_io.hpp>
#include <SQLiteCpp/Exception.h>
#include <SQLiteCpp/Statement.h>
#include <fmt/format.h>

#include "core/host_resolver/sqlite_row.hpp"

namespace kestrelyn::host_resolver {

std::string new_uuid_v4() {
  // A new random generator is made on each call; nothing is shared between calls.
  boost::uuids::random_generator generate;
  return boost::uuids::to_string(generate());
}

std::expected<std::optional<std::string>, HostResolveError> SqliteCredentialStore::load_credential(
    std::string_view host_id) {
  try {
    SQLite::Statement query(connection_,
                            "SELECT credential FROM ssh_credentials WHERE connection_id = ?1 "
                            "ORDER BY id LIMIT 1");
    query.bind(1, std::string(host_id));
    // A host with no row gives an empty result, which is not an error.
    if (!query.executeStep()) return std::nullopt;
    auto credential = text_column(query, 0);
    if (!credential) {
      return std::unexpected(HostResolveError::db(
          fmt::format("load host credential {}: {}", host_id, credential.error())));
    }
    return *credential;
  } catch (const SQLite::Exception& error) {
    return std::unexpected(
        HostResolveError::db_failure(fmt::format("load host credential {}: {}", host_id, error.what())));
  }
}

std::expected<void, HostResolveError> SqliteCredentialStore::store_credential(
    std::string_view host_id, std::string_view credential) {
  try {
    // Clearing first leaves at most one row per host; if the insert then fails, the old secret is
    // gone unless the caller's transaction rolls back.
    SQLite::Statement clear(connection_, "DELETE FROM ssh_credentials WHERE connection_id = ?1");
    clear.bind(1, std::string(host_id));
    clear.exec();
  } catch (const SQLite::Exception& error) {
    return std::unexpected(
        HostResolveError::db_failure(fmt::format("clear host credential {}: {}", host_id, error.what())));
  }
  try {
    SQLite::Statement insert(connection_,
                             "INSERT INTO ssh_credentials (id, connection_id, credential) "
                             "VALUES (?1, ?2, ?3)");
    insert.bind(1, new_uuid_v4());
    insert.bind(2, std::string(host_id));
    insert.bind(3, std::string(credential));
    insert.exec();
  } catch (const SQLite::Exception& error) {
    return std::unexpected(
        HostResolveError::db_failure(fmt::format("store host credential {}: {}", host_id, error.what())));
  }
  return {};
}

std::expected<void, HostResolveError> SqliteCredentialStore::delete_credential(std::string_view host_id) {
  try {
    SQLite::Statement clear(connection_, "DELETE FROM ssh_credentials WHERE connection_id = ?1");
    clear.bind(1, std::string(host_id));
    // The changed-row count is not checked, so deleting for a host with no secret succeeds.
    clear.exec();
  } catch (const SQLite::Exception& error) {
    return std::unexpected(
        HostResolveError::db_failure(fmt::format("delete host credential {}: {}", host_id, error.what())));
  }
  return {};
}

}  // namespace kestrelyn::host_resolver
