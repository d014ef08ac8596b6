#include "core/db/baseline.hpp"

#include <set>

#include <fmt/format.h>
#include <openssl/evp.h>
#include <sqlite3.h>
#include <SQLiteCpp/Exception.h>
#include <SQLiteCpp/Statement.h>

#include "core/db/connection.hpp"
#include "core/db/pragmas.hpp"
#include "base/error/try.hpp"
#include "base/fs/private_directory.hpp"
#include "core/time/rfc3339.hpp"

namespace kestrelyn::db {

namespace {

// IF NOT EXISTS lets this run on every start, whether or not the file already has the table.
constexpr std::string_view create_sqlx_migrations = R"sql(
CREATE TABLE IF NOT EXISTS _sqlx_migrations (
    version BIGINT PRIMARY KEY,
    description TEXT NOT NULL,
    installed_on TIMESTAMP DEFAULT CURRENT_TIMESTAMP NOT NULL,
    success BOOLEAN NOT NULL,
    checksum BLOB NOT NULL,
    execution_time BIGINT NOT NULL
);
)sql";

constexpr std::string_view create_schema_versions = R"sql(
CREATE TABLE IF NOT EXISTS kestrelyn_schema_versions (
    version INTEGER PRIMARY KEY,
    description TEXT NOT NULL,
    applied_at TEXT NOT NULL,
    checksum BLOB NOT NULL
);
)sql";

BaselineError sqlite_error(std::string text) {
  return BaselineError{.kind = BaselineErrorKind::Sqlite, .text = std::move(text)};
}

BaselineError sqlite_error(const SqliteFailure& failure) { return sqlite_error(failure.text); }

// sqlite3_exec runs every statement in the string in turn, which lets one migration constant hold
// several statements. The copy to std::string supplies the terminating NUL a string_view need not
// have, and the error text is read straight after the failing call.
std::expected<void, BaselineError> exec(SQLite::Database& connection, std::string_view sql) {
  int code = sqlite3_exec(connection.getHandle(), std::string(sql).c_str(), nullptr, nullptr,
                          nullptr);
  if (code != SQLITE_OK) return std::unexpected(sqlite_error(sqlite3_errmsg(connection.getHandle())));
  return {};
}

// success starts at 1 so a row read from a table without that column never counts as dirty in
// check_row.
struct StoredRow {
  std::vector<std::uint8_t> checksum;
  std::int64_t success{1};
};

// A checksum stored as anything but a blob is a database we did not write; refuse to guess.
std::expected<std::vector<std::uint8_t>, BaselineError> checksum_column(const SQLite::Column& column,
                                                                        std::int64_t version) {
  if (!column.isBlob())
    return std::unexpected(sqlite_error(
        fmt::format("checksum of version {} is not a blob (column type {})", version,
                    column.getType())));
  // A zero-length blob becomes an empty vector, which check_row then rejects as ChecksumLength
  // with stored_length 0.
  auto* bytes = static_cast<const std::uint8_t*>(column.getBlob());
  return std::vector<std::uint8_t>(bytes, bytes + column.getBytes());
}

// An empty optional means `select` found no row for `version`, i.e. not yet applied. The query
// must put the checksum in column 0 and, when with_success is set, the success flag in column 1;
// library exceptions become Sqlite errors instead of escaping.
std::expected<std::optional<StoredRow>, BaselineError> stored_row(SQLite::Database& connection,
                                                                  std::string_view select,
                                                                  std::int64_t version,
                                                                  bool with_success) {
  try {
    SQLite::Statement query(connection, std::string(select));
    query.bind(1, version);
    if (!query.executeStep()) return std::optional<StoredRow>{};
    auto checksum = checksum_column(query.getColumn(0), version);
    if (!checksum) return std::unexpected(checksum.error());
    StoredRow row{std::move(*checksum), 1};
    if (with_success) {
      auto success = query.getColumn(1);
      if (!success.isInteger())
        return std::unexpected(sqlite_error(fmt::format(
            "success of version {} is not an integer (column type {})", version,
            success.getType())));
      row.success = success.getInt64();
    }
    return std::optional<StoredRow>{std::move(row)};
  } catch (const SQLite::Exception& e) {
    return std::unexpected(sqlite_error(e.what()));
  }
}

// Checks a recorded digest against ours: the length first, then (for the baseline table) the
// success flag, then the bytes.
std::expected<void, BaselineError> check_row(const StoredRow& row, const Migration& migration,
                                             const Sha384& digest) {
  // Length comes first because the three-argument std::equal below reads as many digest bytes as
  // the stored vector holds; a 32-byte blob stops here with stored_length 32, a 64-byte one before
  // reading past the 48 digest bytes.
  if (row.checksum.size() != digest.size())
    return std::unexpected(BaselineError{.kind = BaselineErrorKind::ChecksumLength,
                                         .version = migration.version,
                                         .stored_length = row.checksum.size()});
  if (row.success != 1)
    return std::unexpected(BaselineError{.kind = BaselineErrorKind::DirtyRow,
                                         .text = std::string(migration.name),
                                         .version = migration.version});
  if (!std::equal(row.checksum.begin(), row.checksum.end(), digest.begin()))
    return std::unexpected(BaselineError{.kind = BaselineErrorKind::ChecksumMismatch,
                                         .version = migration.version,
                                         .expected_hex = hex_encode(digest),
                                         .stored_hex = hex_encode(row.checksum)});
  return {};
}

// Walks the chain in array order inside the caller's transaction; the first failure returns at
// once and the caller rolls back every change made so far. A recorded version is only checked,
// never executed again.
std::expected<void, BaselineError> apply_baseline_rows(SQLite::Database& connection,
                                                       std::span<const Migration> chain) {
  for (const auto& migration : chain) {
    auto digest = sha384_bytes(migration.sql);
    auto row = stored_row(connection,
                          "SELECT checksum, success FROM _sqlx_migrations WHERE version = ?1",
                          migration.version, true);
    if (!row) return std::unexpected(row.error());
    if (*row) {
      if (auto checked = check_row(**row, migration, digest); !checked)
        return std::unexpected(checked.error());
      continue;
    }
    // The SQL runs before its row is inserted, so a failing migration leaves no row claiming it.
    if (auto applied = exec(connection, migration.sql); !applied) return applied;
    try {
      // The checksum is bound as a 48-byte blob, so checksum_column accepts it on the next start;
      // execution_time is always written as 0.
      SQLite::Statement insert(
          connection,
          "INSERT INTO _sqlx_migrations (version, description, installed_on, success, checksum, "
          "execution_time) VALUES (?1, ?2, CURRENT_TIMESTAMP, 1, ?3, 0)");
      insert.bind(1, migration.version);
      insert.bind(2, std::string(migration.name));
      insert.bind(3, digest.data(), static_cast<int>(digest.size()));
      insert.exec();
    } catch (const SQLite::Exception& e) {
      return std::unexpected(sqlite_error(e.what()));
    }
  }
  return {};
}

// The result is ascending because std::set sorts it; recorded 18, 19 and 30 against a chain of 18
// to 27 give [30].
std::expected<std::vector<std::int64_t>, BaselineError> unknown_versions(
    SQLite::Database& connection, std::span<const Migration> chain) {
  std::set<std::int64_t> recorded;
  try {
    SQLite::Statement query(connection, "SELECT version FROM kestrelyn_schema_versions");
    while (query.executeStep()) recorded.insert(query.getColumn(0).getInt64());
  } catch (const SQLite::Exception& e) {
    return std::unexpected(sqlite_error(e.what()));
  }
  std::vector<std::int64_t> unknown;
  for (auto version : recorded) {
    bool known = std::any_of(chain.begin(), chain.end(),
                             [&](const Migration& m) { return m.version == version; });
    if (!known) unknown.push_back(version);
  }
  return unknown;
}

std::expected<ReconcileOutcome, BaselineError> apply_forward_rows(
    SQLite::Database& connection, std::span<const Migration> chain) {
  auto unknown = unknown_versions(connection, chain);
  if (!unknown) return std::unexpected(unknown.error());
  for (const auto& migration : chain) {
    auto row = stored_row(connection,
                          "SELECT checksum FROM kestrelyn_schema_versions WHERE version = ?1",
                          migration.version, false);
    if (!row) return std::unexpected(row.error());
    // stored_row is called without the success column here, so StoredRow keeps success 1 and
    // check_row can only fail on length or bytes.
    auto digest = sha384_bytes(migration.sql);
    if (*row) {
      if (auto checked = check_row(**row, migration, digest); !checked)
        return std::unexpected(checked.error());
      continue;
    }
    if (auto applied = exec(connection, migration.sql); !applied) return std::unexpected(applied.error());
    try {
      SQLite::Statement insert(connection,
                               "INSERT INTO kestrelyn_schema_versions (version, description, "
                               "applied_at, checksum) VALUES (?1, ?2, ?3, ?4)");
      insert.bind(1, migration.version);
      insert.bind(2, std::string(migration.name));
      // applied_at comes from the system clock as RFC 3339 UTC text, unlike the baseline table's
      // SQLite CURRENT_TIMESTAMP.
      insert.bind(3, time::rfc3339_utc(std::chrono::system_clock::now()));
      insert.bind(4, digest.data(), static_cast<int>(digest.size()));
      insert.exec();
    } catch (const SQLite::Exception& e) {
      return std::unexpected(sqlite_error(e.what()));
    }
  }
  return ReconcileOutcome{std::move(*unknown)};
}

// Runs `work` inside BEGIN IMMEDIATE, so the desktop application cannot interleave its own
// checks with ours; any failure rolls the whole transaction back.
template <class Work>
auto in_immediate_transaction(SQLite::Database& connection, Work work)
    -> decltype(work()) {
  // BEGIN IMMEDIATE takes the write lock at once, so no other connection can write between our
  // checks and our inserts; if the lock is unavailable, exec's error is returned and work never
  // runs. The return type is whatever work returns, so one helper serves both chains.
  if (auto begun = exec(connection, "BEGIN IMMEDIATE"); !begun) return std::unexpected(begun.error());
  auto result = work();
  if (!result) {
    // The rollback's own failure is discarded so the caller receives the error that caused it.
    base::ignore_error(exec(connection, "ROLLBACK"), "the failure that led here is what the caller needs");
    return result;
  }
  if (auto committed = exec(connection, "COMMIT"); !committed)
    return std::unexpected(committed.error());
  return result;
}

}  // namespace

// SHA-384 yields 48 bytes, the size of Sha384, so the length EVP_Digest reports is not used. The
// digest covers the exact bytes of the SQL text, whitespace included.
Sha384 sha384_bytes(std::string_view bytes) {
  Sha384 digest{};
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha384(), nullptr);
  return digest;
}

// Each byte gives its high nibble, then its low one: 0xab gives 'a' from 0xab >> 4 == 10 and 'b'
// from 0xab & 0x0f == 11.
std::string hex_encode(std::span<const std::uint8_t> bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (auto byte : bytes) {
    out += digits[byte >> 4];
    out += digits[byte & 0x0f];
  }
  return out;
}

std::expected<void, BaselineError> apply_baseline_migrations(SQLite::Database& connection,
                                                             std::span<const Migration> chain) {
  if (auto created = exec(connection, create_sqlx_migrations); !created) return created;
  return in_immediate_transaction(connection, [&] { return apply_baseline_rows(connection, chain); });
}

std::expected<ReconcileOutcome, BaselineError> apply_forward_migrations(
    SQLite::Database& connection, std::span<const Migration> chain) {
  if (auto created = exec(connection, create_schema_versions); !created)
    return std::unexpected(created.error());
  return in_immediate_transaction(connection, [&] { return apply_forward_rows(connection, chain); });
}

std::expected<ReconcileOutcome, BaselineError> reconcile(const std::filesystem::path& database) {
  // A bare file name has an empty parent, so no directory is created.
  if (auto parent = database.parent_path(); !parent.empty()) {
    if (auto created = base::fs::create_private_directories(parent); !created)
      return std::unexpected(
          BaselineError{.kind = BaselineErrorKind::Io, .text = created.error().message()});
  }
  auto connection = open_connection(database);
  if (!connection) return std::unexpected(sqlite_error(connection.error()));
  if (auto applied = apply_required_pragmas(*connection); !applied)
    return std::unexpected(sqlite_error(applied.error()));
  // Baseline commits first because forward migrations alter its tables, e.g. version 18 adds
  // columns to alert_rules from version 13; a later forward failure leaves the committed baseline
  // in place.
  if (auto baseline = apply_baseline_migrations(*connection, baseline_migrations()); !baseline)
    return std::unexpected(baseline.error());
  return apply_forward_migrations(*connection, forward_migrations());
}

}  // namespace kestrelyn::db
