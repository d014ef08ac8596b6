#pragma once
// Bringing kestrelyn.db to the schema this program needs, and refusing one whose recorded history
// disagrees with ours. The file is shared with the desktop application, which records the older
// migrations in `_sqlx_migrations` itself; the newer ones are ours, in `kestrelyn_schema_versions`.

#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <SQLiteCpp/Database.h>

#include "core/db/error.hpp"
#include "core/db/migrations.hpp"

namespace kestrelyn::db {

using Sha384 = std::array<std::uint8_t, 48>;

Sha384 sha384_bytes(std::string_view bytes);

// Lower-case hexadecimal, two digits per byte.
std::string hex_encode(std::span<const std::uint8_t> bytes);

constexpr std::string_view newer_schema_warning =
    "binary is older than kestrelyn_schema_versions; newer schema columns/tables will be "
    "invisible to this process. Update the binary if you need them.";

struct ReconcileOutcome {
  // Versions recorded by a newer program that this one does not know; their tables and columns
  // are simply not used. Non-empty means newer_schema_warning applies.
  std::vector<std::int64_t> unknown_forward_versions;
};

// Creates the file (and its directory) when missing, checks or applies the baseline migrations
// in one transaction and then the forward ones in a second, and closes its connection.
std::expected<ReconcileOutcome, BaselineError> reconcile(const std::filesystem::path& database);

// The two halves of reconcile, on a connection that already has its pragmas.
std::expected<void, BaselineError> apply_baseline_migrations(SQLite::Database& connection,
                                                             std::span<const Migration> chain);
std::expected<ReconcileOutcome, BaselineError> apply_forward_migrations(
    SQLite::Database& connection, std::span<const Migration> chain);

}  // namespace kestrelyn::db
