#include "cli/daemon/daemon_start.hpp"

#include <unistd.h>
#include <utime.h>

#include <chrono>
#include <fstream>

#include <gtest/gtest.h>

#include "tests/support/client_environment.hpp"
#include "tests/support/recording_daemon.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using kestrelyn::cli::error::code;
using kestrelyn::test::ClientEnvironment;

void age(const fs::path& file, std::chrono::seconds by) {
  auto then = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now() - by);
  utimbuf times{then, then};
  ASSERT_EQ(::utime(file.c_str(), &times), 0);
}

}  // namespace

TEST(DaemonStart, AnsweringDaemonIsUsedWithoutTouchingTheLock) {
  ClientEnvironment environment;
  kestrelyn::test::RecordingDaemon daemon;
  daemon.write_discovery(environment.data_dir());
  environment.set("KESTRELYN_DAEMON_EXE", "/nonexistent/kestrelyn-daemon");
  auto found = kestrelyn::cli::daemon::ensure_daemon_running();
  ASSERT_TRUE(found);
  EXPECT_EQ(found->port, daemon.port());
  EXPECT_EQ(daemon.ping_count(), 1u);
  EXPECT_FALSE(fs::exists(environment.data_dir() / "daemon-start.lock"));
}

TEST(DaemonStart, MissingProgramFailsAtOnceAndTheStarterRemovesItsLock) {
  ClientEnvironment environment;
  environment.set("KESTRELYN_DAEMON_EXE", (environment.root() / "missing").string());
  auto started = std::chrono::steady_clock::now();
  auto result = kestrelyn::cli::daemon::ensure_daemon_running();
  ASSERT_FALSE(result);
  EXPECT_EQ(code(result.error()), "daemon_start_failed");
  EXPECT_EQ(kestrelyn::cli::error::describe(result.error()).rfind("failed to start Kestrelyn daemon: ", 0), 0u);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
  EXPECT_FALSE(fs::exists(environment.data_dir() / "daemon-start.lock"));
  // The daemon keeps its token in this directory.
  EXPECT_EQ(fs::status(environment.data_dir()).permissions() & fs::perms::all, fs::perms::owner_all);

  // A lock left by a client that died ten seconds ago is stale: replaced, not waited on.
  std::ofstream(environment.data_dir() / "daemon-start.lock") << "pid=1\n";
  age(environment.data_dir() / "daemon-start.lock", 10s);
  result = kestrelyn::cli::daemon::ensure_daemon_running();
  ASSERT_FALSE(result);
  EXPECT_EQ(code(result.error()), "daemon_start_failed");
  EXPECT_FALSE(fs::exists(environment.data_dir() / "daemon-start.lock"));
}

TEST(DaemonStart, FreshLockOfAnotherClientIsWaitedOnAndLeftAlone) {
  ClientEnvironment environment;
  environment.set("KESTRELYN_DAEMON_EXE", (environment.root() / "missing").string());
  fs::create_directories(environment.data_dir());
  std::ofstream(environment.data_dir() / "daemon-start.lock") << "pid=1\n";
  age(environment.data_dir() / "daemon-start.lock", 2s);

  auto started = std::chrono::steady_clock::now();
  auto result = kestrelyn::cli::daemon::ensure_daemon_running();
  auto waited = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(result);
  EXPECT_EQ(code(result.error()), "daemon_not_running");  // not a start failure: it never started
  EXPECT_GE(waited, 4900ms);
  EXPECT_TRUE(fs::exists(environment.data_dir() / "daemon-start.lock"));
}

TEST(DaemonStart, GuardRemovesOnlyTheLockItCreated) {
  ClientEnvironment environment;
  fs::create_directories(environment.data_dir());
  auto lock = environment.data_dir() / "daemon-start.lock";
  const std::string mine = "pid=" + std::to_string(::getpid()) + "\n";
  std::ofstream(lock) << mine;
  {
    kestrelyn::cli::daemon::StartElection guard(lock, kestrelyn::cli::daemon::LockIdentity{mine});
    // Meanwhile another client found it stale and put its own lock in its place.
    fs::remove(lock);
    std::ofstream(lock) << "pid=2\n";
  }
  EXPECT_TRUE(fs::exists(lock));
  fs::remove(lock);
  std::ofstream(lock) << mine;
  {
    kestrelyn::cli::daemon::StartElection guard(lock, kestrelyn::cli::daemon::LockIdentity{mine});
  }
  EXPECT_FALSE(fs::exists(lock));
  std::ofstream(lock) << mine;
  { kestrelyn::cli::daemon::StartElection waiter(lock, std::nullopt); }
  EXPECT_TRUE(fs::exists(lock));
}
