/*
 * Tests acquire_runtime_lock on a lock file in a temporary directory. A holder writes its pid and
 * a newline to a file of mode 0600, and a second acquisition fails with a fixed message. A
 * leftover file is taken over whatever it contains, and the daemon-ipc.json beside it is deleted.
 * Release deletes the file only when it is still the one that was created, and a symbolic link in
 * the lock's place is refused without touching its target.
 */
#include "daemon/runtime/runtime_lock.hpp"

#include <fstream>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/support/daemon_process.hpp"
#include "tests/support/temp_dir.hpp"

namespace runtime = kestrelyn::runtime;
using kestrelyn::test::read_file;
using kestrelyn::test::TempDir;

namespace {

// The content a holder in this process writes: the decimal pid followed by a newline.
std::string own_pid_line() { return std::to_string(::getpid()) + "\n"; }

}  // namespace

TEST(RuntimeLock, HoldsThePidOwnerOnlyAndRefusesASecondHolder) {
  TempDir dir;
  auto path = dir / "daemon.lock";
  auto held = runtime::acquire_runtime_lock(path);
  ASSERT_TRUE(held.has_value()) << held.error().message;
  EXPECT_EQ(read_file(path), own_pid_line());
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600);

  // Each acquisition opens the file anew, so a second one in this process competes like a
  // second daemon would.
  std::ofstream(dir / "daemon-ipc.json") << "{}";
  // A refused acquisition must leave both the holder's pid line and daemon-ipc.json in place.
  auto second = runtime::acquire_runtime_lock(path);
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error().message, "kestrelyn daemon already running");
  EXPECT_TRUE(second.error().causes.empty());
  EXPECT_EQ(read_file(path), own_pid_line());
  EXPECT_TRUE(std::filesystem::exists(dir / "daemon-ipc.json"));

  // Release removes the lock file, which frees the path for the third acquisition.
  held->release();
  EXPECT_FALSE(std::filesystem::exists(path));
  auto third = runtime::acquire_runtime_lock(path);
  EXPECT_TRUE(third.has_value());
}

TEST(RuntimeLock, ALeftoverLockIsTakenOverWhateverItSays) {
  struct Case {
    const char* name;
    std::string content;
  } cases[] = {
      {"a live but unrelated pid", "1\n"},
      {"this very process's pid", own_pid_line()},
      {"padded with a plus sign", "  +1 \n"},
      {"letters", "abc"},
      {"a pid beyond 32 bits", "4294967296\n"},
  };
  // None of these contents stops the lock from being taken: not another live pid, this process's
  // own pid, padding, letters or a number past 32 bits. Each time the file is rewritten with this
  // pid and daemon-ipc.json is deleted.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    std::ofstream(dir / "daemon.lock") << c.content;
    std::ofstream(dir / "daemon-ipc.json") << "{\"port\":1}";
    auto held = runtime::acquire_runtime_lock(dir / "daemon.lock");
    ASSERT_TRUE(held.has_value()) << held.error().message;
    EXPECT_EQ(read_file(dir / "daemon.lock"), own_pid_line());
    EXPECT_FALSE(std::filesystem::exists(dir / "daemon-ipc.json"));
  }
}

TEST(RuntimeLock, ReleaseLeavesAReplacedFileAlone) {
  TempDir dir;
  auto path = dir / "daemon.lock";
  auto held = runtime::acquire_runtime_lock(path);
  ASSERT_TRUE(held.has_value());
  // Removing and recreating the path puts a different file under the same name, and release must
  // not delete it.
  std::filesystem::remove(path);
  std::ofstream(path) << "someone else\n";
  held->release();
  EXPECT_EQ(read_file(path), "someone else\n");
}

TEST(RuntimeLock, ALinkInPlaceOfTheLockIsNotFollowed) {
  TempDir dir;
  std::ofstream(dir / "victim") << "precious";
  std::filesystem::create_symlink(dir / "victim", dir / "daemon.lock");
  // The lock path is a symbolic link to another file, so acquisition fails with the path in its
  // message and the link's target keeps its content.
  auto held = runtime::acquire_runtime_lock(dir / "daemon.lock");
  ASSERT_FALSE(held.has_value());
  EXPECT_EQ(held.error().message, "failed to acquire runtime lock " + (dir / "daemon.lock").string());
  EXPECT_EQ(read_file(dir / "victim"), "precious");
}
