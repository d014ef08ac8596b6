// The client binary against a loopback server of the test's own that speaks the daemon's side:
// what it sends, what it prints and how it exits, line for line.

#include <algorithm>

#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/e2e/cli_harness.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/recording_daemon.hpp"

namespace {

using kestrelyn::test::CliHome;
using kestrelyn::test::RecordingDaemon;

}  // namespace

// Five calls in turn record the host header. The first sends the default LOCALHOST, then the
// sticky host set by host use, then KESTRELYN_HOST over the sticky host, then --host over both.
// Finally an empty KESTRELYN_HOST is sent as an empty header instead of falling back to the sticky
// host.
TEST(CliClient, HostHeaderFollowsFlagThenEnvironmentThenStickyHost) {
  CliHome home;
  RecordingDaemon daemon;
  // write_discovery puts this server's discovery record in the client's data folder, so the
  // client's calls reach the recording server.
  daemon.write_discovery(home.data_dir());
  daemon.answer("/v1/call/list_networks", 200, "[]");

  auto plain = home.run({"call", "list_networks", "{}"});
  ASSERT_TRUE(plain.ok()) << plain.describe();
  EXPECT_EQ(plain.out, "[]\n");

  auto sticky = home.run({"host", "use", "nas"});
  ASSERT_TRUE(sticky.ok()) << sticky.describe();
  // host use answers with the chosen host and its source as compact JSON.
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
    // Every call sends the same body: the params object and confirm false, with keys in ascending
    // order.
    EXPECT_EQ(calls[i].body, R"({"confirm":false,"params":{}})");
  }

  // host current reports the environment value although --host is given, so this subcommand does
  // not take the flag into account.
  auto current = home.run({"--host", "ignored", "host", "current"}, home.options({{"KESTRELYN_HOST", "env-host"}}));
  EXPECT_EQ(current.out, "{\"hostId\":\"env-host\",\"source\":\"env\"}\n");
}

TEST(CliClient, DestructiveCallWithoutYesSendsNothing) {
  CliHome home;
  RecordingDaemon daemon;
  daemon.write_discovery(home.data_dir());
  daemon.answer("/v1/call/remove_container", 200, "");

  // Without -y, remove_container is refused: the client prints a confirmation_required record on
  // stderr, exits 1 and sends nothing.
  auto refused = home.run({"call", "remove_container", R"({"name":"x"})"});
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_EQ(refused.out, "");
  EXPECT_EQ(refused.err,
            "{\"code\":\"confirmation_required\",\"message\":\"confirmation required for destructive "
            "command\"}\n");
  EXPECT_TRUE(daemon.calls().empty());

  auto confirmed = home.run({"call", "remove_container", R"({"name":"x"})", "-y"});
  ASSERT_TRUE(confirmed.ok()) << confirmed.describe();
  // The empty 200 body is printed as null.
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
  // The client keeps the error's code and message and drops details.
  EXPECT_EQ(answer.err, "{\"code\":\"not_found\",\"message\":\"not found: nope\"}\n");
}

TEST(CliClient, PrettyListAndCompactCall) {
  CliHome home;
  RecordingDaemon daemon;
  daemon.write_discovery(home.data_dir());
  daemon.answer("/v1/call/list_container", 200, R"([{"state":"running","id":"abc"}])");
  auto pretty = home.run({"--pretty", "container", "list"});
  ASSERT_TRUE(pretty.ok()) << pretty.describe();
  // --pretty indents a list command's output by two spaces per level with keys sorted. call output
  // stays compact, with sorted keys, even when --pretty is given.
  EXPECT_EQ(pretty.out, "[\n  {\n    \"id\": \"abc\",\n    \"state\": \"running\"\n  }\n]\n");
  auto call = home.run({"--pretty", "call", "list_container", "{}"});
  EXPECT_EQ(call.out, "[{\"id\":\"abc\",\"state\":\"running\"}]\n");
}

TEST(CliClient, MissingDaemonProgramExitsThreeAndStartsNothing) {
  CliHome home;
  // KESTRELYN_DAEMON_EXE points at a path where no file exists. Exit code 3 sets a failed daemon
  // start apart from the exit 1 of other errors, and the start lock file must not remain.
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
  // The data folder is never created, so the TTY check comes before any daemon lookup.
  EXPECT_FALSE(std::filesystem::exists(home.data_dir()));
}

TEST(CliClient, UsageErrorsAndHelpBelongToTheParser) {
  CliHome home;
  auto none = home.run({});
  // Exit 2 marks usage errors. A call without its params argument is one too, and like a run with
  // no arguments it creates no data folder.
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

// Values far longer than any real one, from each place a host or the token comes from: a clean
// error and exit 1, nothing sent, never an abort.
TEST(CliClient, OverlongHostsAndTokensAreRefusedCleanly) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::pair<std::string, std::string>> env;
    std::string sticky;  // stickyHost of the client configuration, when not empty
    bool long_token = false;
    std::string error;  // the start of the error record
  };
  // 65535 bytes against the 4096 the message names as the limit.
  const std::string flag_host(65535, 'a');
  const std::string env_host(100 * 1024, 'e');  // one variable holds at most 128 KiB
  const std::string mebibyte(1024 * 1024, 's');
  const std::vector<Case> cases = {
      {"--host", {"--host", flag_host, "container", "list"}, {}, "", false,
       R"({"code":"other_error","message":"host id from --host is 65535 bytes long; at most 4096 are accepted"})"},
      {"KESTRELYN_HOST", {"container", "list"}, {{"KESTRELYN_HOST", env_host}}, "", false,
       R"({"code":"other_error","message":"host id from KESTRELYN_HOST is 102400 bytes long)"},
      {"stickyHost", {"container", "list"}, {}, mebibyte, false,
       R"({"code":"other_error","message":"host id from the client configuration's stickyHost is 1048576 bytes long)"},
      {"stickyHost, stream", {"events"}, {}, mebibyte, false,
       R"({"code":"other_error","message":"host id from the client configuration's stickyHost)"},
      {"token", {"container", "list"}, {}, "", true, R"({"code":"io_error","message":")"},
      {"host use", {"host", "use", flag_host}, {}, "", false,
       R"({"code":"other_error","message":"host id is 65535 bytes long; at most 4096 are accepted"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CliHome home;
    RecordingDaemon daemon;
    daemon.write_discovery(home.data_dir());
    // The sticky host is written straight into the client configuration file, because host use
    // refuses overlong ids itself.
    if (!c.sticky.empty()) {
      kestrelyn::test::write_file(home.data_dir() / "kestrelyn-cli.json", R"({"stickyHost":")" + c.sticky + "\"}");
    }
    // The discovery record carries this process's pid and the server's port, but a 1 MiB token.
    // The client fails with io_error before sending anything.
    if (c.long_token) {
      kestrelyn::test::write_file(home.discovery_file(),
                                  R"({"version":1,"pid":)" + std::to_string(::getpid()) + R"(,"port":)" + std::to_string(daemon.port()) + R"(,"token":")" +
                                      mebibyte + R"(","startedAt":"2024-01-01T00:00:00Z"})");
    }
    auto result = home.run(c.args, home.options(c.env));
    // Messages are cut to 400 characters, since the output can carry a mebibyte-long value.
    EXPECT_EQ(result.exit_code, 1) << result.describe().substr(0, 400);
    EXPECT_EQ(result.signal, 0);
    EXPECT_EQ(result.out, "");
    EXPECT_TRUE(result.err.starts_with(c.error)) << result.err.substr(0, 400);
    // Exactly one newline: however long the value, the error is a single record line.
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err.substr(0, 400);
    EXPECT_TRUE(daemon.calls().empty());
  }
}
