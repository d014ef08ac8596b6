#include "core/db/pragmas.hpp"

#include <vector>

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/db/connection.hpp"
#include "tests/support/temp_dir.hpp"

namespace db = kestrelyn::db;
using namespace std::chrono_literals;
using kestrelyn::test::TempDir;

namespace {

// Sleeping advances now by the slept duration, so the retry deadline is reached at once while
// every requested delay is recorded.
struct FakeClock {
  std::chrono::steady_clock::time_point now{};
  std::vector<std::chrono::milliseconds> sleeps;

  db::BusyRetryClock clock() {
    // Both lambdas capture this, so the FakeClock must outlive every use of the returned clock.
    return {[this] { return now; },
            [this](std::chrono::milliseconds d) {
              sleeps.push_back(d);
              now += d;
            }};
  }
};

}  // namespace

TEST(BusyRetry, BacksOffWhileBusyUntilTheDeadline) {
  struct Case {
    const char* name;
    std::vector<int> codes;  // answers of successive attempts; the last one repeats
    int result;
    std::vector<std::chrono::milliseconds> first_sleeps;
  } cases[] = {
      {"busy three times", {SQLITE_BUSY, SQLITE_BUSY, SQLITE_BUSY, SQLITE_OK}, SQLITE_OK, {5ms, 10ms, 20ms}},
      {"other failure is not retried", {SQLITE_IOERR}, SQLITE_IOERR, {}},
      {"extended busy code counts as busy", {SQLITE_BUSY_RECOVERY, SQLITE_OK}, SQLITE_OK, {5ms}},
      {"always busy", {SQLITE_BUSY}, SQLITE_BUSY, {5ms, 10ms, 20ms, 40ms, 80ms, 100ms, 100ms}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeClock fake;
    std::size_t attempt = 0;
    int code = db::retry_while_busy(
        [&] { return c.codes[std::min(attempt++, c.codes.size() - 1)]; }, fake.clock());
    EXPECT_EQ(code, c.result);
    ASSERT_GE(fake.sleeps.size(), c.first_sleeps.size());
    EXPECT_EQ(std::vector(fake.sleeps.begin(), fake.sleeps.begin() + c.first_sleeps.size()),
              c.first_sleeps);
    if (c.result == SQLITE_BUSY) {
      for (auto sleep : fake.sleeps) EXPECT_LE(sleep, 100ms);
      auto total = fake.now - std::chrono::steady_clock::time_point{};
      EXPECT_GE(total, 5s);
      // The total may overshoot 5 s by less than one capped sleep of 100 ms.
      EXPECT_LT(total, 5s + 100ms);
    } else {
      // A result other than busy ends retrying at once, with no sleeps beyond those listed.
      EXPECT_EQ(fake.sleeps.size(), c.first_sleeps.size());
    }
  }
}

TEST(RequiredPragmas, EveryConnectionGetsTheSameSettings) {
  TempDir dir;
  auto connection = db::open_connection(dir / "kestrelyn.db");
  ASSERT_TRUE(connection.has_value()) << connection.error().text;
  ASSERT_TRUE(db::apply_required_pragmas(*connection).has_value());
  EXPECT_EQ(connection->execAndGet("PRAGMA journal_mode").getString(), "wal");
  EXPECT_EQ(connection->execAndGet("PRAGMA synchronous").getInt(), 1);
  EXPECT_EQ(connection->execAndGet("PRAGMA foreign_keys").getInt(), 1);
  // busy_timeout reads back as 5000 milliseconds.
  EXPECT_EQ(connection->execAndGet("PRAGMA busy_timeout").getInt(), 5000);
}

TEST(OpenConnection, CreatesOwnerOnlyFilesEvenUnderAPermissiveUmask) {
  TempDir dir;
  // Under umask 0, files created with default modes would be world-readable, so the 0600 check
  // only passes if open_connection sets the mode itself. The umask is restored right after the
  // open.
  auto previous = ::umask(0);
  auto connection = db::open_connection(dir / "kestrelyn.db");
  ::umask(previous);
  ASSERT_TRUE(connection.has_value());
  ASSERT_TRUE(db::apply_required_pragmas(*connection).has_value());
  // Writing a table in WAL mode makes SQLite create the -wal and -shm files, so all three files
  // exist for the mode check.
  connection->exec("CREATE TABLE t (x)");
  for (const char* name : {"kestrelyn.db", "kestrelyn.db-wal", "kestrelyn.db-shm"}) {
    struct stat info {};
    ASSERT_EQ(::stat((dir / name).c_str(), &info), 0) << name;
    EXPECT_EQ(info.st_mode & 0777, 0600) << name;
  }
}

TEST(OpenConnection, NamesAreFilePathsNeverUris) {
  // An absolute path passes through unchanged, while names SQLite could read as a URI or an
  // in-memory database get a "./" prefix and become relative files.
  EXPECT_EQ(db::plain_sqlite_path("/data/kestrelyn.db"), "/data/kestrelyn.db");
  EXPECT_EQ(db::plain_sqlite_path("file:x.db?mode=memory"), "./file:x.db?mode=memory");
  EXPECT_EQ(db::plain_sqlite_path(":memory:"), "./:memory:");

  TempDir dir;
  auto previous = std::filesystem::current_path();
  // Working in the temporary directory makes the relative files land there; the previous directory
  // is restored before checking.
  std::filesystem::current_path(dir.path());
  for (const char* name : {"file:odd.db?mode=memory", ":memory:"}) {
    auto connection = db::open_connection(name);
    ASSERT_TRUE(connection.has_value()) << name;
    connection->exec("CREATE TABLE t (x)");
  }
  std::filesystem::current_path(previous);
  EXPECT_TRUE(std::filesystem::exists(dir / "file:odd.db?mode=memory"));
  EXPECT_TRUE(std::filesystem::exists(dir / ":memory:"));
}
