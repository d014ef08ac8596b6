#pragma once
// Opening kestrelyn.db: always as a plain file path, and owner-only when we create it.

#include <expected>
#include <filesystem>
#include <string>

#include <SQLiteCpp/Database.h>

#include "core/db/error.hpp"

namespace kestrelyn::db {

// The file name handed to SQLite. SQLite here is built to read names starting with "file:" as
// URIs (and ":memory:" as no file at all), so a relative path is anchored with "./" and every
// path means the file it names.
std::string plain_sqlite_path(const std::filesystem::path& path);

// Opens `path` read-write, creating it (mode 0600) when missing, for use by one thread at a time.
// No pragmas are applied here; see apply_required_pragmas.
std::expected<SQLite::Database, SqliteFailure> open_connection(const std::filesystem::path& path);

}  // namespace kestrelyn::db
