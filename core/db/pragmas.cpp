/*
 * Prepares every connection before use: a 5-second busy timeout, then WAL journaling, then
 * synchronous NORMAL and foreign keys, returning at the first failure with SQLite's code and
 * current error message. Only the WAL switch goes through retry_while_busy, which backs off while
 * another process holds the file. Its clock is a parameter, so the waiting can be driven without
 * real sleeps.
 */
#include "core/db/pragmas.hpp"

#include <algorithm>
#include <thread>

#include <sqlite3.h>

namespace kestrelyn::db {

namespace {

using namespace std::chrono_literals;

SqliteFailure failure_of(sqlite3* handle, int code) {
  return SqliteFailure{code, sqlite3_errmsg(handle)};
}

int exec(sqlite3* handle, const char* sql) {
  return sqlite3_exec(handle, sql, nullptr, nullptr, nullptr);
}

}  // namespace

int retry_while_busy(const std::function<int()>& attempt, const BusyRetryClock& clock) {
  auto deadline = clock.now() + 5s;
  auto delay = 5ms;
  while (true) {
    int code = attempt();
    // Masking keeps the primary result code, so extended busy codes count as busy too.
    if ((code & 0xff) != SQLITE_BUSY || clock.now() >= deadline) return code;
    clock.sleep(delay);
    // Delays run 5, 10, 20, 40 and 80 ms, then stay at 100 ms until the deadline.
    delay = std::min(delay * 2, std::chrono::milliseconds(100ms));
  }
}

std::expected<void, SqliteFailure> apply_required_pragmas(SQLite::Database& connection) {
  sqlite3* handle = connection.getHandle();
  if (int code = sqlite3_busy_timeout(handle, 5000); code != SQLITE_OK)
    return std::unexpected(failure_of(handle, code));
  // The desktop application may hold the file while it switches modes itself; this blocks the
  // calling thread, which is the database thread or the start-up task, never an io thread.
  BusyRetryClock real_clock{[] { return std::chrono::steady_clock::now(); },
                            [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); }};
  int code = retry_while_busy([&] { return exec(handle, "PRAGMA journal_mode = WAL"); },
                              real_clock);
  if (code != SQLITE_OK) return std::unexpected(failure_of(handle, code));
  if (code = exec(handle, "PRAGMA synchronous = NORMAL"); code != SQLITE_OK)
    return std::unexpected(failure_of(handle, code));
  if (code = exec(handle, "PRAGMA foreign_keys = 1"); code != SQLITE_OK)
    return std::unexpected(failure_of(handle, code));
  return {};
}

}  // namespace kestrelyn::db
