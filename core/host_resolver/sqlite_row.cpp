/*
 * Reads one result column as text, optional text or integer, checking its SQLite storage class
 * first. A mismatch yields a message that names the column's index, its name, its actual class and
 * the class wanted.
 */
#include "core/host_resolver/sqlite_row.hpp"

#include <SQLiteCpp/Column.h>
#include <fmt/format.h>

namespace kestrelyn::host_resolver {

namespace {

std::string storage_class(const SQLite::Column& column) {
  // Checked in this order; anything that is not null, integer, real or blob is reported as Text.
  if (column.isNull()) return "Null";
  if (column.isInteger()) return "Integer";
  if (column.isFloat()) return "Real";
  if (column.isBlob()) return "Blob";
  return "Text";
}

std::string mistyped(const SQLite::Column& column, int index, std::string_view wanted) {
  // For example, a NULL at index 2 named "port" gives "Invalid column type Null at index: 2, name:
  // port (expected Integer)".
  return fmt::format("Invalid column type {} at index: {}, name: {} (expected {})", storage_class(column),
                     index, column.getName(), wanted);
}

}  // namespace

std::expected<std::string, std::string> text_column(SQLite::Statement& row, int index) {
  auto column = row.getColumn(index);
  if (!column.isText()) return std::unexpected(mistyped(column, index, "Text"));
  return column.getString();
}

std::expected<std::optional<std::string>, std::string> optional_text_column(SQLite::Statement& row,
                                                                            int index) {
  auto column = row.getColumn(index);
  // NULL is the one non-text class accepted here, and it reads as absent.
  if (column.isNull()) return std::nullopt;
  if (!column.isText()) return std::unexpected(mistyped(column, index, "Text or Null"));
  return column.getString();
}

std::expected<std::int64_t, std::string> integer_column(SQLite::Statement& row, int index) {
  auto column = row.getColumn(index);
  if (!column.isInteger()) return std::unexpected(mistyped(column, index, "Integer"));
  return column.getInt64();
}

}  // namespace kestrelyn::host_resolver
