#include "daemon/runtime/data_dir.hpp"

#include <fstream>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "tests/support/temp_dir.hpp"

namespace runtime = kestrelyn::runtime;

TEST(AppDataDir, TheOverrideWinsThenXdgThenHome) {
  struct Case {
    runtime::DataDirEnvironment env;
    std::string expected;
  } cases[] = {
      {{"/custom", "/xdg", "/home/u"}, "/custom"},
      {{"", "/xdg", "/home/u"}, ""},
      {{std::nullopt, "/xdg", "/home/u"}, "/xdg/app.kestrelyn"},
      {{std::nullopt, "relative", "/home/u"}, "/home/u/.config/app.kestrelyn"},
      {{std::nullopt, "", "/home/u"}, "/home/u/.config/app.kestrelyn"},
      {{std::nullopt, std::nullopt, "/home/u"}, "/home/u/.config/app.kestrelyn"},
  };
  for (const auto& c : cases) {
    auto dir = runtime::app_data_dir_from(c.env);
    ASSERT_TRUE(dir.has_value());
    EXPECT_EQ(dir->string(), c.expected);
  }
}

TEST(AppDataDir, IsCreatedOwnerOnlyOrFailsWithItsPath) {
  kestrelyn::test::TempDir dir;
  auto data = dir / "config" / "app.kestrelyn";
  ASSERT_TRUE(runtime::ensure_app_data_dir(data).has_value());
  struct stat info {};
  ASSERT_EQ(::stat(data.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700);
  EXPECT_TRUE(runtime::ensure_app_data_dir(data).has_value());

  ::chmod(dir.path().c_str(), 0500);
  auto refused = runtime::ensure_app_data_dir(dir / "other");
  ::chmod(dir.path().c_str(), 0700);
  if (::geteuid() != 0) {
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().message, "failed to create app data dir " + (dir / "other").string());
    EXPECT_EQ(refused.error().causes, std::vector<std::string>{"Permission denied"});
  }
  std::ofstream(dir / "file") << "x";
  auto blocked = runtime::ensure_app_data_dir(dir / "file" / "app.kestrelyn");
  ASSERT_FALSE(blocked.has_value());
  EXPECT_EQ(blocked.error().message,
            "failed to create app data dir " + (dir / "file" / "app.kestrelyn").string());
  EXPECT_EQ(blocked.error().causes, std::vector<std::string>{"Not a directory"});
}
