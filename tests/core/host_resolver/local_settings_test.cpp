/*
 * Tests reading a folder's persist.json into PersistedLocalSettings: which shapes fall back to
 * defaults, which fail and with which step's prefix, how every truncated copy behaves, and whether
 * LocalSettingsCache notices each kind of change to the file. The cache test replays one sequence
 * of writes three ways, against recent file times, long-settled ones and a watched folder, reading
 * twice after each change so a kept answer is checked as well as a fresh one.
 */
#include "core/host_resolver/local_settings.hpp"

#include <chrono>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "tests/support/temp_dir.hpp"

namespace kestrelyn::host_resolver {
namespace {

using runtime::RuntimePreference;

// Binary mode writes the bytes exactly, an invalid UTF-8 byte included, and replaces any earlier
// content.
void write(const std::filesystem::path& path, std::string_view text) {
  std::ofstream(path, std::ios::binary) << text;
}

PersistedLocalSettings defaults() { return {}; }

// A missing file, blank text, a non-object, a missing or empty persist object and null optional
// fields all read as defaults; unknown keys are ignored and the socket path is kept untrimmed.
// Expected values list socket path, connection type, runtime preference and TCP address.
TEST(LocalSettings, ReadsPersistJson) {
  struct Case {
    std::optional<std::string> file;  // nothing: no file at all
    PersistedLocalSettings expected;
  } cases[] = {
      {std::nullopt, defaults()},
      {"", defaults()},
      {" \n\t ", defaults()},
      {"[1,2]", defaults()},
      {R"({"other":{"localConnectionType":"tcp"}})", defaults()},
      {R"({"persist":{}})", defaults()},
      {R"({"persist":{"dockerSocketPath":null,"tcpAddress":null,"theme":"dark"}})", defaults()},
      {R"({"persist":{"dockerSocketPath":" /s.sock ","runtimePreference":"podman"}})",
       {" /s.sock ", LocalConnectionType::Socket, RuntimePreference::Podman, std::nullopt}},
      {R"({"persist":{"localConnectionType":"tcp","tcpAddress":"10.0.0.5:2375"}})",
       {std::nullopt, LocalConnectionType::Tcp, RuntimePreference::Auto, "10.0.0.5:2375"}},
      {R"({"persist":{"localConnectionType":{"podman-machine":null}}})",
       {std::nullopt, LocalConnectionType::PodmanMachine, RuntimePreference::Auto, std::nullopt}},
      {R"({"persist":{"localConnectionType":"apple-container"}})",
       {std::nullopt, LocalConnectionType::AppleContainer, RuntimePreference::Auto, std::nullopt}},
  };
  // Each case gets a fresh folder, so no file from a previous case is read.
  for (const auto& c : cases) {
    test::TempDir dir;
    if (c.file) write(dir / "persist.json", *c.file);
    auto settings = read_local_settings(dir.path());
    ASSERT_TRUE(settings.has_value()) << c.file.value_or("(none)") << ": " << describe(settings.error());
    EXPECT_EQ(*settings, c.expected) << c.file.value_or("(none)");
  }
}

// Connection type names are case-sensitive and only the path and address fields accept null. A
// 200-deep nesting is valid JSON yet fails at parsing, and a lone 0xff byte, not valid UTF-8,
// fails at reading before any parse.
TEST(LocalSettings, FaultsNameTheStepThatFailed) {
  std::pair<std::string, std::string> cases[] = {
      {R"({"persist":null})", "decode local settings: "},
      {R"({"persist":"socket"})", "decode local settings: "},
      {R"({"persist":{"localConnectionType":"Socket"}})", "decode local settings: "},
      {R"({"persist":{"localConnectionType":null}})", "decode local settings: "},
      {R"({"persist":{"runtimePreference":null}})", "decode local settings: "},
      {R"({"persist":{"dockerSocketPath":5}})", "decode local settings: "},
      {R"({"persist":)", "parse persist.json: "},
      {std::string(200, '[') + std::string(200, ']'), "parse persist.json: "},
      {"{\"persist\":\"\xff\"}", "read persist.json: "},
  };
  for (const auto& [text, prefix] : cases) {
    test::TempDir dir;
    write(dir / "persist.json", text);
    auto settings = read_local_settings(dir.path());
    ASSERT_FALSE(settings.has_value()) << text;
    EXPECT_EQ(settings.error().kind, HostResolveErrorKind::Other);
    EXPECT_TRUE(describe(settings.error()).starts_with(prefix)) << describe(settings.error());
  }
}

// Cut 0 is an empty file, which reads as defaults, and the full text reads; a cut in between may
// read or fail, but any failure must come from parsing, never from decoding.
TEST(LocalSettings, EveryTruncationReadsOrFailsCleanly) {
  std::string full = R"({"persist":{"localConnectionType":"tcp","tcpAddress":"h:1","runtimePreference":"docker"}})";
  test::TempDir dir;
  for (std::size_t cut = 0; cut <= full.size(); ++cut) {
    write(dir / "persist.json", full.substr(0, cut));
    auto settings = read_local_settings(dir.path());
    if (cut == 0 || cut == full.size()) {
      EXPECT_TRUE(settings.has_value()) << cut;
    } else if (!settings) {
      EXPECT_TRUE(describe(settings.error()).starts_with("parse persist.json: ")) << cut;
    }
  }
}


// Every change shows in the next read, whether the file's times are recent (read and compared
// each time) or long settled (only looked at). A settled file changes with its times moving,
// as any later write moves them; the in-place step sets them apart by hand for that reason.
TEST(LocalSettings, TheCacheSeesEveryChange) {
  enum class How { InPlace, Rename, Remove };
  struct Step {
    How how;
    std::string text;
    std::optional<RuntimePreference> expected;  // nothing: the read fails
  } steps[] = {
      {How::InPlace, R"({"persist":{"runtimePreference":"docker"}})", RuntimePreference::Docker},
      {How::InPlace, R"({"persist":{"runtimePreference":"podman"}})", RuntimePreference::Podman},
      {How::Rename, R"({"persist":{"runtimePreference":"docker"}})", RuntimePreference::Docker},
      {How::InPlace, R"({"persist":{"runtimePreference":"podman","tcpAddress":"h:1"}})", RuntimePreference::Podman},
      {How::Remove, "", RuntimePreference::Auto},
      {How::InPlace, "{", std::nullopt},
      {How::InPlace, R"({"persist":{"runtimePreference":"docker"}})", RuntimePreference::Docker},
  };
  // Watched: the file's folder is watched, and the watch refreshed before each read.
  enum class Mode { Recent, Settled, Watched };
  for (auto mode : {Mode::Recent, Mode::Settled, Mode::Watched}) {
    bool settled = mode == Mode::Settled;
    test::TempDir dir;
    auto path = dir / "persist.json";
    auto real_now = std::chrono::system_clock::now();
    // In Settled mode the cache's clock stays one hour past the test's start and each step dates
    // the file index hours back, so to the cache the file is at least two hours old; step 3, for
    // example, sits about 4 hours before the cache's now.
    LocalSettingsCache cache([&] { return settled ? real_now + std::chrono::hours(1) : std::chrono::system_clock::now(); });
    base::fs::PathWatch watch;
    int index = 0;
    for (const auto& step : steps) {
      ++index;
      switch (step.how) {
        case How::InPlace: write(path, step.text); break;
        case How::Rename:
          write(dir / "next.json", step.text);
          std::filesystem::rename(dir / "next.json", path);
          break;
        case How::Remove: std::filesystem::remove(path); break;
      }
      // Dating follows the write, which would otherwise have left the time current; Remove is
      // skipped as no file is left.
      if (settled && step.how != How::Remove) {
        std::filesystem::last_write_time(path, std::filesystem::file_time_type::clock::now() - std::chrono::hours(index));
      }
      // A second read with nothing changed checks that what the cache kept after the first read
      // still matches the file.
      for (int again = 0; again < 2; ++again) {
        watch.refresh();
        // Only Watched mode hands the watch to the cache; the other modes pass null.
        auto read = cache.read(dir.path(), mode == Mode::Watched ? &watch : nullptr);
        std::string where = (mode == Mode::Settled   ? "settled, step "
                             : mode == Mode::Watched ? "watched, step "
                                                     : "recent, step ") +
                            std::to_string(index);
        // Only the step writing "{" is expected to fail, with a parse error, and the checks below
        // are skipped for it.
        if (!step.expected) {
          ASSERT_FALSE(read.has_value()) << where;
          EXPECT_TRUE(describe(read.error()).starts_with("parse persist.json: ")) << where;
          continue;
        }
        ASSERT_TRUE(read.has_value()) << where << ": " << describe(read.error());
        EXPECT_EQ(read->runtime_preference, *step.expected) << where;
        // A TCP address must be present exactly when the step's text names one.
        EXPECT_EQ(read->tcp_address.has_value(), step.text.find("tcpAddress") != std::string::npos) << where;
      }
    }
  }
}

}  // namespace
}  // namespace kestrelyn::host_resolver
