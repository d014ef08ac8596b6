#include "core/cli_resolver/cli_resolver.hpp"

#include <fstream>

#include <gtest/gtest.h>

#include "tests/support/temp_dir.hpp"

namespace kestrelyn::cli_resolver {
namespace {

namespace fs = std::filesystem;

void make_file(const fs::path& path, fs::perms perms) {
  fs::create_directories(path.parent_path());
  { std::ofstream(path) << "#!/bin/sh\n"; }
  fs::permissions(path, perms);
}

constexpr auto kExecutable = fs::perms::owner_all;
constexpr auto kPlain = fs::perms::owner_read | fs::perms::owner_write;

TEST(ResolvedCli, SearchesPathThenTheHomeInstallDirectory) {
  test::TempDir dir;
  make_file(dir / "first/kt-tool", kPlain);  // not executable: skipped
  make_file(dir / "second/kt-tool", kExecutable);
  make_file(dir / "home/.docker/bin/kt-tool", kExecutable);
  make_file(dir / "work/rel/kt-tool", kExecutable);

  std::string path = (dir / "first").string() + ":rel:" + (dir / "second").string();
  auto found = ResolvedCli::discover_in("kt-tool", path, dir / "home", dir / "work");
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->path(), dir / "second/kt-tool");

  // Without PATH, and with only a relative entry, the home directory's .docker/bin is reached.
  for (std::optional<std::string_view> variable : {std::optional<std::string_view>{}, std::optional<std::string_view>{"rel"}}) {
    auto from_home = ResolvedCli::discover_in("kt-tool", variable, dir / "home", dir / "work");
    ASSERT_TRUE(from_home.has_value());
    EXPECT_EQ(from_home->path(), dir / "home/.docker/bin/kt-tool");
  }

  // A name with a slash is that path alone. (The tool has a name of its own: the fixed
  // directories of this machine may hold a real docker.)
  auto by_path = ResolvedCli::discover_in("rel/kt-tool", path, std::nullopt, dir / "work");
  ASSERT_TRUE(by_path.has_value());
  EXPECT_EQ(by_path->path(), dir / "work/rel/kt-tool");
  EXPECT_FALSE(ResolvedCli::discover_in("second/kt-tool", path, dir / "home", dir / "work").has_value());
}

TEST(ResolvedCli, TheFailureNamesTheFixedPlacesWhateverWasSearched) {
  test::TempDir dir;
  auto missing = ResolvedCli::discover_in("kestrelyn-no-such-tool", std::nullopt, std::nullopt, dir.path());
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(error::describe(to_core_error(missing.error())),
            "kestrelyn-no-such-tool CLI not found on PATH or in known install locations (/usr/local/bin, "
            "/opt/homebrew/bin, /opt/podman/bin, ~/.docker/bin)");
}

}  // namespace
}  // namespace kestrelyn::cli_resolver
