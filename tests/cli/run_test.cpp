/*
 * Tests run and dispatch: which parsed command lines need the daemon, and that local commands and
 * the terminal tty check finish without starting one. It also checks that value commands print
 * compact JSON whatever --pretty says. ClientEnvironment sets environment variables and gives each
 * test its own data directory. RecordingDaemon, made findable by write_discovery, serves canned
 * answers and records each call. parsed expects command_line::parse to accept the arguments.
 */
#include "cli/run.hpp"

#include <sstream>

#include <gtest/gtest.h>

#include "cli/command_line/parse.hpp"
#include "cli/dispatch/dispatch.hpp"
#include "tests/support/client_environment.hpp"
#include "tests/support/recording_daemon.hpp"

namespace {

using namespace kestrelyn::cli;
using kestrelyn::test::ClientEnvironment;
using kestrelyn::test::RecordingDaemon;

Cli parsed(std::vector<std::string> args) {
  std::ostringstream out, err;
  auto outcome = command_line::parse(args, out, err);
  // On a refused parse this records the failure with the error text, and std::get then throws
  // bad_variant_access.
  EXPECT_TRUE(std::holds_alternative<Cli>(outcome)) << err.str();
  return std::move(std::get<Cli>(outcome));
}

struct Transcript {
  std::expected<void, error::CliError> result;
  std::string out;
  std::string err;
};

Transcript run_line(std::vector<std::string> args) {
  std::ostringstream out, err;
  output::Output output(out, err);
  // run needs the argument vector only for parsing, so it is moved in.
  auto result = run(parsed(std::move(args)), output);
  return {std::move(result), out.str(), err.str()};
}

}  // namespace

TEST(Run, WhichCommandsMakeSureOfTheDaemon) {
  struct Case {
    std::vector<std::string> args;
    bool needs;
  };
  // Selection commands (current, use), wsl, tunnel create and container terminal are answered
  // without the daemon. Lists, events, hub, trivy, schema and call need it.
  const Case cases[] = {
      {{"container", "list"}, true},
      {{"container", "terminal", "web"}, false},
      {{"host", "current"}, false},
      {{"host", "use", "x"}, false},
      {{"k8s", "cluster", "current"}, false},
      {{"k8s", "cluster", "use", "c"}, false},
      {{"k8s", "namespace", "current"}, false},
      {{"k8s", "namespace", "use", "n"}, false},
      {{"k8s", "cluster", "list"}, true},
      {{"k8s", "namespace", "list"}, true},
      {{"k8s", "pod", "list"}, true},
      {{"tunnel", "create", "c", "--all"}, false},
      {{"tunnel", "list"}, true},
      {{"wsl", "status"}, false},
      {{"wsl", "config", "read"}, false},
      {{"events"}, true},
      {{"hub", "search", "x"}, true},
      {{"trivy", "status"}, true},
      {{"schema"}, true},
      {{"call", "list_container", "{}"}, true},
  };
  for (const auto& c : cases) EXPECT_EQ(needs_daemon(parsed(c.args)), c.needs) << c.args.front();
}

TEST(Run, TerminalWithoutATtyIsRefusedBeforeAnyDaemon) {
  ClientEnvironment environment;
  // This variable makes the run treat the terminal as no tty, and the daemon path points nowhere.
  // The data directory still not existing afterwards shows nothing was started before the refusal.
  environment.set("KESTRELYN_FORCE_NON_TTY_TEST", "1");
  environment.set("KESTRELYN_DAEMON_EXE", "/nonexistent");
  auto transcript = run_line({"container", "terminal", "web"});
  ASSERT_FALSE(transcript.result);
  EXPECT_EQ(error::code(transcript.result.error()), "terminal_requires_tty");
  EXPECT_FALSE(std::filesystem::exists(environment.data_dir()));
}

TEST(Run, LocalCommandsNeverTryToStartADaemon) {
  ClientEnvironment environment;
  environment.set("KESTRELYN_DAEMON_EXE", "/nonexistent");
  // The answer is compact despite --pretty, and it names the default host despite --host x.
  auto transcript = run_line({"--pretty", "--host", "x", "host", "current"});
  ASSERT_TRUE(transcript.result);
  EXPECT_EQ(transcript.out, "{\"hostId\":\"LOCALHOST\",\"source\":\"default\"}\n");

  // A daemon command does try the missing executable and fails with daemon_start_failed.
  auto engine = run_line({"container", "list"});
  ASSERT_FALSE(engine.result);
  EXPECT_EQ(error::code(engine.result.error()), "daemon_start_failed");
}

TEST(Dispatch, ValueCommandsPrintCompactJsonWhateverPrettySays) {
  ClientEnvironment environment;
  RecordingDaemon daemon;
  daemon.write_discovery(environment.data_dir());
  daemon.answer("/v1/call/list_container", 200, R"([{"b":1,"a":2}])");
  daemon.answer("/v1/schema/list_container?format=x", 200, R"({"title":"t"})");

  std::ostringstream out, err;
  output::Output output(out, err);
  // call and schema print compact JSON with keys ordered. Only container list honours --pretty,
  // with two-space indenting. Each command makes one daemon call, three in all.
  ASSERT_TRUE(dispatch(parsed({"--pretty", "call", "list_container", "{}"}), output));
  ASSERT_TRUE(dispatch(parsed({"--pretty", "schema", "list_container", "--format", "x"}), output));
  ASSERT_TRUE(dispatch(parsed({"container", "list", "--pretty"}), output));
  EXPECT_EQ(out.str(),
            "[{\"a\":2,\"b\":1}]\n{\"title\":\"t\"}\n[\n  {\n    \"a\": 2,\n    \"b\": 1\n  }\n]\n");
  EXPECT_EQ(daemon.calls().size(), 3u);
}
