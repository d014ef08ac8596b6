/*
 * Turns database and migration errors into readable text; to_core_error wraps that same text.
 */
#include "core/db/error.hpp"

#include <fmt/format.h>

namespace kestrelyn::db {

std::string describe(const DbError& error) {
  switch (error.kind) {
    // This literal kind name is the text callers compare against when the database thread is gone.
    case DbErrorKind::ConnectionClosed: return "ConnectionClosed";
    case DbErrorKind::Sqlite: return error.text;
    case DbErrorKind::ClosureThrew: return fmt::format("database closure failed: {}", error.text);
  }
  // Reached only by a value outside the enumerators; its text is returned unchanged.
  return error.text;
}

error::CoreError to_core_error(const DbError& error) {
  return error::CoreError::other(describe(error));
}

std::string describe(const BaselineError& error) {
  switch (error.kind) {
    case BaselineErrorKind::Io:
    case BaselineErrorKind::Sqlite: return error.text;
    case BaselineErrorKind::ChecksumLength:
      // The 48 is the size of Sha384.
      return fmt::format("checksum length for version {} is {}, expected 48", error.version,
                         error.stored_length);
    case BaselineErrorKind::ChecksumMismatch:
      return fmt::format("checksum mismatch for version {}: expected {}, got {}", error.version,
                         error.expected_hex, error.stored_hex);
    case BaselineErrorKind::DirtyRow:
      return fmt::format("dirty sqlx migration row at version {} ({})", error.version, error.text);
  }
  return error.text;
}

}  // namespace kestrelyn::db
