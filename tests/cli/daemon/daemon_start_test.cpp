/*
 * Checks ensure_daemon_running, which uses a daemon found through its discovery file, or else lets
 * one client claim daemon-start.lock and start the daemon while other clients wait. A ManualClock,
 * moved forward by hand from the test thread, shows when a waiting client sleeps and wakes without
 * real delays. The waiting call runs under std::async, and the test advances the clock only after
 * eventually sees the call parked at the expected instant. A lock counts as stale by comparing its
 * modification time with the clock, and StartElection removes the lock at scope end only if the
 * lock still holds the identity it was given.
 */
#include "cli/daemon/daemon_start.hpp"

#include <unistd.h>
#include <utime.h>

#include <chrono>
#include <fstream>
#include <future>

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "tests/support/client_environment.hpp"
#include "tests/support/manual_clock.hpp"
#include "tests/support/process.hpp"
#include "tests/support/recording_daemon.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using kestrelyn::cli::error::code;
using kestrelyn::test::ClientEnvironment;

using kestrelyn::test::ManualClock;

// Sets both access and modification times to now minus the given span, so the file looks that old.
void age(const fs::path& file, std::chrono::seconds by) {
  auto then = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now() - by);
  utimbuf times{then, then};
  ASSERT_EQ(::utime(file.c_str(), &times), 0);
}

// A clock that starts at the system's instant, so files written now have their real age on it.
struct HandClock {
  boost::asio::io_context io;
  // The clock starts at the system's current time cut to nanoseconds, so file times set through
  // age compare against it as real ages.
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>(
      io.get_executor(), std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now()));
  ManualClock& operator*() { return *clock; }
  ManualClock* operator->() { return clock.get(); }
};

}  // namespace

TEST(DaemonStart, AnsweringDaemonIsUsedWithoutTouchingTheLock) {
  ClientEnvironment environment;
  kestrelyn::test::RecordingDaemon daemon;
  daemon.write_discovery(environment.data_dir());
  // The program path does not exist, so any start attempt would fail; success shows the discovered
  // daemon was used.
  environment.set("KESTRELYN_DAEMON_EXE", "/nonexistent/kestrelyn-daemon");
  auto found = kestrelyn::cli::daemon::ensure_daemon_running();
  ASSERT_TRUE(found);
  EXPECT_EQ(found->port, daemon.port());
  // The discovered daemon is pinged exactly once before it is returned.
  EXPECT_EQ(daemon.ping_count(), 1u);
  // An answering daemon is used without a lock file ever being created.
  EXPECT_FALSE(fs::exists(environment.data_dir() / "daemon-start.lock"));
}

TEST(DaemonStart, MissingProgramFailsAtOnceAndTheStarterRemovesItsLock) {
  ClientEnvironment environment;
  environment.set("KESTRELYN_DAEMON_EXE", (environment.root() / "missing").string());
  HandClock clock;
  auto result = kestrelyn::cli::daemon::ensure_daemon_running(*clock);
  ASSERT_FALSE(result);
  EXPECT_EQ(code(result.error()), "daemon_start_failed");
  EXPECT_EQ(kestrelyn::cli::error::describe(result.error()).rfind("failed to start Kestrelyn daemon: ", 0), 0u);
  // parks counts sleeps on the clock; zero means the failure came back without any wait.
  EXPECT_EQ(clock->parks(), 0u) << "a start that cannot happen is not waited for";
  EXPECT_FALSE(fs::exists(environment.data_dir() / "daemon-start.lock"));
  // The daemon keeps its token in this directory.
  EXPECT_EQ(fs::status(environment.data_dir()).permissions() & fs::perms::all, fs::perms::owner_all);

  // A lock left by a client that died ten seconds ago is stale: replaced, not waited on.
  std::ofstream(environment.data_dir() / "daemon-start.lock") << "pid=1\n";
  // Ten seconds is past the five-second limit, so the lock counts as stale.
  age(environment.data_dir() / "daemon-start.lock", 10s);
  // This client replaces the stale lock, fails to start the program, and then removes the lock it
  // wrote.
  result = kestrelyn::cli::daemon::ensure_daemon_running(*clock);
  ASSERT_FALSE(result);
  EXPECT_EQ(code(result.error()), "daemon_start_failed");
  EXPECT_FALSE(fs::exists(environment.data_dir() / "daemon-start.lock"));
}

TEST(DaemonStart, FreshLockOfAnotherClientIsWaitedOnAndLeftAlone) {
  ClientEnvironment environment;
  environment.set("KESTRELYN_DAEMON_EXE", (environment.root() / "missing").string());
  fs::create_directories(environment.data_dir());
  std::ofstream(environment.data_dir() / "daemon-start.lock") << "pid=1\n";
  // Two seconds is under the limit, so the lock counts as fresh and this client must wait.
  age(environment.data_dir() / "daemon-start.lock", 2s);

  HandClock clock;
  const auto t0 = clock->steady_now();
  // The call blocks on the manual clock, so it runs on another thread while this one moves time
  // forward.
  auto waiting = std::async(std::launch::async, [&] { return kestrelyn::cli::daemon::ensure_daemon_running(*clock); });
  // The first look is due 100 ms after the start.
  ASSERT_TRUE(kestrelyn::test::eventually([&] { return clock->sleeper_until(t0 + 100ms); }));
  clock->advance(100ms);
  ASSERT_TRUE(kestrelyn::test::eventually([&] { return clock->sleeper_until(t0 + 200ms); }))
      << "the wait looks again every tenth of a second";
  // This moves the clock to t0 + 4.9 s; the next look is due at t0 + 5 s, the end of the wait.
  clock->advance(4800ms);
  ASSERT_TRUE(kestrelyn::test::eventually([&] { return clock->sleeper_until(t0 + 5s); }));
  // At t0 + 4.9 s the call must still be blocked.
  EXPECT_NE(waiting.wait_for(0s), std::future_status::ready) << "the wait ended before its five seconds";
  // Reaching t0 + 5 s lets the last look run, and the wait then gives up.
  clock->advance(100ms);
  auto result = waiting.get();
  ASSERT_FALSE(result);
  EXPECT_EQ(code(result.error()), "daemon_not_running");  // not a start failure: it never started
  // A waiting client never removes a lock it did not write.
  EXPECT_TRUE(fs::exists(environment.data_dir() / "daemon-start.lock"));
}

TEST(DaemonStart, ADaemonThatComesUpDuringTheWaitIsFoundAtTheNextLook) {
  ClientEnvironment environment;
  environment.set("KESTRELYN_DAEMON_EXE", (environment.root() / "missing").string());
  fs::create_directories(environment.data_dir());
  // The lock has the current modification time, so it is fresh and the call waits.
  std::ofstream(environment.data_dir() / "daemon-start.lock") << "pid=1\n";

  HandClock clock;
  const auto t0 = clock->steady_now();
  auto waiting = std::async(std::launch::async, [&] { return kestrelyn::cli::daemon::ensure_daemon_running(*clock); });
  ASSERT_TRUE(kestrelyn::test::eventually([&] { return clock->sleeper_until(t0 + 100ms); }));
  kestrelyn::test::RecordingDaemon daemon;
  // The daemon appears only after the waiter has parked, so finding it proves the next look reads
  // discovery again.
  daemon.write_discovery(environment.data_dir());
  clock->advance(100ms);
  auto found = waiting.get();
  ASSERT_TRUE(found) << kestrelyn::cli::error::describe(found.error());
  EXPECT_EQ(found->port, daemon.port());
  // The daemon is pinged once, at the look that finds it.
  EXPECT_EQ(daemon.ping_count(), 1u);
}

TEST(DaemonStart, ALockIsStaleFromItsFifthSecondByTheClock) {
  ClientEnvironment environment;
  fs::create_directories(environment.data_dir());
  const auto lock = environment.data_dir() / "daemon-start.lock";
  // A fixed, whole-second write time makes the gap between the file time and the clock exact.
  const auto written = kestrelyn::ipc::parse_utc_time("2025-03-01T10:00:00Z");
  ASSERT_TRUE(written);
  const std::string mine = "pid=" + std::to_string(::getpid()) + "\n";
  struct Case {
    const char* name;
    std::chrono::milliseconds clock_after_write;
    bool replaced;
  };
  // The limit includes its end: a lock 4999 ms old is kept and one 5000 ms old is replaced. A
  // clock earlier than the file time gives a negative age, and that lock is kept.
  const Case cases[] = {
      {"written in the clock's future", -1000ms, false},
      {"just written", 0ms, false},
      {"almost five seconds old", 4999ms, false},
      {"five seconds old", 5000ms, true},
      {"a minute old", 60000ms, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::ofstream(lock) << "pid=1\n";
    // utime takes whole seconds, so the write time sets the file time without loss.
    const auto at = std::chrono::system_clock::to_time_t(
        std::chrono::time_point_cast<std::chrono::system_clock::duration>(*written));
    utimbuf times{at, at};
    ASSERT_EQ(::utime(lock.c_str(), &times), 0);
    boost::asio::io_context io;
    ManualClock clock(io.get_executor(), *written + c.clock_after_write);
    // elect fails only on error; otherwise its value holds this client's identity when it took the
    // lock, or is empty when the lock was left alone.
    auto elected = kestrelyn::cli::daemon::elect(lock, clock);
    ASSERT_TRUE(elected) << kestrelyn::cli::error::describe(elected.error());
    EXPECT_EQ(elected->has_value(), c.replaced);
    std::ifstream read(lock);
    std::string content((std::istreambuf_iterator<char>(read)), std::istreambuf_iterator<char>());
    // A replaced lock holds this process's pid line.
    EXPECT_EQ(content, c.replaced ? mine : "pid=1\n");
    // The lock is removed so the next case starts without one.
    fs::remove(lock);
  }
}

TEST(DaemonStart, GuardRemovesOnlyTheLockItCreated) {
  ClientEnvironment environment;
  fs::create_directories(environment.data_dir());
  auto lock = environment.data_dir() / "daemon-start.lock";
  const std::string mine = "pid=" + std::to_string(::getpid()) + "\n";
  std::ofstream(lock) << mine;
  {
    // The guard holds this process's content as the identity it will compare against.
    kestrelyn::cli::daemon::StartElection guard(lock, kestrelyn::cli::daemon::LockIdentity{mine});
    // Meanwhile another client found it stale and put its own lock in its place.
    fs::remove(lock);
    std::ofstream(lock) << "pid=2\n";
  }
  // The lock now reads pid=2, which is not the guard's identity, so it survives.
  EXPECT_TRUE(fs::exists(lock));
  fs::remove(lock);
  std::ofstream(lock) << mine;
  {
    kestrelyn::cli::daemon::StartElection guard(lock, kestrelyn::cli::daemon::LockIdentity{mine});
  }
  // The content matches the identity, so the guard removes the lock.
  EXPECT_FALSE(fs::exists(lock));
  std::ofstream(lock) << mine;
  { kestrelyn::cli::daemon::StartElection waiter(lock, std::nullopt); }
  EXPECT_TRUE(fs::exists(lock));
}
