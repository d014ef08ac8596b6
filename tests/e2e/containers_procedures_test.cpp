// The container procedures through the real daemon against the private engine: what the HTTP
// answer says, and what the engine's own tool then shows.

#include <regex>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/e2e/containers_daemon.hpp"

namespace kestrelyn::test {
namespace {

using ipc::Json;
using namespace std::chrono_literals;

// Every object of the answer text has its keys in ascending byte order.
bool keys_sorted_everywhere(const std::string& text) {
  // The text is parsed into ordered_json so keys keep the order they had in the body. A plain Json
  // would re-sort them and hide the fault. Text that does not parse throws instead of returning
  // false.
  auto ordered = nlohmann::ordered_json::parse(text);
  // The walk uses an explicit stack of pointers into `ordered`, so nesting depth needs no
  // recursion. It checks objects at every level, including ones inside arrays.
  std::vector<const nlohmann::ordered_json*> pending{&ordered};
  while (!pending.empty()) {
    const auto* value = pending.back();
    pending.pop_back();
    if (value->is_object()) {
      const std::string* previous = nullptr;
      for (auto it = value->begin(); it != value->end(); ++it) {
        // Neighbouring keys must be strictly ascending. std::string's operator< compares bytes as
        // unsigned char, so {"b":1,"a":2} fails at "a" because "b" < "a" is false.
        if (previous != nullptr && !(*previous < it.key())) return false;
        previous = &it.key();
        pending.push_back(&it.value());
      }
    } else if (value->is_array()) {
      for (const auto& element : *value) pending.push_back(&element);
    }
  }
  return true;
}

// The summary matches only when "Names" holds exactly one entry equal to the bare name, with no
// leading slash. A missing name gives nullptr, which the callers test for.
const Json* find_named(const Json& list, const std::string& name) {
  for (const auto& summary : list) {
    if (summary.contains("Names") && summary["Names"].size() == 1 && summary["Names"][0] == name) return &summary;
  }
  return nullptr;
}

TEST(ContainersProcedures, ListAllShowsRunningAndExitedWithSortedKeys) {
  REQUIRE_FIXTURE("docker");
  EngineContainer running({"sleep", "600"});
  EngineContainer exited({"true"});
  ASSERT_EQ(running.failure(), "");
  ASSERT_EQ(exited.failure(), "");
  // `docker wait` prints the exit code once the container has stopped. This makes sure the engine
  // already reports it as exited before the daemon is asked.
  ASSERT_EQ(docker_text({"wait", exited.name()}), "0");
  // The daemon is started only after both containers exist, so it reads its settings file pointing
  // at the private engine.
  ContainersDaemon daemon;

  // With "all" set, exited containers are listed too. Both summaries must be present with their
  // engine states.
  auto reply = daemon.call("/v1/container/list", {{"all", true}});
  ASSERT_EQ(reply.status, 200u) << reply.body;
  EXPECT_TRUE(keys_sorted_everywhere(reply.body));
  auto list = Json::parse(reply.body);
  const Json* up = find_named(list, running.name());
  const Json* down = find_named(list, exited.name());
  ASSERT_NE(up, nullptr) << reply.body;
  ASSERT_NE(down, nullptr) << reply.body;
  EXPECT_EQ((*up)["State"], "running");
  EXPECT_EQ((*down)["State"], "exited");

  // Empty params fall back to the engine's default listing, which leaves out the exited container.
  auto running_only = daemon.call("/v1/container/list", Json::object());
  ASSERT_EQ(running_only.status, 200u);
  auto only = Json::parse(running_only.body);
  EXPECT_NE(find_named(only, running.name()), nullptr);
  EXPECT_EQ(find_named(only, exited.name()), nullptr);

  auto inspected = daemon.call("/v1/container/inspect", {{"name", running.name()}});
  ASSERT_EQ(inspected.status, 200u) << inspected.body;
  EXPECT_TRUE(keys_sorted_everywhere(inspected.body));
  // Inspect reports the engine's "Name", which carries a leading slash, unlike the list summaries
  // matched above.
  EXPECT_EQ(Json::parse(inspected.body)["Name"], "/" + running.name());
}

TEST(ContainersProcedures, LifecycleCallsChangeWhatTheEngineShows) {
  REQUIRE_FIXTURE("docker");
  EngineContainer box({"sleep", "600"});
  ASSERT_EQ(box.failure(), "");
  ContainersDaemon daemon;
  const Json name = {{"name", box.name()}};

  // The engine's 304 for a container already running is success.
  auto started = daemon.call("/v1/container/start", name);
  EXPECT_EQ(started.status, 200u);
  // A procedure with no value answers the JSON text "null".
  EXPECT_EQ(started.body, "null");

  // A timeout of 0 lets the engine kill `sleep` at once instead of waiting out a grace period. The
  // engine's CLI then confirms the state.
  auto stopped = daemon.call("/v1/container/stop", {{"name", box.name()}, {"timeout", 0}});
  EXPECT_EQ(stopped.status, 200u) << stopped.body;
  EXPECT_EQ(stopped.body, "null");
  EXPECT_EQ(state_of(box.name()), "exited");

  EXPECT_EQ(daemon.call("/v1/container/start", name).status, 200u);
  EXPECT_EQ(state_of(box.name()), "running");

  // "running" alone cannot tell a restart from a no-op. A changed StartedAt proves the container
  // really went down and came back.
  auto before = docker_text({"inspect", "-f", "{{.State.StartedAt}}", box.name()});
  auto restarted = daemon.call("/v1/container/restart", {{"name", box.name()}, {"timeout", 0}});
  EXPECT_EQ(restarted.status, 200u) << restarted.body;
  EXPECT_EQ(state_of(box.name()), "running");
  EXPECT_NE(docker_text({"inspect", "-f", "{{.State.StartedAt}}", box.name()}), before);

  EXPECT_EQ(daemon.call("/v1/container/pause", name).status, 200u);
  EXPECT_EQ(state_of(box.name()), "paused");
  EXPECT_EQ(daemon.call("/v1/container/unpause", name).status, 200u);
  EXPECT_EQ(state_of(box.name()), "running");

  auto missing = daemon.call("/v1/container/start", {{"name", box.name() + "-missing"}});
  // An engine error is passed on as a 500. The body wraps the engine's status and message in
  // {"error": ...}.
  EXPECT_EQ(missing.status, 500u);
  EXPECT_EQ(Json::parse(missing.body),
            (Json{{"error", "Docker responded with status code 404: No such container: " + box.name() + "-missing"}}));
}

TEST(ContainersProcedures, RemoveNeedsConfirmation) {
  REQUIRE_FIXTURE("docker");
  EngineContainer box({"sleep", "600"});
  ASSERT_EQ(box.failure(), "");
  ContainersDaemon daemon;
  const Json params = {{"name", box.name()}, {"options", {{"v", true}, {"force", true}}}};

  // Without confirm the destructive call is refused with 400, and the container is left running.
  auto refused = daemon.call("/v1/container/remove", params, false);
  EXPECT_EQ(refused.status, 400u) << refused.body;
  EXPECT_EQ(state_of(box.name()), "running");

  // The remove route answers "no content"; the value itself is null (see /v1/call below).
  auto removed = daemon.call("/v1/container/remove", params, true);
  EXPECT_EQ(removed.status, 204u) << removed.body;
  EXPECT_EQ(removed.body, "");
  auto gone = run_docker(docker_fixture(), {"inspect", box.name()});
  EXPECT_FALSE(gone.ok());
  // The engine's CLI must no longer know the container; its stderr says "No such".
  EXPECT_NE(gone.err.find("No such"), std::string::npos) << gone.describe();

  EngineContainer other({"sleep", "600"});
  ASSERT_EQ(other.failure(), "");
  // The same removal through the generic /v1/call route answers 200 with "null" rather than 204
  // with an empty body.
  auto through_call = daemon.call("/v1/call/remove_container",
                                  {{"name", other.name()}, {"options", {{"v", false}, {"force", true}}}}, true);
  EXPECT_EQ(through_call.status, 200u) << through_call.body;
  EXPECT_EQ(through_call.body, "null");
  EXPECT_FALSE(run_docker(docker_fixture(), {"inspect", other.name()}).ok());
}

TEST(ContainersProcedures, CreateThenCommitMakeAContainerAndAnImage) {
  REQUIRE_FIXTURE("docker");
  ContainersDaemon daemon;
  std::string name = unique_name("kt-e2e-create");
  // The repository name carries the pid, so concurrent test runs do not commit onto one tag.
  std::string repo = "kestrelyn-test/e2e-commit-" + std::to_string(::getpid());
  // call() wraps its argument as "params", so the daemon receives
  // {"params":{"params":{...},"config":{...}},"confirm":false}.
  Json create = {{"params", {{"name", name}}},
                 {"config", {{"Image", kTestImage}, {"Cmd", {"sh", "-c", "echo hi > /made"}}, {"HostConfig", {{"NetworkMode", "none"}}}}}};
  auto created = daemon.call("/v1/container/create", create);
  ASSERT_EQ(created.status, 200u) << created.body;
  auto answer = Json::parse(created.body);
  ASSERT_TRUE(answer["Id"].is_string());
  EXPECT_EQ(answer["Warnings"], Json::array());
  // The Id the daemon returned must be the one the engine's CLI reports for that name.
  EXPECT_EQ(docker_text({"inspect", "-f", "{{.Id}}", name}), answer["Id"]);

  // A config whose Image is an integer fails type checking in the daemon and comes back as 400
  // naming the wrong type.
  auto bad = daemon.call("/v1/container/create", {{"params", {{"name", name + "-bad"}}}, {"config", {{"Image", 5}}}});
  EXPECT_EQ(bad.status, 400u) << bad.body;
  EXPECT_NE(bad.body.find("invalid param: invalid type: integer `5`, expected a string"), std::string::npos) << bad.body;

  auto committed = daemon.call("/v1/container/commit",
                               {{"name", name}, {"options", {{"repo", repo}, {"tag", "v1"}, {"comment", "e2e"}}}});
  ASSERT_EQ(committed.status, 200u) << committed.body;
  auto image = Json::parse(committed.body);
  ASSERT_TRUE(image["ID"].is_string());
  // The committed image is found under repo:v1 with the returned ID and the given comment.
  EXPECT_EQ(docker_text({"image", "inspect", "-f", "{{.Id}}", repo + ":v1"}), image["ID"]);
  EXPECT_EQ(docker_text({"image", "inspect", "-f", "{{.Comment}}", repo + ":v1"}), "e2e");

  (void)run_docker(docker_fixture(), {"rm", "-f", name});
  (void)run_docker(docker_fixture(), {"rmi", repo + ":v1"});
}

TEST(ContainersProcedures, FetchLogsGivesStampedLines) {
  REQUIRE_FIXTURE("docker");
  EngineContainer box({"sh", "-c", "echo one; echo two; echo three"});
  ASSERT_EQ(box.failure(), "");
  // Waiting for exit code 0 ensures all three lines are written before the logs are fetched.
  ASSERT_EQ(docker_text({"wait", box.name()}), "0");
  ContainersDaemon daemon;
  // The logs procedure is sent with the X-Kestrelyn-Host header naming LOCALHOST, added through
  // call()'s extra headers.
  auto reply = daemon.call("/v1/container/logs", {{"containerId", box.name()}}, false,
                           {{"X-Kestrelyn-Host", "LOCALHOST"}});
  ASSERT_EQ(reply.status, 200u) << reply.body;
  auto lines = Json::parse(reply.body);
  ASSERT_EQ(lines.size(), 3u) << reply.body;
  const char* expected[] = {"one", "two", "three"};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(lines[i]["line"], expected[i]);
    EXPECT_EQ(lines[i]["stream"], "stdout");
    ASSERT_TRUE(lines[i]["timestamp"].is_string());
    // The engine's own stamp: RFC 3339 with nine fraction digits, in UTC.
    EXPECT_TRUE(std::regex_match(lines[i]["timestamp"].get<std::string>(),
                                 std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{9}Z)")))
        << lines[i]["timestamp"];
  }

  // A relative "since" such as "10m" is rejected as a bad parameter, with 400.
  auto bad_since = daemon.call("/v1/container/logs", {{"containerId", box.name()}, {"since", "10m"}}, false,
                               {{"X-Kestrelyn-Host", "LOCALHOST"}});
  EXPECT_EQ(bad_since.status, 400u) << bad_since.body;
  EXPECT_NE(bad_since.body.find("invalid param: since: "), std::string::npos) << bad_since.body;
}

}  // namespace
}  // namespace kestrelyn::test
