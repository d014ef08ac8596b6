#include "base/fs/path_watch.hpp"

#include <sys/stat.h>

#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/temp_dir.hpp"

namespace kestrelyn::base::fs {
namespace {

namespace stdfs = std::filesystem;

// Each change is made after the path's number was taken; the next refresh must move it. The
// folder holds the watched file "f", a sibling "other", a folder "d" with a file "g" in it and
// a link "l" to "d".
TEST(PathWatch, EveryChangeOnTheWayMovesTheNumber) {
  struct Case {
    std::string name;
    std::string watched;  // relative to the folder
    std::function<void(const stdfs::path&)> change;
  } cases[] = {
      {"rewrite in place", "f", [](const stdfs::path& at) { test::write_file(at / "f", "b"); }},
      {"rename over", "f",
       [](const stdfs::path& at) {
         test::write_file(at / "next", "c");
         stdfs::rename(at / "next", at / "f");
       }},
      {"remove", "f", [](const stdfs::path& at) { stdfs::remove(at / "f"); }},
      {"mode", "f", [](const stdfs::path& at) { ::chmod((at / "f").c_str(), 0644); }},
      {"create where nothing was", "absent", [](const stdfs::path& at) { test::write_file(at / "absent", ""); }},
      {"create a missing folder", "new/file", [](const stdfs::path& at) { stdfs::create_directory(at / "new"); }},
      {"a file through a link", "l/g", [](const stdfs::path& at) { test::write_file(at / "d/g", "b"); }},
      {"the link pointed elsewhere", "l/g",
       [](const stdfs::path& at) {
         stdfs::create_directory(at / "e");
         stdfs::remove(at / "l");
         stdfs::create_directory_symlink("e", at / "l");
       }},
      {"the folder on the way renamed", "d/g", [](const stdfs::path& at) { stdfs::rename(at / "d", at / "moved"); }},
      {"the folder on the way closed to us", "d/g", [](const stdfs::path& at) { ::chmod((at / "d").c_str(), 0); }},
      {"a parent step on the way", "d/../f", [](const stdfs::path& at) { test::write_file(at / "f", "b"); }},
  };
  for (const auto& c : cases) {
    test::TempDir dir;
    test::write_file(dir / "f", "a");
    test::write_file(dir / "other", "a");
    stdfs::create_directory(dir / "d");
    test::write_file(dir / "d/g", "a");
    stdfs::create_directory_symlink("d", dir / "l");

    PathWatch watch;
    auto before = watch.version(dir / c.watched);
    ASSERT_TRUE(before.has_value()) << c.name;
    watch.refresh();
    ASSERT_EQ(watch.version(dir / c.watched), before) << c.name << ": moved with nothing changed";

    c.change(dir.path());
    watch.refresh();
    EXPECT_NE(watch.version(dir / c.watched), before) << c.name;
    ::chmod((dir / "d").c_str(), 0700);  // so the folder can be removed
  }
}

// What the path does not go through leaves its number alone, and a moved number settles again
// once nothing more changes.
TEST(PathWatch, OtherNamesLeaveTheNumberAlone) {
  test::TempDir dir;
  test::write_file(dir / "f", "a");
  PathWatch watch;
  auto before = watch.version(dir / "f");
  ASSERT_TRUE(before.has_value());

  test::write_file(dir / "other", "a");
  stdfs::create_directory(dir / "sub");
  stdfs::remove(dir / "other");
  watch.refresh();
  EXPECT_EQ(watch.version(dir / "f"), before);

  test::write_file(dir / "f", "b");
  watch.refresh();
  auto after = watch.version(dir / "f");
  EXPECT_NE(after, before);
  watch.refresh();
  EXPECT_EQ(watch.version(dir / "f"), after);
}

// Many paths and a burst of changes larger than one read: every path still sees its change.
TEST(PathWatch, ABurstOfChangesReachesEveryPath) {
  test::TempDir dir;
  PathWatch watch;
  constexpr int kFiles = 64;
  auto file = [&dir](int i) { return dir / ("file-with-a-long-name-" + std::to_string(i)); };
  std::vector<std::optional<std::uint64_t>> before;
  for (int i = 0; i < kFiles; ++i) {
    test::write_file(file(i), "a");
    before.push_back(watch.version(file(i)));
    ASSERT_TRUE(before.back().has_value());
  }
  for (int round = 0; round < 40; ++round) {
    for (int i = 0; i < kFiles; ++i) test::write_file(file(i), "b");
  }
  watch.refresh();
  for (int i = 0; i < kFiles; ++i) EXPECT_NE(watch.version(file(i)), before[i]) << i;
}

// Changes the kernel does not hear about are never vouched for.
TEST(PathWatch, KernelFileSystemsAreNotWatched) {
  PathWatch watch;
  EXPECT_FALSE(watch.version("/proc/self/status").has_value());
}

}  // namespace
}  // namespace kestrelyn::base::fs
