/*
 * Checks the WSL state record that save_wsl_state writes and clear_wsl_state removes as
 * wsl-state.json in a data directory. The tests cover the file's exact text, overwriting an
 * earlier record, creating missing parent directories, clearing a file that is not there, and
 * failures reported as Io errors that leave the earlier record as it was.
 */
#include <regex>

#include <gtest/gtest.h>

#include "core/wsl/state_file.hpp"
#include <unistd.h>
#include "tests/support/temp_dir.hpp"

namespace {

namespace wsl = kestrelyn::wsl;
using kestrelyn::test::TempDir;

std::string file_text(const std::filesystem::path& path) { return kestrelyn::test::read_file(path); }

TEST(WslStateFile, WritesItsFourMembersInOrderIntoAMissingDirectory) {
  TempDir scratch("kw");
  const auto data = scratch / "not" / "yet";
  // Both directory levels are missing here, so a successful save has to create the whole path
  // before it writes the file.
  ASSERT_TRUE(wsl::save_wsl_state(data, 52817, "running", 0));
  const std::regex shape(
      R"(\{\n  "port": 52817,\n  "state": "running",\n  "startedAt": "\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{3}|\.\d{6}|\.\d{9})?\+00:00",\n  "restartCount": 0\n\})");
  const auto text = file_text(data / "wsl-state.json");
  EXPECT_TRUE(std::regex_match(text, shape)) << text;
  // A successful save leaves no .tmp file beside the record.
  EXPECT_FALSE(std::filesystem::exists(data / "wsl-state.json.tmp"));

  // A second save replaces the record rather than appending to it: the new port is present and the
  // old one is gone.
  ASSERT_TRUE(wsl::save_wsl_state(data, 2375, "running", 0));
  EXPECT_NE(file_text(data / "wsl-state.json").find("\"port\": 2375,"), std::string::npos);
  EXPECT_EQ(file_text(data / "wsl-state.json").find("52817"), std::string::npos);
}

TEST(WslStateFile, ClearingAMissingFileSucceedsEveryTime) {
  TempDir scratch("kw");
  ASSERT_TRUE(wsl::save_wsl_state(scratch.path(), 1, "running", 0));
  EXPECT_TRUE(wsl::clear_wsl_state(scratch.path()));
  EXPECT_FALSE(std::filesystem::exists(scratch / "wsl-state.json"));
  // Clearing is idempotent: a second clear, and a clear in a directory that does not exist, both
  // still succeed.
  EXPECT_TRUE(wsl::clear_wsl_state(scratch.path()));
  EXPECT_TRUE(wsl::clear_wsl_state(scratch / "nowhere"));
}

TEST(WslStateFile, FailuresAreIoAndLeaveThePreviousRecord) {
  TempDir scratch("kw");
  // A file where the directory should be.
  kestrelyn::test::write_file(scratch / "blocked", "x");
  // The parent path is a regular file, so the data directory cannot be created under it.
  auto blocked = wsl::save_wsl_state(scratch / "blocked" / "data", 1, "running", 0);
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().kind, kestrelyn::error::CoreErrorKind::Io);

  ASSERT_TRUE(wsl::save_wsl_state(scratch.path(), 7, "running", 0));
  const auto before = file_text(scratch / "wsl-state.json");
  // With read and execute only, the existing file can still be read but cannot be replaced or
  // removed inside the directory.
  std::filesystem::permissions(scratch.path(), std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
  auto refused = wsl::save_wsl_state(scratch.path(), 8, "running", 0);
  auto not_removed = wsl::clear_wsl_state(scratch.path());
  // Full permissions come back before any assertion, so an ASSERT that returns early still leaves
  // a directory TempDir can delete.
  std::filesystem::permissions(scratch.path(), std::filesystem::perms::owner_all);
  // Root ignores these mode bits and both calls could succeed, so the failure checks run only for
  // other users.
  if (::geteuid() != 0) {
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, kestrelyn::error::CoreErrorKind::Io);
    ASSERT_FALSE(not_removed);
    EXPECT_EQ(not_removed.error().kind, kestrelyn::error::CoreErrorKind::Io);
    // The refused save and the refused clear leave the earlier record byte for byte as it was.
    EXPECT_EQ(file_text(scratch / "wsl-state.json"), before);
  }
}

}  // namespace
