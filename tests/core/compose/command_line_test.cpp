/*
 * Checks how a compose request becomes a process invocation and how that invocation runs.
 * build_compose_command and build_deploy_command produce a Command holding program, args, env and
 * an optional working directory; apply_docker_host and apply_engine_env then add environment
 * entries to it, and execute_compose_command runs it. compose_cli_allowed decides which runtimes
 * may use the tool at all, and compose_failure_message rewrites Podman failure text with a hint.
 * Most tests are tables of cases checked in one loop, with each case's name streamed into the
 * failure message so a broken row is named.
 */
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "core/compose/command_line.hpp"
#include "tests/support/await.hpp"

namespace kestrelyn::compose {
namespace {

using Args = std::vector<std::string>;
using Env = std::vector<std::pair<std::string, std::string>>;
using runtime::RuntimeContext;
using runtime::RuntimeKind;

// A local endpoint with no socket path, for which apply_docker_host sets no DOCKER_HOST (see the
// case table at 169), so tests that use it see no host entry.
const state::DockerClient kLocalDefault{state::DockerClient::Local{"LOCALHOST", std::nullopt}};
// Docker is the kind for which apply_engine_env adds nothing (last case of the Podman table),
// which keeps env out of the argument tests.
const RuntimeContext kDocker{"1.41", RuntimeKind::Docker};

// Only the project name is set; every other option stays at its default, and the first case below
// shows that defaults add nothing after "-p".
ipc::ComposeGlobalOptions project(std::string name) {
  ipc::ComposeGlobalOptions options;
  options.project_name = std::move(name);
  return options;
}

// The expected order is -p, one -f per file, --env-file, --profile, --progress, --dry-run,
// whatever order the fields are assigned in.
TEST(ComposeCommandLine, GlobalOptionsInTheirFixedOrder) {
  struct Case {
    const char* name;
    ipc::ComposeGlobalOptions options;
    Args expected;
  };
  auto everything = project("shop");
  // Split on commas, each piece trimmed and empty pieces dropped: " a.yml ", " " and "b.yml "
  // become -f a.yml -f b.yml.
  everything.config_files = " a.yml , ,b.yml ";
  everything.env_file = ".env";
  everything.profile = "dev";
  everything.progress = "plain";
  everything.dry_run = true;
  // Set here, but expected neither in args nor in command->working_dir, as the check in the loop
  // asserts.
  everything.working_dir = "/srv/shop";
  auto only_separators = project("shop");
  // Every piece is empty after trimming, so no -f appears at all.
  only_separators.config_files = " , ,, ";
  auto dry_false = project("shop");
  dry_false.dry_run = false;
  const Case cases[] = {
      {"project only", project("shop"), {"compose", "-p", "shop"}},
      {"an empty project name is still passed", project(""), {"compose", "-p", ""}},
      {"every option, files trimmed and empty pieces skipped", everything,
       {"compose", "-p", "shop", "-f", "a.yml", "-f", "b.yml", "--env-file", ".env", "--profile", "dev", "--progress",
        "plain", "--dry-run"}},
      {"only separators give no file", only_separators, {"compose", "-p", "shop"}},
      {"dry run false adds nothing", dry_false, {"compose", "-p", "shop"}},
  };
  for (const auto& c : cases) {
    auto command = build_compose_command("/usr/bin/docker", kLocalDefault, kDocker, c.options, std::nullopt);
    ASSERT_TRUE(command.has_value()) << c.name;
    EXPECT_EQ(command->program, "/usr/bin/docker") << c.name;
    EXPECT_EQ(command->args, c.expected) << c.name;
    EXPECT_FALSE(command->working_dir.has_value()) << "the working directory is the caller's to apply: " << c.name;
  }
}

// Compose would read a value starting with "-" as an option of its own, so the build is refused
// and the message names the field by its wire name. For configFiles the check applies to each
// piece after splitting: "-x.yml" is the second one.
TEST(ComposeCommandLine, ValuesThatCouldPassForOptionsAreRefused) {
  struct Case {
    const char* name;
    ipc::ComposeGlobalOptions options;
    const char* error;
  };
  auto file = project("shop");
  file.config_files = "a.yml,-x.yml";
  auto env_file = project("shop");
  env_file.env_file = "--verbose";
  auto profile = project("shop");
  profile.profile = "-d";
  // The explicit length keeps the NUL inside the string; built from the literal alone, the string
  // would stop at "sh".
  auto nul = project(std::string("sh\0op", 5));
  const Case cases[] = {
      {"project", project("-H"), "invalid param: projectName must not start with \"-\""},
      {"one of the files", file, "invalid param: configFiles must not start with \"-\""},
      {"env file", env_file, "invalid param: envFile must not start with \"-\""},
      {"profile", profile, "invalid param: profile must not start with \"-\""},
      {"a NUL byte would cut the argument short", nul, "invalid param: projectName must not contain NUL"},
  };
  for (const auto& c : cases) {
    auto command = build_compose_command("/usr/bin/docker", kLocalDefault, kDocker, c.options, std::nullopt);
    ASSERT_FALSE(command.has_value()) << c.name;
    EXPECT_EQ(describe(command.error()), c.error) << c.name;
  }
}

// The version in the context plays no part here; only the runtime kind decides, and only Docker
// and Podman pass.
TEST(ComposeCommandLine, EnginesTheToolCannotDriveAreRefused) {
  EXPECT_TRUE(compose_cli_allowed({std::nullopt, RuntimeKind::Docker}).has_value());
  EXPECT_TRUE(compose_cli_allowed({std::nullopt, RuntimeKind::Podman}).has_value());
  auto apple = compose_cli_allowed({std::nullopt, RuntimeKind::AppleContainer});
  ASSERT_FALSE(apple.has_value());
  EXPECT_EQ(describe(apple.error()), "Compose CLI is not supported for the Apple container engine");
  auto unknown = compose_cli_allowed({std::nullopt, RuntimeKind::Unknown});
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(describe(unknown.error()), "Compose CLI is not supported for the current runtime");
}

TEST(ComposeCommandLine, DockerHostPointsAtTheEndpoint) {
  struct Case {
    const char* name;
    state::DockerClient endpoint;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"local socket", {state::DockerClient::Local{"LOCALHOST", "/var/run/docker.sock"}},
       "unix:///var/run/docker.sock"},
      {"local without a socket inherits the daemon's", kLocalDefault, std::nullopt},
      {"tcp over https", {state::DockerClient::Tcp{"h1", "https://engine.example:2376"}}, "tcp://engine.example:2376"},
      {"tcp over http", {state::DockerClient::Tcp{"h1", "http://10.0.0.2:2375"}}, "tcp://10.0.0.2:2375"},
      {"ssh forward", {state::DockerClient::Remote{"h2", "http://127.0.0.1:41000"}}, "tcp://127.0.0.1:41000"},
      {"apple", {state::DockerClient::AppleContainer{"mac"}}, std::nullopt},
  };
  for (const auto& c : cases) {
    Command command{"docker", {}, {}, std::nullopt};
    apply_docker_host(command, c.endpoint);
    const auto* value = command.env_value("DOCKER_HOST");
    // env_value answers a pointer that is null when the variable is absent, turned into nullopt
    // here so both outcomes compare against the optional.
    EXPECT_EQ(value ? std::optional<std::string>(*value) : std::nullopt, c.expected) << c.name;
  }
}

// For Podman, DOCKER_BUILDKIT is always forced to "0", and DOCKER_API_VERSION is raised to "1.44"
// unless the engine's text reads as a version at least that high: "1.41" becomes "1.44", "1.45"
// and "2.0" are kept, "  1.46 " is kept trimmed, while "1.46.1", "v1.46" and no version all fall
// back to "1.44".
TEST(ComposeCommandLine, PodmanGetsTheClassicBuilderAndAVersionBothSidesSpeak) {
  struct Case {
    const char* name;
    RuntimeContext runtime;
    std::optional<std::string> daemon_version;
    Env preset;
    Env expected;
  };
  // Builds a Podman context advertising the given version, or none when nullopt.
  auto podman = [](std::optional<std::string> version) { return RuntimeContext{std::move(version), RuntimeKind::Podman}; };
  const Case cases[] = {
      {"old engine pinned up", podman("1.41"), std::nullopt, {}, {{"DOCKER_BUILDKIT", "0"}, {"DOCKER_API_VERSION", "1.44"}}},
      {"newer engine kept", podman("1.45"), std::nullopt, {}, {{"DOCKER_BUILDKIT", "0"}, {"DOCKER_API_VERSION", "1.45"}}},
      {"major above one kept", podman("2.0"), std::nullopt, {}, {{"DOCKER_BUILDKIT", "0"}, {"DOCKER_API_VERSION", "2.0"}}},
      {"spaces trimmed", podman("  1.46 "), std::nullopt, {}, {{"DOCKER_BUILDKIT", "0"}, {"DOCKER_API_VERSION", "1.46"}}},
      {"a second dot does not read", podman("1.46.1"), std::nullopt, {},
       {{"DOCKER_BUILDKIT", "0"}, {"DOCKER_API_VERSION", "1.44"}}},
      {"a letter does not read", podman("v1.46"), std::nullopt, {},
       {{"DOCKER_BUILDKIT", "0"}, {"DOCKER_API_VERSION", "1.44"}}},
      {"a plus sign reads", podman("+1.+45"), std::nullopt, {},
       {{"DOCKER_BUILDKIT", "0"}, {"DOCKER_API_VERSION", "+1.+45"}}},
      {"nothing advertised", podman(std::nullopt), std::nullopt, {},
       {{"DOCKER_BUILDKIT", "0"}, {"DOCKER_API_VERSION", "1.44"}}},
      {"the daemon's own choice is left to the tool", podman("1.41"), "1.40", {}, {{"DOCKER_BUILDKIT", "0"}}},
      {"an empty daemon value counts as a choice", podman("1.41"), "", {}, {{"DOCKER_BUILDKIT", "0"}}},
      {"the request's choice wins, buildkit is still forced off", podman("1.41"), std::nullopt,
       {{"DOCKER_API_VERSION", "1.43"}, {"DOCKER_BUILDKIT", "1"}},
       {{"DOCKER_API_VERSION", "1.43"}, {"DOCKER_BUILDKIT", "0"}}},
      {"docker is left alone", {"1.30", RuntimeKind::Docker}, std::nullopt, {}, {}},
  };
  // The expected lists compare in order, so a preset entry keeps its place and only its value is
  // replaced, as the "request's choice wins" row shows for DOCKER_BUILDKIT.
  for (const auto& c : cases) {
    Command command{"docker", {}, c.preset, std::nullopt};
    // The third argument is a version chosen on the daemon's side; when present, even as an empty
    // string, DOCKER_API_VERSION is left out entirely.
    apply_engine_env(command, c.runtime, c.daemon_version);
    EXPECT_EQ(command.env, c.expected) << c.name;
  }
}

// The request's variables go in first and the Podman settings afterwards: DOCKER_HOST from the
// request replaces the one derived from the socket, TAG passes through, DOCKER_BUILDKIT "1" is
// overwritten to "0", and version 1.41 is raised to 1.44.
TEST(ComposeCommandLine, DeployCommandSetsTheRequestsVariablesBeforeThePodmanSettings) {
  ipc::DeployComposeStackParams params{"services: {}", "shop",
                                       {{"DOCKER_HOST", "tcp://elsewhere:2375"}, {"TAG", "v1"}, {"DOCKER_BUILDKIT", "1"}}};
  auto command = build_deploy_command("/usr/bin/docker", {state::DockerClient::Local{"L", "/run/d.sock"}},
                                      {"1.41", RuntimeKind::Podman}, "/tmp/stack.yml", params, std::nullopt);
  ASSERT_TRUE(command.has_value());
  // The stack file comes first with -f, then the project, then "up -d".
  EXPECT_EQ(command->args, (Args{"compose", "-f", "/tmp/stack.yml", "-p", "shop", "up", "-d"}));
  EXPECT_EQ(*command->env_value("DOCKER_HOST"), "tcp://elsewhere:2375") << "the request's DOCKER_HOST replaces ours";
  EXPECT_EQ(*command->env_value("TAG"), "v1");
  EXPECT_EQ(*command->env_value("DOCKER_BUILDKIT"), "0");
  EXPECT_EQ(*command->env_value("DOCKER_API_VERSION"), "1.44");
  EXPECT_FALSE(command->working_dir.has_value());

  auto bad = params;
  // An environment entry is passed as NAME=VALUE, so a name holding "=" could not be told apart
  // from its value; the build refuses it as InvalidParam.
  bad.env_vars = {{"A=B", "x"}};
  auto refused = build_deploy_command("/usr/bin/docker", kLocalDefault, kDocker, "/tmp/s.yml", bad, std::nullopt);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind, error::CoreErrorKind::InvalidParam);
}

TEST(ComposeCommandLine, FailureMessagesCarryPodmanHints) {
  // podman_compose_hint answers a dereferenceable value for a known cause; these copies are the
  // exact prefixes expected below.
  const std::string buildkit_hint(*podman_compose_hint("buildkit"));
  const std::string version_hint(*podman_compose_hint("api version"));
  EXPECT_TRUE(buildkit_hint.starts_with("Podman's Docker-compatible socket has no BuildKit endpoints"));
  EXPECT_TRUE(version_hint.ends_with("Kestrelyn never overrides a value you set."));
  struct Case {
    const char* name;
    RuntimeKind kind;
    const char* error;
    std::string expected;
  };
  // Only Podman text gets a hint. The match ignores case ("BuildKit" still counts), "h2c" also
  // calls up the BuildKit hint, and when both causes appear the BuildKit hint wins. A hinted
  // message is hint, blank line, then the error with trailing whitespace and newlines trimmed;
  // unhinted text, Docker's and the empty string come back byte for byte.
  const Case cases[] = {
      {"podman buildkit in any case", RuntimeKind::Podman, "failed: BuildKit session\n",
       buildkit_hint + "\n\nfailed: BuildKit session"},
      {"podman h2c", RuntimeKind::Podman, "dial h2c upgrade\n", buildkit_hint + "\n\ndial h2c upgrade"},
      {"podman api version", RuntimeKind::Podman, "client version 1.44 is not supported by this client  \n",
       version_hint + "\n\nclient version 1.44 is not supported by this client"},
      {"buildkit wins over api version", RuntimeKind::Podman, "buildkit and API version\n",
       buildkit_hint + "\n\nbuildkit and API version"},
      {"podman without a known cause", RuntimeKind::Podman, "no such service: web\n", "no such service: web\n"},
      {"docker passes the text unchanged", RuntimeKind::Docker, "buildkit failed\n", "buildkit failed\n"},
      {"empty stays empty", RuntimeKind::Docker, "", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(compose_failure_message(c.kind, c.error), c.expected) << c.name;
}

// Success answers stdout as is and ignores stderr; a nonzero exit answers an Other error holding
// stderr and drops stdout; a program that cannot start, or a working directory that does not
// exist, answers Io.
TEST(ComposeCommandLine, RunAnswersStandardOutputOrTheFailureText) {
  Command ok{"sh", {"-c", "printf 'done\\n\\n'; printf 'noise' >&2"}, {}, std::nullopt};
  auto output = test::run_awaitable(execute_compose_command(ok, RuntimeKind::Docker));
  ASSERT_TRUE(output.has_value());
  EXPECT_EQ(*output, "done\n\n") << "output is passed on unchanged, trailing newlines included";

  // \377 is byte 0xFF, never valid in UTF-8, so the expected text holds U+FFFD (EF BF BD) in its
  // place.
  Command failing{"sh", {"-c", "printf 'lost'; printf 'bad \\377 byte\\n' >&2; exit 2"}, {}, std::nullopt};
  auto failed = test::run_awaitable(execute_compose_command(failing, RuntimeKind::Docker));
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().kind, error::CoreErrorKind::Other);
  EXPECT_EQ(describe(failed.error()), "bad \xEF\xBF\xBD byte\n");

  Command missing{"/nonexistent/docker", {}, {}, std::nullopt};
  auto not_started = test::run_awaitable(execute_compose_command(missing, RuntimeKind::Docker));
  ASSERT_FALSE(not_started.has_value());
  EXPECT_EQ(not_started.error().kind, error::CoreErrorKind::Io);

  Command elsewhere{"sh", {"-c", "pwd"}, {}, std::nullopt};
  // The only path by which a working directory reaches a Command in these tests; pwd never runs
  // since the directory is missing.
  apply_working_dir(elsewhere, "/nonexistent/dir");
  auto no_dir = test::run_awaitable(execute_compose_command(elsewhere, RuntimeKind::Docker));
  ASSERT_FALSE(no_dir.has_value());
  EXPECT_EQ(no_dir.error().kind, error::CoreErrorKind::Io);
}

}  // namespace
}  // namespace kestrelyn::compose
