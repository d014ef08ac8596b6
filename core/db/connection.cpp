#include "core/db/connection.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <SQLiteCpp/Exception.h>

namespace kestrelyn::db {

std::string plain_sqlite_path(const std::filesystem::path& path) {
  if (path.is_absolute()) return path.string();
  return "./" + path.string();
}

std::expected<SQLite::Database, SqliteFailure> open_connection(const std::filesystem::path& path) {
  // SQLite would create the file with 0644; create it ourselves so the credentials in it stay
  // the owner's. Its journal files copy this mode.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd >= 0) ::close(fd);
  try {
    return SQLite::Database(plain_sqlite_path(path),
                            SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE | SQLite::OPEN_NOMUTEX);
  } catch (const SQLite::Exception& e) {
    return std::unexpected(SqliteFailure{e.getErrorCode(), e.what()});
  }
}

}  // namespace kestrelyn::db
