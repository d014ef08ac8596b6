// The daemon with its local engine set to Apple's `container` tool, played by the tests'
// stand-in on the daemon's PATH: the engine-shaped answers, the argument vectors the procedures
// run, the refusals that run nothing, and a PATH without the tool.

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/e2e/dispatch_daemon.hpp"
#include "tests/support/fake_container.hpp"

namespace kestrelyn::test {
namespace {

using ipc::Json;

// A daemon whose local host is an Apple host, with `path` as its PATH.
class AppleDaemon {
 public:
  // The daemon's environment has only two entries, the given PATH and the tool object's own entry,
  // so which `container` program it finds depends on `path` alone. The constructor writes
  // persist.json into the daemon's data folder before any call is posted, so the local host is
  // read as an apple-container host.
  AppleDaemon(const FakeContainerTool& tool, const std::string& path)
      : daemon_({"PATH=" + path, tool.env_entry()}) {
    std::ofstream settings(daemon_.data() / "persist.json");
    // The settings hold only persist.localConnectionType; the stream is closed, and so flushed,
    // when the constructor returns.
    settings << Json{{"persist", {{"localConnectionType", "apple-container"}}}}.dump();
  }

  // Wraps params and the confirm flag in the body every route takes and returns the raw reply.
  // Tests that expect a refusal or a non-200 status use this rather than ok(), and headers pass
  // through unchanged, such as the host header in the refusal test.
  HttpReply call(const std::string& path, const Json& params, bool confirm = false,
                 Headers headers = {}) const {
    return daemon_.post(path, Json{{"params", params}, {"confirm", confirm}}.dump(), std::move(headers));
  }

  // The answer of a call that must succeed, as the daemon wrote it.
  Json ok(const std::string& path, const Json& params, bool confirm = false) const {
    auto reply = call(path, params, confirm);
    EXPECT_EQ(reply.status, 200u) << path << ": " << reply.body;
    // Parsing with exceptions off gives a discarded value instead of throwing on a malformed body.
    // Its dump then differs from the body, so the comparison below fails the test rather than
    // aborting it.
    auto parsed = Json::parse(reply.body, nullptr, false);
    // Every result object reaches the caller with its keys in ascending byte order.
    EXPECT_EQ(parsed.dump(), reply.body) << path;
    return parsed;
  }

 private:
  DispatchDaemon daemon_;
};

// Returns the test process's PATH, or a fixed two-folder fallback when it is unset. Tests append
// it after the tool's folder so the `container` they control is found first and ordinary programs
// stay reachable.
std::string system_path() {
  const char* path = std::getenv("PATH");
  return path == nullptr ? "/usr/bin:/bin" : path;
}

TEST(AppleContainerDaemon, ListsAnswerEngineShapedRecords) {
  FakeContainerTool tool;
  // Each answer pairs an exact argument vector with the text to print. The list commands get
  // recorded JSON files, and --version gets a text line from which the info check below expects
  // ServerVersion 0.5.0.
  tool.answer({"list", "--format", "json", "--all"}, FakeContainerTool::recorded("container_list.json"));
  tool.answer({"image", "list", "--format", "json"}, FakeContainerTool::recorded("image_list.json"));
  tool.answer({"volume", "list", "--format", "json"}, FakeContainerTool::recorded("volume_list.json"));
  tool.answer({"network", "list", "--format", "json"}, FakeContainerTool::recorded("network_list.json"));
  tool.answer({"--version"}, "container CLI version 0.5.0 (build: release)\n");
  AppleDaemon daemon(tool, FakeContainerTool::bin_dir() + ":" + system_path());

  // The daemon reshapes the tool's records into engine-shaped ones: the first record's Id equals
  // its only name, and Created is a number, not text.
  auto containers = daemon.ok("/v1/container/list", {{"all", true}});
  ASSERT_EQ(containers.size(), 3u) << containers.dump();
  EXPECT_EQ(containers[0]["Id"], "web");
  EXPECT_EQ(containers[0]["Names"], Json::array({"web"}));
  EXPECT_EQ(containers[0]["State"], "running");
  EXPECT_EQ(containers[0]["Created"], 1714550400);
  // A published port becomes one engine Ports entry with IP, PrivatePort, PublicPort and Type.
  EXPECT_EQ(containers[0]["Ports"][0], Json::parse(R"({"IP":"127.0.0.1","PrivatePort":80,"PublicPort":8080,"Type":"tcp"})"));
  EXPECT_EQ(containers[1]["Status"], "Exited");

  auto images = daemon.ok("/v1/image/list", Json::object());
  ASSERT_EQ(images.size(), 3u);
  EXPECT_EQ(images[0]["RepoTags"], Json::array({"docker.io/library/alpine:3.20"}));
  EXPECT_EQ(images[0]["Size"], 3624373);
  // -1 is expected for Containers here and for RefCount below, while Size keeps the recorded byte
  // count.
  EXPECT_EQ(images[0]["Containers"], -1);

  auto volumes = daemon.ok("/v1/volume/list", Json::object());
  ASSERT_EQ(volumes.size(), 2u);
  EXPECT_EQ(volumes[0]["UsageData"], (Json{{"RefCount", -1}, {"Size", 1048576}}));
  EXPECT_EQ(volumes[1]["Driver"], "local");

  auto networks = daemon.ok("/v1/network/list", Json::object());
  ASSERT_EQ(networks.size(), 3u);
  EXPECT_EQ(networks[1]["Internal"], true);

  // The answer combines fixed fields with the version taken from the --version line.
  EXPECT_EQ(daemon.ok("/v1/system/info", Json::object()),
            Json::parse(R"({"Architecture":"arm64","Name":"apple-container","OSType":"linux",
                            "OperatingSystem":"macOS","ServerVersion":"0.5.0"})"));
}

TEST(AppleContainerDaemon, LifecycleProceduresRunTheToolsCommands) {
  FakeContainerTool tool;
  // The create vector shows the mapping the test expects. Tty becomes -t, each Env entry -e, each
  // label -l key=value, each port binding -p HostIp:HostPort:port/proto, Memory passes as bytes to
  // -m, and NanoCpus 2000000000 divided by 10^9 gives -c 2. The image and Cmd follow. ExposedPorts
  // and RestartPolicy add no argument.
  tool.answer({"create", "--name", "web", "-t", "-e", "MODE=prod", "-l", "tier=front", "-p", "127.0.0.1:8080:80/tcp",
               "-m", "268435456", "-c", "2", "nginx:1.27", "nginx", "-g", "daemon off;"},
              "web\n");
  tool.answer({"start", "web"}, "web\n");
  tool.answer({"stop", "--time", "10", "web"}, "web\n");
  tool.answer({"delete", "--force", "web"}, "web\n");
  AppleDaemon daemon(tool, FakeContainerTool::bin_dir() + ":" + system_path());

  const Json config = Json::parse(R"({"Image":"nginx:1.27","Tty":true,"Env":["MODE=prod"],"Labels":{"tier":"front"},
    "Cmd":["nginx","-g","daemon off;"],"ExposedPorts":{"80/tcp":{}},
    "HostConfig":{"PortBindings":{"80/tcp":[{"HostIp":"127.0.0.1","HostPort":"8080"}]},"Memory":268435456,
                  "NanoCpus":2000000000,"RestartPolicy":{"Name":"always"}}})");
  // Create answers in the engine's shape, with Id web and an empty Warnings list.
  EXPECT_EQ(daemon.ok("/v1/container/create", {{"params", {{"name", "web"}}}, {"config", config}}),
            Json::parse(R"({"Id":"web","Warnings":[]})"));
  // Start and stop answer JSON null; the stop timeout of 10 becomes --time 10.
  EXPECT_EQ(daemon.ok("/v1/container/start", {{"name", "web"}}), Json());
  EXPECT_EQ(daemon.ok("/v1/container/stop", {{"name", "web"}, {"timeout", 10}}), Json());
  // The remove route answers its success with 204 and no body.
  auto removed = daemon.call("/v1/container/remove", {{"name", "web"}, {"options", {{"v", false}, {"force", true}}}}, true);
  EXPECT_EQ(removed.status, 204u) << removed.body;
  EXPECT_EQ(removed.body, "");
  // The tool records each invocation in order. Equality checks that exactly these four commands
  // ran, with no list or version probe among them.
  EXPECT_EQ(tool.calls(),
            (std::vector<ToolArgs>{{"create", "--name", "web", "-t", "-e", "MODE=prod", "-l", "tier=front", "-p",
                                    "127.0.0.1:8080:80/tcp", "-m", "268435456", "-c", "2", "nginx:1.27", "nginx", "-g",
                                    "daemon off;"},
                                   {"start", "web"},
                                   {"stop", "--time", "10", "web"},
                                   {"delete", "--force", "web"}}));
}

TEST(AppleContainerDaemon, RefusalsAnswerTheirTextsAndRunNothing) {
  FakeContainerTool tool;
  // No answers are registered, yet any invocation would still be recorded. The final check that
  // calls() is empty therefore shows that each refusal happens before the tool runs.
  AppleDaemon daemon(tool, FakeContainerTool::bin_dir() + ":" + system_path());
  struct Case {
    std::string path;
    Json params;
    bool confirm;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"/v1/container/rename", {{"name", "web"}, {"newName", "db"}}, false,
       "apple container does not support container::rename"},
      {"/v1/container/pause", {{"name", "web"}}, false, "apple container does not support container::pause"},
      {"/v1/container/unpause", {{"name", "web"}}, false, "apple container does not support container::unpause"},
      {"/v1/container/commit", {{"name", "web"}, {"options", Json::object()}}, false, "apple container does not support container::commit"},
      {"/v1/image/history", {{"image", "alpine"}}, false, "apple container does not support image::history"},
      {"/v1/image/search", {{"term", "alpine"}}, false, "apple container does not support image::search"},
      {"/v1/network/connect", {{"id", "n"}, {"config", {{"container", "web"}}}}, false,
       "apple container does not support network::connect"},
      {"/v1/network/disconnect", {{"id", "n"}, {"config", {{"container", "web"}}}}, false,
       "apple container does not support network::disconnect"},
      {"/v1/system/df", Json::object(), false, "apple container does not support system::df"},
      {"/v1/system/prune", Json::object(), true, "apple container does not support system::prune"},
  };
  // Each unsupported procedure answers 500 with a body whose only key is error, and its text names
  // the procedure as group::name.
  for (const auto& c : cases) {
    auto reply = daemon.call(c.path, c.params, c.confirm);
    EXPECT_EQ(reply.status, 500u) << c.path << ": " << reply.body;
    EXPECT_EQ(reply.body, (Json{{"error", c.text}}.dump())) << c.path;
  }
  // The log snapshot and the log and stats streams need an engine API; the host resolves first.
  const Headers local{{"X-Kestrelyn-Host", "LOCALHOST"}};
  // The header names the local host in capitals. All three routes are refused with the
  // Docker-engine message, not an apple-container one.
  for (const std::string path : {"/v1/container/logs", "/v1/container/logs:stream", "/v1/container/stats:stream"}) {
    auto reply = daemon.call(path, {{"containerId", "web"}}, false, local);
    EXPECT_EQ(reply.status, 500u) << path << ": " << reply.body;
    EXPECT_EQ(reply.body, R"({"error":"this operation requires a Docker engine"})") << path;
  }
  EXPECT_TRUE(tool.calls().empty());
}

TEST(AppleContainerDaemon, WithoutTheToolOnPathTheHostSaysSo) {
  FakeContainerTool tool;
  // An empty temporary folder is the whole PATH, so no `container` is found, not even the tool's.
  TempDir empty{"kac-path"};
  AppleDaemon daemon(tool, empty.path().string());
  // Listing and info all report the tool as not installed, with a "docker:" prefix in the message.
  for (const std::string path : {"/v1/container/list", "/v1/image/list", "/v1/system/info"}) {
    auto reply = daemon.call(path, Json::object());
    EXPECT_EQ(reply.status, 500u) << path;
    EXPECT_EQ(reply.body, R"({"error":"docker: apple container is not installed"})") << path;
  }
  EXPECT_TRUE(tool.calls().empty());
}

}  // namespace
}  // namespace kestrelyn::test
