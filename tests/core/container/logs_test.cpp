#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "core/container/logs.hpp"

namespace kestrelyn::container::logs {
namespace {

using docker::LogChunk;
using docker::StreamKind;

struct DecodeCase {
  const char* name;
  LogChunk chunk;
  bool timestamps;
  std::optional<ipc::LogLine> expected;
};

TEST(LogDecode, FollowsTheChunkRules) {
  const std::string stamp = "2024-03-05T07:08:09.123456789Z";
  const DecodeCase cases[] = {
      {"stamped line", {StreamKind::Stdout, stamp + " hello\n"}, true,
       ipc::LogLine{"stdout", stamp, "hello"}},
      {"stamp with offset", {StreamKind::Stderr, "2024-03-05T07:08:09+02:00 oops\n"}, true,
       ipc::LogLine{"stderr", "2024-03-05T07:08:09+02:00", "oops"}},
      {"timestamps off keep the text whole", {StreamKind::Stdout, stamp + " hello\n"}, false,
       ipc::LogLine{"stdout", std::nullopt, stamp + " hello"}},
      {"first word not a date", {StreamKind::Stdout, "hello world\n"}, true,
       ipc::LogLine{"stdout", std::nullopt, "hello world"}},
      {"no space at all", {StreamKind::Stdout, stamp + "\n"}, true,
       ipc::LogLine{"stdout", std::nullopt, stamp}},
      {"carriage return stays", {StreamKind::Stdout, "a\r\n"}, false,
       ipc::LogLine{"stdout", std::nullopt, "a\r"}},
      {"two lines stay one", {StreamKind::Stdout, "a\nb\n\n"}, false,
       ipc::LogLine{"stdout", std::nullopt, "a\nb"}},
      {"line feeds only", {StreamKind::Stdout, "\n\n"}, true, ipc::LogLine{"stdout", std::nullopt, ""}},
      {"empty chunk", {StreamKind::Stderr, ""}, true, ipc::LogLine{"stderr", std::nullopt, ""}},
      {"console is stdout", {StreamKind::Console, "tty\n"}, false,
       ipc::LogLine{"stdout", std::nullopt, "tty"}},
      {"stdin yields nothing", {StreamKind::Stdin, "typed\n"}, true, std::nullopt},
      {"invalid UTF-8 replaced", {StreamKind::Stdout, "a\xff" "b\n"}, false,
       ipc::LogLine{"stdout", std::nullopt, "a\xEF\xBF\xBD" "b"}},
      {"stamp keeps text after the first space", {StreamKind::Stdout, stamp + "  two spaces\n"}, true,
       ipc::LogLine{"stdout", stamp, " two spaces"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decode(c.chunk, c.timestamps), c.expected) << c.name;
  }
}

TEST(LogSince, ParsesRfc3339ToWholeSecondsAndRefusesEverythingElse) {
  struct Case {
    std::optional<std::string> text;
    std::optional<std::int64_t> seconds;  // nullopt: refused
  };
  const Case cases[] = {
      {std::nullopt, 0},
      {"1970-01-01T00:00:00Z", 0},
      {"2024-03-05T07:08:09Z", 1709622489},
      {"2024-03-05T07:08:09.999Z", 1709622489},
      {"2024-03-05T09:08:09+02:00", 1709622489},
      {"1969-12-31T23:59:59.5Z", -1},
      {"10m", std::nullopt},
      {"1709622489", std::nullopt},
      {"yesterday", std::nullopt},
      {"2024-03-05", std::nullopt},
      {"2024-03-05T07:08:09", std::nullopt},
  };
  for (const auto& c : cases) {
    auto parsed = parse_since(c.text);
    if (c.seconds) {
      ASSERT_TRUE(parsed.has_value()) << c.text.value_or("<none>");
      EXPECT_EQ(*parsed, *c.seconds) << c.text.value_or("<none>");
    } else {
      ASSERT_FALSE(parsed.has_value()) << *c.text;
      EXPECT_EQ(parsed.error().kind, error::CoreErrorKind::InvalidParam);
      EXPECT_TRUE(describe(parsed.error()).starts_with("invalid param: since: ")) << describe(parsed.error());
    }
  }
}

TEST(LogFetchOptions, DefaultsEveryFlagOnAndReadsBothBounds) {
  ipc::FetchLogsParams bare;
  bare.container_id = "web";
  auto query = options_from_fetch(bare);
  ASSERT_TRUE(query.has_value());
  EXPECT_EQ(*query, (LogsQuery{false, true, true, 0, 0, true, "all"}));

  ipc::FetchLogsParams full{"web", "5", "2024-03-05T07:08:09Z", "2024-03-05T07:08:10Z", false, false, true};
  query = options_from_fetch(full);
  ASSERT_TRUE(query.has_value());
  EXPECT_EQ(*query, (LogsQuery{false, false, true, 1709622489, 1709622490, false, "5"}));

  ipc::FetchLogsParams bad_until = bare;
  bad_until.until = "soon";
  query = options_from_fetch(bad_until);
  ASSERT_FALSE(query.has_value());
  EXPECT_EQ(query.error().kind, error::CoreErrorKind::InvalidParam);

  // `since` is read first, so its fault is the one reported.
  ipc::FetchLogsParams both_bad = bad_until;
  both_bad.since = "earlier";
  query = options_from_fetch(both_bad);
  ASSERT_FALSE(query.has_value());
  EXPECT_TRUE(describe(query.error()).starts_with("invalid param: since: "));
}

}  // namespace
}  // namespace kestrelyn::container::logs
