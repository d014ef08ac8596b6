/*
 * Tests the helpers that write a file through a temporary file beside it and then move it into
 * place, and the helper that creates owner-only chains of directories. Each test works in a fresh
 * TempDir. It checks the contents, the permission bits read with lstat and the sorted directory
 * listing, so a temporary sibling left behind or a wrong mode fails the test. The TemporarySibling
 * tests drive the order create, write, then commit, commit_without_replacing or discard, and check
 * that the target changes only at a commit.
 */
#include "base/fs/atomic_file.hpp"

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>
#include <iterator>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "base/fs/private_directory.hpp"
#include "tests/support/temp_dir.hpp"

namespace base_fs = kestrelyn::base::fs;
using kestrelyn::test::TempDir;

namespace {

// Opens in binary mode so no newline translation alters the bytes compared; the iterator pair
// copies everything up to end of stream.
std::string read(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Keeps only the permission bits (mask 0777), so the file type bits don't disturb comparisons with
// 0600 or 0644. lstat reports a link itself rather than what it points to, and a failed call is
// recorded as a test failure while the zeroed struct gives 0.
mode_t mode_of(const std::filesystem::path& path) {
  struct stat info {};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return info.st_mode & 0777;
}

}  // namespace

// Sorted so comparisons against an expected vector don't depend on directory iteration order; a
// list holding only the target shows that no temporary sibling was left.
std::vector<std::string> names_in(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// The file starts as 0644, so the 0600 check shows that the mode comes from the call and not from
// the file being replaced.
TEST(ReplaceFileAtomically, ReplacesTheTargetOwnerOnlyAndLeavesNoSibling) {
  TempDir dir;
  auto target = dir / "state.json";
  std::ofstream(target) << "old";
  ::chmod(target.c_str(), 0644);
  ASSERT_TRUE(base_fs::replace_file_atomically(target, "new contents", 0600).has_value());
  EXPECT_EQ(read(target), "new contents");
  EXPECT_EQ(mode_of(target), 0600);
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"state.json"});
}

// The parent directory does not exist, so nothing can be created beside the target, and the
// failure surfaces as no_such_file_or_directory.
TEST(ReplaceFileAtomically, AFailedWriteLeavesTheTargetAlone) {
  TempDir dir;
  auto target = dir / "missing-dir" / "state.json";
  auto result = base_fs::replace_file_atomically(target, "x", 0600);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), std::errc::no_such_file_or_directory);
}

// Two siblings of one target get distinct hidden names in the target's own directory, made of a
// dot, the target's file name and another dot before a unique part.
TEST(TemporarySibling, EachWriterHasItsOwnAndOnlyACommitTouchesTheTarget) {
  TempDir dir;
  auto target = dir / "saved.tar";
  std::ofstream(target) << "old";
  auto first = base_fs::TemporarySibling::create(target, 0600, base_fs::ModeRule::Exact);
  auto second = base_fs::TemporarySibling::create(target, 0600, base_fs::ModeRule::Exact);
  ASSERT_TRUE(first && second);
  EXPECT_NE(first->path(), second->path());
  EXPECT_EQ(first->path().parent_path(), dir.path());
  EXPECT_TRUE(first->path().filename().string().starts_with(".saved.tar."));
  ASSERT_TRUE(first->write("first"));
  ASSERT_TRUE(second->write("second"));
  // Writing only fills the temporary files; the target keeps its old contents until a commit.
  EXPECT_EQ(read(target), "old");

  // Discarding removes the second temporary file at once and leaves the target untouched.
  second->discard();
  EXPECT_FALSE(std::filesystem::exists(second->path()));
  EXPECT_EQ(read(target), "old");
  ASSERT_TRUE(first->commit());
  EXPECT_EQ(read(target), "first");
  // The commit moved the first sibling onto the target and the discarded one is gone, so only the
  // target remains.
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"saved.tar"});
}

// Both siblings exist before either commits. The first commit_without_replacing creates the
// target, and the second is refused with file_exists, so the target keeps the first writer's
// contents and mode.
TEST(TemporarySibling, ACommitWithoutReplacingKeepsAFileThatAppearedMeanwhile) {
  TempDir dir;
  auto target = dir / "backup.tar.gz";
  auto late = base_fs::TemporarySibling::create(target, 0600, base_fs::ModeRule::Exact);
  auto early = base_fs::TemporarySibling::create(target, 0600, base_fs::ModeRule::Exact);
  ASSERT_TRUE(late && early);
  ASSERT_TRUE(late->write("late"));
  ASSERT_TRUE(early->write("early"));
  ASSERT_TRUE(early->commit_without_replacing());
  auto refused = late->commit_without_replacing();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), std::errc::file_exists);
  EXPECT_EQ(read(target), "early");
  EXPECT_EQ(mode_of(target), 0600);
  // The refused sibling's temporary file is not left behind either.
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"backup.tar.gz"});
}

// Leaving the inner scope destroys the uncommitted sibling, and that removes its file.
TEST(TemporarySibling, DroppedUncommittedItIsRemoved) {
  TempDir dir;
  std::filesystem::path left;
  {
    auto sibling = base_fs::TemporarySibling::create(dir / "x", 0600, base_fs::ModeRule::Exact);
    ASSERT_TRUE(sibling);
    left = sibling->path();
    ASSERT_TRUE(std::filesystem::exists(left));
  }
  EXPECT_FALSE(std::filesystem::exists(left));
  EXPECT_TRUE(names_in(dir.path()).empty());
}

// umask 027 is set around both creates and restored before any assertion can return early. Exact
// ignores the umask, so 0644 stays 0644; LessUmask clears the umask bits, so 0666 & ~027 = 0640.
TEST(TemporarySibling, ModeIsExactOrLessTheUmask) {
  TempDir dir;
  const mode_t previous = ::umask(027);
  auto exact = base_fs::TemporarySibling::create(dir / "secret", 0644, base_fs::ModeRule::Exact);
  auto user = base_fs::TemporarySibling::create(dir / "export", 0666, base_fs::ModeRule::LessUmask);
  ::umask(previous);
  ASSERT_TRUE(exact && user);
  EXPECT_EQ(mode_of(exact->path()), 0644);
  EXPECT_EQ(mode_of(user->path()), 0640);
}

// Each missing level is made 0700, and an existing level keeps its mode (the 0755 set by hand
// survives a second call). An empty path succeeds, and a regular file standing in the way yields
// not_a_directory.
TEST(CreatePrivateDirectories, CreatesMissingLevelsOwnerOnly) {
  TempDir dir;
  ASSERT_TRUE(base_fs::create_private_directories(dir / "a" / "b" / "c").has_value());
  EXPECT_EQ(mode_of(dir / "a"), 0700);
  EXPECT_EQ(mode_of(dir / "a" / "b" / "c"), 0700);
  ::chmod((dir / "a").c_str(), 0755);
  ASSERT_TRUE(base_fs::create_private_directories(dir / "a" / "b").has_value());
  EXPECT_EQ(mode_of(dir / "a"), 0755);
  EXPECT_TRUE(base_fs::create_private_directories("").has_value());
  std::ofstream(dir / "file") << "x";
  auto blocked = base_fs::create_private_directories(dir / "file" / "sub");
  ASSERT_FALSE(blocked.has_value());
  EXPECT_EQ(blocked.error(), std::errc::not_a_directory);
}
