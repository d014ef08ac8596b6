#pragma once
// The schema of kestrelyn.db as a chain of migrations. Each text is digested as it stands, so any
// change to one (white space included) makes every database it already wrote refuse to open:
// change the schema only by adding a new version.

#include <cstdint>
#include <span>
#include <string_view>

namespace kestrelyn::db {

struct Migration {
  std::int64_t version{};
  std::string_view name;
  std::string_view sql;
};

// Recorded in `_sqlx_migrations`, a table the desktop application writes as well.
std::span<const Migration> baseline_migrations();

// Recorded in the daemon's own `kestrelyn_schema_versions`.
std::span<const Migration> forward_migrations();

}  // namespace kestrelyn::db
