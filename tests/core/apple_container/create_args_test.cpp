/*
 * Checks how a create request body becomes the argument list for the tool's create command.
 * args_for runs the body through the same decoder the engine path uses, then through
 * build_create_args, and returns either the arguments or an error text. Decode errors carry a body
 * prefix, so they can be told apart from build refusals. The last test covers resolve_created_id,
 * which picks the new container's identifier from the given name or from the tool's output.
 */
#include "core/apple_container/create_args.hpp"

#include <gtest/gtest.h>

#include "core/container/create_body.hpp"

namespace kestrelyn::apple_container::container {
namespace {

using Args = std::vector<std::string>;

// The arguments for a body as a caller sends it, read the way the engine path reads it.
std::expected<Args, std::string> args_for(const std::string& name, std::optional<std::string> platform,
                                          const char* body) {
  // nlohmann::json::parse throws on malformed JSON, so every body here must be valid JSON.
  auto decoded = kestrelyn::container::decode_create_body(nlohmann::json::parse(body));
  if (!decoded) return std::unexpected("body: " + decoded.error());
  auto args = build_create_args(name, platform, *decoded);
  if (!args) return std::unexpected(describe(args.error()));
  return *args;
}

TEST(AppleCreateArgs, EveryOptionInItsPlace) {
  struct Case {
    const char* what;
    std::string name;
    std::optional<std::string> platform;
    const char* body;
    Args expected;
  };
  // An empty name or empty platform adds no flag, and Hostname is dropped. In the everything case,
  // labels come out sorted by key and port 443 precedes 80. Entries with an empty HostPort, a null
  // list or an empty list give no -p. The first Entrypoint word goes to --entrypoint and the rest
  // follow the image, before Cmd. NanoCpus of 0.4, 1.5 and 2.5 CPUs give -c 1, 2 and 3. Zero
  // limits, and the host, bridge and container: network modes, give no flag.
  const Case cases[] = {
      {"image only", "", std::nullopt, R"({"Image":"alpine"})", {"create", "alpine"}},
      {"name and platform", "web", "linux/arm64", R"({"Image":"alpine"})",
       {"create", "--name", "web", "--platform", "linux/arm64", "alpine"}},
      {"empty platform", "", "", R"({"Image":"alpine"})", {"create", "alpine"}},
      {"everything", "web", std::nullopt,
       R"({"Image":"nginx","OpenStdin":true,"Tty":true,"User":"app","WorkingDir":"/srv","Env":["A=1","B=2"],
           "Labels":{"z":"last","a":"first"},"Entrypoint":["sh","-c"],"Cmd":["echo hi"],"Hostname":"ignored",
           "HostConfig":{"Binds":["/data:/data"],"Memory":536870912,"NanoCpus":1500000000,"NetworkMode":"mynet",
                         "PortBindings":{"80/tcp":[{"HostIp":"127.0.0.1","HostPort":"8080"},{"HostPort":""}],
                                         "443/tcp":[{"HostPort":"8443"}],"53/udp":null,"9/tcp":[]}}})",
       {"create", "--name", "web", "-i", "-t", "-u", "app", "-w", "/srv", "-e", "A=1", "-e", "B=2", "-l", "a=first",
        "-l", "z=last", "-v", "/data:/data", "-p", "8443:443/tcp", "-p", "127.0.0.1:8080:80/tcp", "-m", "536870912",
        "-c", "2", "--network", "mynet", "--entrypoint", "sh", "nginx", "-c", "echo hi"}},
      {"flags off", "", std::nullopt, R"({"Image":"a","OpenStdin":false,"Tty":false,"User":"","WorkingDir":""})",
       {"create", "a"}},
      {"cpus below a half", "", std::nullopt, R"({"Image":"a","HostConfig":{"NanoCpus":400000000}})",
       {"create", "-c", "1", "a"}},
      {"cpus at a half", "", std::nullopt, R"({"Image":"a","HostConfig":{"NanoCpus":2500000000}})",
       {"create", "-c", "3", "a"}},
      {"no limits", "", std::nullopt, R"({"Image":"a","HostConfig":{"NanoCpus":0,"Memory":0}})", {"create", "a"}},
      {"host network", "", std::nullopt, R"({"Image":"a","HostConfig":{"NetworkMode":"host"}})", {"create", "a"}},
      {"bridge network", "", std::nullopt, R"({"Image":"a","HostConfig":{"NetworkMode":"bridge"}})", {"create", "a"}},
      {"shared network", "", std::nullopt, R"({"Image":"a","HostConfig":{"NetworkMode":"container:abc"}})",
       {"create", "a"}},
      {"empty entrypoint", "", std::nullopt, R"({"Image":"a","Entrypoint":[],"Cmd":["-v"]})", {"create", "a", "-v"}},
  };
  for (const auto& c : cases) {
    auto args = args_for(c.name, c.platform, c.body);
    // ASSERT ends the test on the first body that fails, since *args would hold no value to
    // compare.
    ASSERT_TRUE(args.has_value()) << c.what << ": " << args.error();
    EXPECT_EQ(*args, c.expected) << c.what;
  }
}

TEST(AppleCreateArgs, RefusalsBeforeAnythingRuns) {
  // An absent, empty or null image is refused with the same text. Each dash refusal names the
  // field whose value, or label key, started with the dash.
  const std::pair<const char*, const char*> cases[] = {
      {R"({})", "invalid param: container create requires an image"},
      {R"({"Image":""})", "invalid param: container create requires an image"},
      {R"({"Image":null})", "invalid param: container create requires an image"},
      {R"({"Image":"-alpine"})", "invalid param: Image must not start with \"-\""},
      {R"({"Image":"a","Env":["--privileged"]})", "invalid param: Env must not start with \"-\""},
      {R"({"Image":"a","Labels":{"-x":"1"}})", "invalid param: Labels must not start with \"-\""},
      {R"({"Image":"a","HostConfig":{"Binds":["-v"]}})", "invalid param: Binds must not start with \"-\""},
      {R"({"Image":"a","HostConfig":{"NetworkMode":"--x"}})", "invalid param: NetworkMode must not start with \"-\""},
      {R"({"Image":"a","Entrypoint":["-c"]})", "invalid param: Entrypoint must not start with \"-\""},
  };
  for (const auto& [body, text] : cases) {
    auto args = args_for("", std::nullopt, body);
    ASSERT_FALSE(args.has_value()) << body;
    EXPECT_EQ(args.error(), text) << body;
  }
  // The name is checked the same way even though it comes as a separate argument rather than from
  // the body.
  auto named = args_for("-web", std::nullopt, R"({"Image":"a"})");
  ASSERT_FALSE(named.has_value());
  EXPECT_EQ(named.error(), "invalid param: name must not start with \"-\"");
}

TEST(AppleCreateArgs, TheIdentifierOfTheNewContainer) {
  // With no name, the id is the tool's output with surrounding whitespace trimmed; a given name
  // wins over the output.
  EXPECT_EQ(resolve_created_id("", "  3f2a\n"), "3f2a");
  EXPECT_EQ(resolve_created_id("web", "3f2a\n"), "web");
  // The multi-byte sequences on both sides of id are trimmed as well.
  EXPECT_EQ(resolve_created_id("", "\xE3\x80\x80" "id\xC2\xA0"), "id");
}

}  // namespace
}  // namespace kestrelyn::apple_container::container
