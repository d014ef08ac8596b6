#include "core/db/db_handle.hpp"

#include <stdexcept>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include "tests/support/temp_dir.hpp"

namespace asio = boost::asio;
namespace db = kestrelyn::db;
using kestrelyn::test::TempDir;

namespace {

// io.run returns only when all work on the context has finished, including detached coroutines
// spawned from inside work. get then returns the value or rethrows an exception.
template <class T>
T run(asio::awaitable<T> work) {
  asio::io_context io;
  auto result = asio::co_spawn(io, std::move(work), asio::use_future);
  io.run();
  return result.get();
}

struct Seen {
  std::vector<int> order;
  std::vector<std::thread::id> threads;
};

// The handle is taken by value, so each detached coroutine keeps it alive until its closure has
// run.
asio::awaitable<void> record(db::DaemonDbHandle handle, Seen* seen, int index) {
  auto done = co_await handle.call([seen, index](SQLite::Database& connection) {
    connection.exec("INSERT INTO t VALUES (" + std::to_string(index) + ")");
    seen->order.push_back(index);
    seen->threads.push_back(std::this_thread::get_id());
  });
  EXPECT_TRUE(done.has_value());
}

asio::awaitable<void> closures_in_order(std::filesystem::path path, Seen* seen) {
  auto opened = co_await db::DaemonDbHandle::open(path);
  EXPECT_TRUE(opened.has_value());
  if (!opened) co_return;
  auto handle = std::move(*opened);
  auto created = co_await handle.call([](SQLite::Database& c) { return c.exec("CREATE TABLE t (x)"); });
  EXPECT_TRUE(created.has_value());
  auto executor = co_await asio::this_coro::executor;
  // The twenty coroutines are spawned in index order and start in that order, so their calls reach
  // the handle's queue as 0 to 19.
  for (int i = 0; i < 20; ++i) asio::co_spawn(executor, record(handle, seen, i), asio::detached);
}

asio::awaitable<std::vector<std::string>> settings(std::filesystem::path path) {
  auto opened = co_await db::DaemonDbHandle::open(path);
  if (!opened) co_return std::vector<std::string>{db::describe(opened.error())};
  auto values = co_await opened->call([](SQLite::Database& c) {
    return std::vector<std::string>{c.execAndGet("PRAGMA journal_mode").getString(),
                                    c.execAndGet("PRAGMA foreign_keys").getString(),
                                    c.execAndGet("PRAGMA synchronous").getString()};
  });
  if (!values) co_return std::vector<std::string>{db::describe(values.error())};
  co_return *values;
}

asio::awaitable<std::string> open_failure(std::filesystem::path path) {
  auto opened = co_await db::DaemonDbHandle::open(path);
  if (opened) co_return "opened";
  co_return db::describe(opened.error());
}

asio::awaitable<std::string> throwing_closure(std::filesystem::path path) {
  auto opened = co_await db::DaemonDbHandle::open(path);
  if (!opened) co_return "not opened";
  auto result = co_await opened->call([](SQLite::Database& c) -> int {
    c.exec("SELECT * FROM no_such_table");
    return 1;
  });
  if (result) co_return "no failure";
  co_return db::describe(result.error());
}

}  // namespace

TEST(DaemonDbHandle, RunsEveryClosureOnOneThreadInQueueOrder) {
  TempDir dir;
  Seen seen;
  run(closures_in_order(dir / "kestrelyn.db", &seen));
  std::vector<int> expected(20);
  for (int i = 0; i < 20; ++i) expected[i] = i;
  EXPECT_EQ(seen.order, expected);
  ASSERT_EQ(seen.threads.size(), 20u);
  for (auto id : seen.threads) {
    EXPECT_EQ(id, seen.threads.front());
    // The closures ran on a thread other than the one that ran the io_context.
    EXPECT_NE(id, std::this_thread::get_id());
  }
  // Every handle is gone, so the thread has closed the connection and with it the journal.
  EXPECT_FALSE(std::filesystem::exists(dir / "kestrelyn.db-wal"));
  SQLite::Database check((dir / "kestrelyn.db").string());
  EXPECT_EQ(check.execAndGet("SELECT count(*) FROM t").getInt(), 20);
}

TEST(DaemonDbHandle, OpensWithTheRequiredPragmas) {
  TempDir dir;
  // journal_mode reads back as "wal", and foreign_keys and synchronous as "1".
  EXPECT_EQ(run(settings(dir / "kestrelyn.db")), (std::vector<std::string>{"wal", "1", "1"}));
}

TEST(DaemonDbHandle, ReportsFailuresAsValues) {
  TempDir dir;
  // The parent directory does not exist, so opening fails and SQLite's own message comes back as
  // the error.
  EXPECT_EQ(run(open_failure(dir / "missing" / "kestrelyn.db")), "unable to open database file");
  // The exception thrown inside the closure is caught and returned as an error, prefixed with
  // "database closure failed: ".
  EXPECT_EQ(run(throwing_closure(dir / "kestrelyn.db")),
            "database closure failed: no such table: no_such_table");
}

namespace {

asio::awaitable<std::string> named_closure_with_captures(std::filesystem::path path) {
  auto opened = co_await db::DaemonDbHandle::open(path);
  if (!opened) co_return "not opened";
  // The string is longer than any small-string buffer, so the capture owns heap memory that must
  // stay valid after the closure is moved into call.
  std::string name = "a name long enough to live on the heap, not in the string itself";
  auto echo = [name](SQLite::Database& c) {
    return c.execAndGet("SELECT '" + name + "'").getString();
  };
  auto echoed = co_await opened->call(std::move(echo));
  if (!echoed) co_return "failed";
  co_return *echoed;
}

}  // namespace

TEST(DaemonDbHandle, NamedClosuresMayCaptureByValue) {
  kestrelyn::test::TempDir dir;
  EXPECT_EQ(run(named_closure_with_captures(dir / "kestrelyn.db")),
            "a name long enough to live on the heap, not in the string itself");
}
