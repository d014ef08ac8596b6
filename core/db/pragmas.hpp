#pragma once
// The settings every connection to kestrelyn.db gets before any other statement.

#include <chrono>
#include <expected>
#include <functional>

#include <SQLiteCpp/Database.h>

#include "core/db/error.hpp"

namespace kestrelyn::db {

// Busy timeout 5 s, journal_mode WAL (retried while another process holds the file), synchronous
// NORMAL, foreign keys on.
std::expected<void, SqliteFailure> apply_required_pragmas(SQLite::Database& connection);

struct BusyRetryClock {
  std::function<std::chrono::steady_clock::time_point()> now;
  std::function<void(std::chrono::milliseconds)> sleep;
};

// Runs `attempt` (giving an SQLite result code) until it is not SQLITE_BUSY or 5 seconds have
// passed, sleeping 5 ms, then twice as long each time, at most 100 ms, between attempts. Gives
// the last result code.
int retry_while_busy(const std::function<int()>& attempt, const BusyRetryClock& clock);

}  // namespace kestrelyn::db
