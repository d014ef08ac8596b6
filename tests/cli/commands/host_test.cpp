/*
 * Tests host selection and the host subcommands. The host comes from the first present of flag,
 * environment variable and sticky setting, else the default LOCALHOST. use_host writes the sticky
 * choice into kestrelyn-cli.json in the data directory and keeps the file's other keys.
 */
#include "cli/commands/host.hpp"

#include <fstream>

#include <gtest/gtest.h>

#include "tests/support/client_environment.hpp"
#include "tests/support/daemon_process.hpp"

namespace {

namespace host = kestrelyn::cli::commands::host;
using kestrelyn::test::ClientEnvironment;
using std::nullopt;

}  // namespace

TEST(HostSelection, FirstPresentWinsAndEmptyCountsAsPresent) {
  struct Case {
    std::optional<std::string> flag, environment, sticky;
    const char* id;
    const char* source;
  };
  // An empty string counts as present, so it beats later sources: an empty flag yields id "" with
  // source "flag" even though env and sticky are set.
  const Case cases[] = {
      {"f", "e", "s", "f", "flag"},   {nullopt, "e", "s", "e", "env"},
      {nullopt, nullopt, "s", "s", "sticky"}, {nullopt, nullopt, nullopt, "LOCALHOST", "default"},
      {"", "e", "s", "", "flag"},     {nullopt, "", "s", "", "env"},
      {nullopt, nullopt, "", "", "sticky"},
  };
  for (const auto& c : cases) {
    auto chosen = host::resolve_effective_host(c.flag, c.environment, c.sticky);
    EXPECT_EQ(chosen.id, c.id);
    EXPECT_EQ(chosen.source, c.source);
  }
}

TEST(HostSelection, EnvironmentThatIsNotUtf8CountsAsUnset) {
  ClientEnvironment environment;
  // A value that is not valid UTF-8 reads as unset rather than failing, while an empty value still
  // reads as present.
  environment.set("KESTRELYN_HOST", "bad\xff");
  EXPECT_EQ(host::environment_host(), nullopt);
  environment.set("KESTRELYN_HOST", "");
  EXPECT_EQ(host::environment_host(), "");
}

TEST(HostCommands, CurrentReportsEnvStickyOrDefault) {
  ClientEnvironment environment;
  EXPECT_EQ(host::current()->dump(), R"({"hostId":"LOCALHOST","source":"default"})");

  // use_host stores the sticky host and answers with the same JSON shape that current then
  // reports.
  auto used = host::use_host("nas");
  ASSERT_TRUE(used);
  EXPECT_EQ(used->dump(), R"({"hostId":"nas","source":"sticky"})");
  EXPECT_EQ(host::current()->dump(), R"({"hostId":"nas","source":"sticky"})");

  // The environment outranks the sticky host, and an explicit flag outranks both.
  environment.set("KESTRELYN_HOST", "other");
  EXPECT_EQ(host::current()->dump(), R"({"hostId":"other","source":"env"})");
  EXPECT_EQ(host::resolve_cli_host("flagged")->source, "flag");
}

TEST(HostCommands, UseKeepsTheKubernetesChoices) {
  ClientEnvironment environment;
  std::filesystem::create_directories(environment.data_dir());
  // The Kubernetes keys must survive the rewrite; the expected text shows keys sorted and indented
  // by two spaces.
  std::ofstream(environment.data_dir() / "kestrelyn-cli.json")
      << R"({"stickyK8sCluster":"kind","stickyK8sNamespaces":{"kind":"team-a"}})";
  ASSERT_TRUE(host::use_host("nas"));
  EXPECT_EQ(kestrelyn::test::read_file(environment.data_dir() / "kestrelyn-cli.json"),
            "{\n  \"stickyHost\": \"nas\",\n  \"stickyK8sCluster\": \"kind\",\n"
            "  \"stickyK8sNamespaces\": {\n    \"kind\": \"team-a\"\n  }\n}");
}

TEST(HostCommands, BrokenConfigurationFailsEvenWithAFlag) {
  ClientEnvironment environment;
  std::filesystem::create_directories(environment.data_dir());
  // stickyHost must be a string. A number makes the file unreadable, so every call fails with
  // json_error, even where a flag or environment value would otherwise decide the host.
  std::ofstream(environment.data_dir() / "kestrelyn-cli.json") << "{\"stickyHost\": 1}";
  environment.set("KESTRELYN_HOST", "e");
  for (auto result : {host::resolve_cli_host("f").error(), host::current().error(),
                      host::use_host("x").error()}) {
    EXPECT_EQ(kestrelyn::cli::error::code(result), "json_error");
  }
}
