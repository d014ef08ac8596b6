#pragma once
// Errors of the database module: opening and calling the shared handle, and the migration chain.

#include <cstdint>
#include <string>

#include "core/error/core_error.hpp"

namespace kestrelyn::db {

// A failure reported by SQLite: its result code and its own text.
struct SqliteFailure {
  int code{};
  std::string text;
};

enum class DbErrorKind {
  // The database thread is gone, or went away before answering.
  ConnectionClosed,
  // Opening the connection or applying its pragmas failed.
  Sqlite,
  // A closure let an exception escape; its text is kept so the caller sees what went wrong.
  ClosureThrew,
};

// The failure of opening the shared handle or of one call on it.
struct DbError {
  DbErrorKind kind{DbErrorKind::ConnectionClosed};
  std::string text;
};

std::string describe(const DbError& error);
error::CoreError to_core_error(const DbError& error);

enum class BaselineErrorKind { Io, Sqlite, ChecksumLength, ChecksumMismatch, DirtyRow };

// The failure of the migration chain.
struct BaselineError {
  BaselineErrorKind kind{BaselineErrorKind::Sqlite};
  // Io and Sqlite: the wrapped error's own text. DirtyRow: this program's name for the version.
  std::string text;
  std::int64_t version{};
  std::size_t stored_length{};
  std::string expected_hex;
  std::string stored_hex;
};

std::string describe(const BaselineError& error);

}  // namespace kestrelyn::db
