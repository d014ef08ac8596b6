// The pure pieces of the WSL command seam: listings, clean-up lines, the refusing system runner
// and the search for the root filesystem archive.

#include <gtest/gtest.h>

#include "core/wsl/commands.hpp"
#include "core/wsl/settings.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

namespace wsl = kestrelyn::wsl;
using kestrelyn::test::TempDir;
using kestrelyn::test::write_file;

// A listing matches only when some line, trimmed and compared without ASCII case, equals the name
// exactly; a longer name on the line, an empty listing or blank lines never match, and the
// byte-escaped rows fix which leading and trailing bytes the trim removes.
TEST(WslCommands, QuietListingMatchesWholeTrimmedLinesIgnoringAsciiCase) {
  const struct {
    const char* listing;
    bool listed;
  } cases[] = {
      {"Ubuntu\r\n  KESTRELYN-BACKEND  \r\n", true},
      {"kestrelyn-backend", true},
      {"kestrelyn-backend-old\n", false},
      {"old-kestrelyn-backend\n", false},
      {"", false},
      {"\n\n\n", false},
      {"\xEF\xBB\xBFkestrelyn-backend\n", false},
      {"\xC2\xA0kestrelyn-backend\xE3\x80\x80\n", true},
  };
  for (const auto& c : cases) EXPECT_EQ(wsl::parse_distro_list_quiet(c.listing, wsl::kDistroName), c.listed) << c.listing;
  // What an undecoded UTF-16 listing looks like: the NULs keep it from matching in either parser.
  const std::string with_nuls("k\0estrelyn-backend\n", 19);
  EXPECT_FALSE(wsl::parse_distro_list_quiet(with_nuls, wsl::kDistroName));
  EXPECT_FALSE(wsl::parse_distro_running_verbose(with_nuls + " Running\n", wsl::kDistroName));
}

// Running is decided per line: the name and the word Running must both appear on the same line,
// compared without case, so a header line or another distribution marked Running does not count.
TEST(WslCommands, VerboseListingNeedsTheNameAndRunningOnOneLine) {
  const struct {
    const char* listing;
    bool running;
  } cases[] = {
      {"  NAME                 STATE           VERSION\r\n* kestrelyn-backend    Running         2\r\n", true},
      {"  NAME                 STATE           VERSION\n* kestrelyn-backend    Stopped         2\n", false},
      {"* Ubuntu    Running    2\n  kestrelyn-backend    Stopped    2\n", false},
      {"  KESTRELYN-BACKEND    RUNNING    2\n", true},
      // No columns are read: a longer name that contains this one counts.
      {"  kestrelyn-backend-old    Running    2\n", true},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(wsl::parse_distro_running_verbose(c.listing, wsl::kDistroName), c.running) << c.listing;
  // Lower-casing is Unicode's: the Kelvin sign reads as k.
  EXPECT_TRUE(wsl::parse_distro_running_verbose("\xE2\x84\xAA" "estrelyn-backend Running\n", wsl::kDistroName));
}

// Splits on \n, strips a \r only when it comes right before \n, and drops only a final empty
// segment: "\n" therefore gives one empty line, while "a\n\nb" keeps its empty middle line.
TEST(WslCommands, OutputLinesDropCarriageReturnsAndAnEmptyLastLine) {
  using Lines = std::vector<std::string_view>;
  EXPECT_EQ(wsl::split_output_lines(""), Lines{});
  EXPECT_EQ(wsl::split_output_lines("a\r\nb\n"), (Lines{"a", "b"}));
  EXPECT_EQ(wsl::split_output_lines("a\n\nb"), (Lines{"a", "", "b"}));
  EXPECT_EQ(wsl::split_output_lines("a\r"), (Lines{"a\r"}));
  EXPECT_EQ(wsl::split_output_lines("\n"), (Lines{""}));
}

// Four command lines run in order inside the named distribution: socat, dockerd and containerd are
// killed by name, then a shell kills the sleep infinity process, and the trailing true makes that
// line exit 0 even when nothing matched.
TEST(WslCommands, CleanupLinesKillTheEngineThenTheSleepingScript) {
  const auto specs = wsl::cleanup_command_specs("other");
  const std::vector<wsl::CommandSpec> expected = {
      {"wsl", {"-d", "other", "--", "pkill", "socat"}},
      {"wsl", {"-d", "other", "--", "pkill", "dockerd"}},
      {"wsl", {"-d", "other", "--", "pkill", "containerd"}},
      {"wsl", {"-d", "other", "--", "sh", "-c", "pkill -f 'sleep infinity' 2>/dev/null; true"}},
  };
  EXPECT_EQ(specs, expected);
}

// Both output and spawn_detached fail with the same Other-kind error whatever the arguments,
// including an empty argument list, so nothing is ever started on this platform.
TEST(WslCommands, SystemRunnerRefusesEveryCommand) {
  wsl::SystemWslCommandRunner runner;
  const std::vector<std::vector<std::string>> argument_lists = {{}, {"--status"}, {"-d", "kestrelyn-backend", "--", "true"}};
  for (const auto& args : argument_lists) {
    auto output = runner.output("wsl", args, std::chrono::seconds(3));
    ASSERT_FALSE(output);
    EXPECT_EQ(output.error().kind, kestrelyn::error::CoreErrorKind::Other);
    EXPECT_EQ(kestrelyn::error::describe(output.error()), "unsupported_platform: WSL2 is only available on Windows");
    auto spawned = runner.spawn_detached("anything", args);
    ASSERT_FALSE(spawned);
    EXPECT_EQ(kestrelyn::error::describe(spawned.error()), "unsupported_platform: WSL2 is only available on Windows");
  }
}

// Precedence is an existing override file, then resources beside the executable, then resources
// under the data directory; an override that does not exist is skipped rather than returned. Each
// step adds a higher-ranked file and checks that it wins.
TEST(WslRootfs, CandidatesInOrderAndTheNotFoundText) {
  TempDir scratch("kw");
  const auto bin = scratch / "bin";
  const auto data = scratch / "data";
  std::filesystem::create_directories(bin / "resources");
  std::filesystem::create_directories(data / "resources");
  const auto override_file = write_file(scratch / "mine.tar.gz", "x");
  const auto missing = scratch / "missing.tar.gz";

  auto none = wsl::resolve_daemon_rootfs_path(missing, bin / "kestrelyn-daemon", data);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().kind, kestrelyn::error::CoreErrorKind::NotFound);
  EXPECT_EQ(kestrelyn::error::describe(none.error()),
            "not found: alpine-rootfs.tar.gz was not found in KESTRELYN_WSL_ROOTFS, daemon resources, or app data "
            "resources");

  const auto in_data = write_file(data / "resources" / "alpine-rootfs.tar.gz", "d");
  EXPECT_EQ(wsl::resolve_daemon_rootfs_path(missing, bin / "kestrelyn-daemon", data), in_data);
  const auto beside = write_file(bin / "resources" / "alpine-rootfs.tar.gz", "b");
  EXPECT_EQ(wsl::resolve_daemon_rootfs_path(missing, bin / "kestrelyn-daemon", data), beside);
  EXPECT_EQ(wsl::resolve_daemon_rootfs_path(std::nullopt, bin / "kestrelyn-daemon", data), beside);
  EXPECT_EQ(wsl::resolve_daemon_rootfs_path(override_file, bin / "kestrelyn-daemon", data), override_file);
}

// A bare executable name has an empty parent, so the beside-executable candidate becomes relative
// to the working directory and comes back as ./resources/alpine-rootfs.tar.gz.
TEST(WslRootfs, AnExecutableWithoutParentLooksInTheWorkingDirectory) {
  TempDir scratch("kw");
  const auto here = std::filesystem::current_path();
  std::filesystem::create_directories(scratch / "resources");
  write_file(scratch / "resources" / "alpine-rootfs.tar.gz", "x");
  std::filesystem::current_path(scratch.path());
  auto found = wsl::resolve_daemon_rootfs_path(std::nullopt, "kestrelyn-daemon", scratch / "elsewhere");
  // The working directory is restored before any assertion, because a failing ASSERT would return
  // early and leave later tests in the scratch directory.
  std::filesystem::current_path(here);
  ASSERT_TRUE(found);
  EXPECT_EQ(*found, std::filesystem::path(".") / "resources" / "alpine-rootfs.tar.gz");
}

}  // namespace
