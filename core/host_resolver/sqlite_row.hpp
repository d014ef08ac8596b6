#pragma once
// Typed reads of one result column: a NULL or a value of another storage class is an error
// rather than a silent conversion.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include <SQLiteCpp/Statement.h>

namespace kestrelyn::host_resolver {

std::expected<std::string, std::string> text_column(SQLite::Statement& row, int index);
std::expected<std::optional<std::string>, std::string> optional_text_column(SQLite::Statement& row, int index);
std::expected<std::int64_t, std::string> integer_column(SQLite::Statement& row, int index);

}  // namespace kestrelyn::host_resolver
