// The client binary against a loopback server of the test's own that speaks the daemon's side:
// what it sends, what it prints and how it exits, line for line.

#include <gtest/gtest.h>

#include "tests/e2e/cli_harness.hpp"
#include "tests/support/recording_daemon.hpp"

namespace {

using kestrelyn::test::CliHome;
using kestrelyn::test::RecordingDaemon;

}  // namespace

TEST(CliClient, HostHeaderFollowsFlagThenEnvironmentThenStickyHost) {
  CliHome home;
  RecordingDaemon daemon;
  daemon.write_discovery(home.data_dir());
  daemon.answer("/v1/call/list_networks", 200, "[]");

  auto plain = home.run({"call", "list_networks", "{}"});
  ASSERT_TRUE(plain.ok()) << plain.describe();
  EXPECT_EQ(plain.out, "[]\n");

  auto sticky = home.run({"host", "use", "nas"});
  ASSERT_TRUE(sticky.ok()) << sticky.describe();
  EXPECT_EQ(sticky.out, "{\"hostId\":\"nas\",\"source\":\"sticky\"}\n");

  ASSERT_TRUE(home.run({"call", "list_networks", "{}"}).ok());
  ASSERT_TRUE(home.run({"call", "list_networks", "{}"}, home.options({{"KESTRELYN_HOST", "env-host"}})).ok());
  ASSERT_TRUE(home.run({"--host", "flag-host", "call", "list_networks", "{}"},
                       home.options({{"KESTRELYN_HOST", "env-host"}}))
                  .ok());
  ASSERT_TRUE(home.run({"call", "list_networks", "{}"}, home.options({{"KESTRELYN_HOST", ""}})).ok());

  auto calls = daemon.calls();
  ASSERT_EQ(calls.size(), 5u);
  const char* expected[] = {"LOCALHOST", "nas", "env-host", "flag-host", ""};
  for (std::size_t i = 0; i < calls.size(); ++i) {
    EXPECT_EQ(calls[i].header("x-kestrelyn-host"), expected[i]) << i;
    EXPECT_EQ(calls[i].body, R"({"confirm":false,"params":{}})");
  }

  auto current = home.run({"--host", "ignored", "host", "current"}, home.options({{"KESTRELYN_HOST", "env-host"}}));
  EXPECT_EQ(current.out, "{\"hostId\":\"env-host\",\"source\":\"env\"}\n");
}

TEST(CliClient, DestructiveCallWithoutYesSendsNothing) {
  CliHome home;
  RecordingDaemon daemon;
  daemon.write_discovery(home.data_dir());
  daemon.answer("/v1/call/remove_container", 200, "");

  auto refused = home.run({"call", "remove_container", R"({"name":"x"})"});
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_EQ(refused.out, "");
  EXPECT_EQ(refused.err,
            "{\"code\":\"confirmation_required\",\"message\":\"confirmation required for destructive "
            "command\"}\n");
  EXPECT_TRUE(daemon.calls().empty());

  auto confirmed = home.run({"call", "remove_container", R"({"name":"x"})", "-y"});
  ASSERT_TRUE(confirmed.ok()) << confirmed.describe();
  EXPECT_EQ(confirmed.out, "null\n");
  ASSERT_EQ(daemon.calls().size(), 1u);
  EXPECT_EQ(daemon.calls()[0].body, R"({"confirm":true,"params":{"name":"x"}})");
}

TEST(CliClient, DaemonErrorBodyIsPrintedOnStandardErrorWithExitOne) {
  CliHome home;
  RecordingDaemon daemon;
  daemon.write_discovery(home.data_dir());
  daemon.answer("/v1/call/inspect_container_config", 404,
                R"({"error":{"code":"not_found","message":"not found: nope","details":{"id":"nope"}}})");
  auto answer = home.run({"call", "inspect_container_config", R"({"name":"nope"})"});
  EXPECT_EQ(answer.exit_code, 1);
  EXPECT_EQ(answer.out, "");
  EXPECT_EQ(answer.err, "{\"code\":\"not_found\",\"message\":\"not found: nope\"}\n");
}

TEST(CliClient, PrettyListAndCompactCall) {
  CliHome home;
  RecordingDaemon daemon;
  daemon.write_discovery(home.data_dir());
  daemon.answer("/v1/call/list_container", 200, R"([{"state":"running","id":"abc"}])");
  auto pretty = home.run({"--pretty", "container", "list"});
  ASSERT_TRUE(pretty.ok()) << pretty.describe();
  EXPECT_EQ(pretty.out, "[\n  {\n    \"id\": \"abc\",\n    \"state\": \"running\"\n  }\n]\n");
  auto call = home.run({"--pretty", "call", "list_container", "{}"});
  EXPECT_EQ(call.out, "[{\"id\":\"abc\",\"state\":\"running\"}]\n");
}

TEST(CliClient, MissingDaemonProgramExitsThreeAndStartsNothing) {
  CliHome home;
  auto options = home.options({{"KESTRELYN_DAEMON_EXE", (home.data_dir() / "missing").string()}});
  auto failed = home.run({"container", "list"}, options);
  EXPECT_EQ(failed.exit_code, 3);
  EXPECT_EQ(failed.out, "");
  EXPECT_EQ(failed.err.rfind(R"({"code":"daemon_start_failed","message":"failed to start Kestrelyn daemon: )", 0), 0u)
      << failed.err;
  EXPECT_FALSE(std::filesystem::exists(home.data_dir() / "daemon-start.lock"));
}

TEST(CliClient, TerminalWithoutATtyIsPlainTextAndStartsNoDaemon) {
  CliHome home;
  auto refused = home.run({"container", "terminal", "web"});
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_EQ(refused.err, "container terminal requires a TTY on stdin and stdout\n");
  EXPECT_FALSE(std::filesystem::exists(home.data_dir()));
}

TEST(CliClient, UsageErrorsAndHelpBelongToTheParser) {
  CliHome home;
  auto none = home.run({});
  EXPECT_EQ(none.exit_code, 2);
  EXPECT_NE(none.err.find("Usage: kestrelyn"), std::string::npos);
  auto version = home.run({"--version"});
  EXPECT_EQ(version.exit_code, 0);
  EXPECT_EQ(version.out, "kestrelyn 6.0.0\n");
  auto missing = home.run({"call", "list_container"});
  EXPECT_EQ(missing.exit_code, 2);
  EXPECT_EQ(missing.out, "");
  EXPECT_FALSE(std::filesystem::exists(home.data_dir()));
}
