#include "base/fs/atomic_file.hpp"

#include <fstream>
#include <iterator>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "base/fs/private_directory.hpp"
#include "tests/support/temp_dir.hpp"

namespace fs = kestrelyn::base::fs;
using kestrelyn::test::TempDir;

namespace {

std::string read(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

mode_t mode_of(const std::filesystem::path& path) {
  struct stat info {};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return info.st_mode & 0777;
}

}  // namespace

TEST(ReplaceFileAtomically, ReplacesTheTargetOwnerOnly) {
  TempDir dir;
  auto target = dir / "state.json";
  std::ofstream(target) << "old";
  ::chmod(target.c_str(), 0644);
  ASSERT_TRUE(fs::replace_file_atomically(target, "new contents", 0600).has_value());
  EXPECT_EQ(read(target), "new contents");
  EXPECT_EQ(mode_of(target), 0600);
  EXPECT_FALSE(std::filesystem::exists(dir / "state.json.tmp"));
}

TEST(ReplaceFileAtomically, NeverWritesThroughALeftoverOrPlantedSibling) {
  TempDir dir;
  auto target = dir / "state.json";
  auto victim = dir / "victim";
  std::ofstream(victim) << "precious";
  std::filesystem::create_symlink(victim, fs::temporary_sibling(target));
  ASSERT_TRUE(fs::replace_file_atomically(target, "{}", 0600).has_value());
  EXPECT_EQ(read(victim), "precious");
  EXPECT_EQ(read(target), "{}");
  EXPECT_FALSE(std::filesystem::is_symlink(target));
}

TEST(ReplaceFileAtomically, AFailedWriteLeavesTheTargetAlone) {
  TempDir dir;
  auto target = dir / "missing-dir" / "state.json";
  auto result = fs::replace_file_atomically(target, "x", 0600);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), std::errc::no_such_file_or_directory);
}

TEST(CreatePrivateDirectories, CreatesMissingLevelsOwnerOnly) {
  TempDir dir;
  ASSERT_TRUE(fs::create_private_directories(dir / "a" / "b" / "c").has_value());
  EXPECT_EQ(mode_of(dir / "a"), 0700);
  EXPECT_EQ(mode_of(dir / "a" / "b" / "c"), 0700);
  ::chmod((dir / "a").c_str(), 0755);
  ASSERT_TRUE(fs::create_private_directories(dir / "a" / "b").has_value());
  EXPECT_EQ(mode_of(dir / "a"), 0755);
  EXPECT_TRUE(fs::create_private_directories("").has_value());
  std::ofstream(dir / "file") << "x";
  auto blocked = fs::create_private_directories(dir / "file" / "sub");
  ASSERT_FALSE(blocked.has_value());
  EXPECT_EQ(blocked.error(), std::errc::not_a_directory);
}
