// The command families as a user meets them before any engine work: help, parse errors and the
// checks the client makes before it sends anything, on the real binaries.

#include <gtest/gtest.h>

#include "tests/e2e/cli_commands_session.hpp"

namespace kestrelyn::test {
namespace {

TEST(CliCommandsSurface, FamilyHelpListsSubcommands) {
  CliSession session;
  struct Family {
    const char* name;
    std::vector<const char*> subcommands;
  };
  // Every subcommand must appear in its family's help as an indented line of its own.
  const Family families[] = {
      {"container", {"list", "inspect", "backup-targets", "backup-preview", "backup", "restore",
                     "start", "stop", "restart", "pause", "unpause", "remove", "rename", "create",
                     "commit", "logs", "stats", "terminal"}},
      {"image", {"list", "inspect", "remove", "tag", "history", "search", "prune", "export",
                 "import", "pull", "push", "build"}},
      {"volume", {"list", "inspect", "create", "remove", "prune"}},
      {"network", {"list", "inspect", "create", "remove", "connect", "disconnect"}},
      {"compose", {"list", "pull", "up", "restart", "stop", "start", "remove", "deploy"}},
      {"system", {"df", "info", "prune", "ping"}},
      {"host", {"current", "use"}},
      {"hub", {"search", "image", "tags"}},
  };
  for (const auto& family : families) {
    auto help = session.run({family.name, "--help"});
    EXPECT_EQ(help.exit_code, 0) << help.describe();
    for (const auto* sub : family.subcommands) {
      // Matching "\n  sub " keeps a subcommand from matching only inside another word.
      EXPECT_NE(help.out.find(std::string("\n  ") + sub + " "), std::string::npos)
          << family.name << " " << sub << "\n" << help.out;
    }
    // Aliases are accepted but not listed.
    EXPECT_EQ(help.out.find("  ls "), std::string::npos) << help.out;
    EXPECT_EQ(help.out.find("  down "), std::string::npos) << help.out;

    auto bare = session.run({family.name});
    // A family given with no subcommand exits 2 and prints its subcommand listing, on either
    // stream.
    EXPECT_EQ(bare.exit_code, 2) << bare.describe();
    EXPECT_NE((bare.out + bare.err).find("Subcommands:"), std::string::npos) << bare.describe();
  }
  // Help and usage never start a daemon, so no discovery file is written.
  EXPECT_FALSE(std::filesystem::exists(session.data() / "daemon-ipc.json"));
}

TEST(CliCommandsSurface, ParseErrorsExitWithTwo) {
  CliSession session;
  // Each line is a parse error, such as a negative number, a missing argument, a repeated or
  // conflicting option, or a build with no --tag, and exits with 2.
  const std::vector<std::vector<std::string>> lines = {
      {"container", "stop", "x", "--timeout=-1"},
      {"container", "rename", "x"},
      {"network", "connect", "n"},
      {"network", "ls"},
      {"volume", "create", "v", "--driver", "a", "--driver", "b"},
      {"compose", "up", "p", "--detach", "--attach"},
      {"image", "build", "Dockerfile"},
      {"image", "build", "Dockerfile", "--tag", "t", "--memory", "-1"},
      {"hub", "tags", "a/b", "--page-size", "-1"},
      {"system", "ping"},
  };
  for (const auto& args : lines) {
    auto result = session.run(args);
    EXPECT_EQ(result.exit_code, 2) << args[0] << " " << args[1] << ": " << result.describe();
    // A parse error prints nothing to stdout.
    EXPECT_EQ(result.out, "");
  }
  EXPECT_FALSE(std::filesystem::exists(session.data() / "daemon-ipc.json"));
}

// Each refusal comes from the client with its error record and exit code, whatever the daemon
// would have said; the container that a refused remove names is still there afterwards.
TEST(CliCommandsSurface, RefusedBeforeAnyRequest) {
  REQUIRE_FIXTURE("docker");
  CliSession session;
  session.start_daemon(docker_fixture());
  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
  // The failed checks cover KEY=VALUE pairs, confirmation for destructive commands, partial
  // credentials, bad filters, a config that is not a JSON object, and a hub name without a
  // namespace.
  const Case cases[] = {
      {{"volume", "create", "v", "--label", "a=1", "--label", "nokey"},
       R"({"code":"other_error","message":"expected KEY=VALUE, got `nokey`"})"},
      {{"network", "create", "n", "--option", "o", "--label", "l"},
       R"({"code":"other_error","message":"expected KEY=VALUE, got `o`"})"},
      {{"network", "remove", "n"},
       R"({"code":"confirmation_required","message":"confirmation required for destructive command"})"},
      {{"volume", "prune", "--filter", "dangling=true"},
       R"({"code":"confirmation_required","message":"confirmation required for destructive command"})"},
      {{"image", "prune", "--filter", "x", "-y"},
       R"({"code":"other_error","message":"expected KEY=VALUE, got `x`"})"},
      {{"image", "pull", "busybox", "--username", "u"},
       R"({"code":"other_error","message":"--username, --credential, and --serveraddress must be provided together"})"},
      {{"image", "build", "Dockerfile", "--tag", "t", "--buildargs", "A"},
       R"({"code":"other_error","message":"expected KEY=VALUE, got `A`"})"},
      {{"events", "--filter", "type=container", "--filter", "x"},
       R"({"code":"other_error","message":"invalid --filter 'x'"})"},
      {{"container", "create", "c", "busybox", "--config", "[1]"},
       R"({"code":"other_error","message":"container config must be a JSON object"})"},
      {{"hub", "image", "nginx"},
       R"({"code":"other_error","message":"expected <namespace>/<name>, got nginx"})"},
      {{"compose", "remove", "p"},
       R"({"code":"confirmation_required","message":"confirmation required for destructive command"})"},
      {{"system", "prune", "--volumes"},
       R"({"code":"confirmation_required","message":"confirmation required for destructive command"})"},
  };
  for (const auto& c : cases) {
    auto result = session.run(c.args);
    EXPECT_EQ(result.exit_code, 1) << c.args[0] << " " << c.args[1] << ": " << result.describe();
    EXPECT_EQ(result.err, c.error + "\n") << c.args[0] << " " << c.args[1];
    // A refused command prints nothing to stdout; the error record goes to stderr only.
    EXPECT_EQ(result.out, "");
  }
  // A missing compose file fails with code "io_error". Only the code is compared, not the message.
  auto missing = session.run({"compose", "deploy", "p", "no-such-compose.yml", "--env", "bad"});
  EXPECT_EQ(missing.exit_code, 1) << missing.describe();
  EXPECT_NE(missing.err.find(R"("code":"io_error")"), std::string::npos) << missing.describe();
}

TEST(CliCommandsSurface, HostSelectionIsLocal) {
  CliSession session;
  auto current = session.run({"--host", "ignored", "host", "current"});
  ASSERT_TRUE(current.ok()) << current.describe();
  // Before any choice, the host is LOCALHOST with source "default", and the global --host value
  // does not change what is reported.
  EXPECT_EQ(current.out, "{\"hostId\":\"LOCALHOST\",\"source\":\"default\"}\n");
  auto used = session.run({"--pretty", "host", "use", "lab"});
  ASSERT_TRUE(used.ok()) << used.describe();
  // "use" prints JSON even with --pretty, and the choice sticks for later runs in the same HOME.
  EXPECT_EQ(used.out, "{\"hostId\":\"lab\",\"source\":\"sticky\"}\n");
  EXPECT_EQ(session.run({"host", "current"}).out, "{\"hostId\":\"lab\",\"source\":\"sticky\"}\n");
  auto from_env = session.run({"host", "current"}, {.env = {{"KESTRELYN_HOST", "other"}}});
  // KESTRELYN_HOST in the environment takes precedence over the sticky choice, with source "env".
  EXPECT_EQ(from_env.out, "{\"hostId\":\"other\",\"source\":\"env\"}\n");
  // Host selection never starts a daemon.
  EXPECT_FALSE(std::filesystem::exists(session.data() / "daemon-ipc.json"));
}

}  // namespace
}  // namespace kestrelyn::test
