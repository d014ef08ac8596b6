#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/container/engine_requests.hpp"

namespace kestrelyn::container {
namespace {

using Json = nlohmann::json;
using Query = std::vector<std::pair<std::string, std::string>>;

std::string target(const docker::Request& request) {
  auto built = docker::request_target(request, "1.41");
  EXPECT_TRUE(built.has_value());
  return built.value_or("");
}

TEST(ContainerRequests, PathsAndQueriesFollowTheEngineApi) {
  LifecycleLimits limits;
  struct Case {
    const char* name;
    docker::Request request;
    docker::Method method;
    const char* target;
  };
  const Case cases[] = {
      {"list defaults", list_request(into_engine_options({})), docker::Method::Get,
       "/v1.41/containers/json?all=false&size=false&filters=%7B%7D"},
      {"list everything",
       list_request(into_engine_options({true, ipc::Isize{3}, true,
                                         std::map<std::string, std::vector<std::string>>{{"status", {"exited"}}}})),
       docker::Method::Get,
       "/v1.41/containers/json?all=true&limit=3&size=true&filters=%7B%22status%22:%5B%22exited%22%5D%7D"},
      {"inspect keeps the name one segment", inspect_request({"a/b"}), docker::Method::Get,
       "/v1.41/containers/a%2Fb/json"},
      {"start", start_request({"web"}), docker::Method::Post, "/v1.41/containers/web/start"},
      {"stop without time-out", stop_request({"web", std::nullopt}, limits), docker::Method::Post,
       "/v1.41/containers/web/stop"},
      {"stop with zero", stop_request({"web", 0}, limits), docker::Method::Post,
       "/v1.41/containers/web/stop?t=0"},
      {"stop negative goes to the engine unchanged", stop_request({"web", -1}, limits),
       docker::Method::Post, "/v1.41/containers/web/stop?t=-1"},
      {"restart", restart_request({"web", ipc::Isize{7}}, limits), docker::Method::Post,
       "/v1.41/containers/web/restart?t=7"},
      {"pause", pause_request({"web"}), docker::Method::Post, "/v1.41/containers/web/pause"},
      {"unpause", unpause_request({"web"}), docker::Method::Post, "/v1.41/containers/web/unpause"},
      {"rename", rename_request({"web", "db"}), docker::Method::Post,
       "/v1.41/containers/web/rename?name=db"},
      {"remove without options sends no query", remove_request({"web", std::nullopt}),
       docker::Method::Delete, "/v1.41/containers/web"},
      {"remove link defaults to false",
       remove_request({"web", ipc::RemoveContainerOptions{true, true, std::nullopt}}),
       docker::Method::Delete, "/v1.41/containers/web?v=true&force=true&link=false"},
      {"commit defaults", commit_request({"web", {}}), docker::Method::Post,
       "/v1.41/commit?container=web&repo=&tag=&comment=&author=&pause=true"},
      {"commit options",
       commit_request({"web", {"repo/x", "v1", "why", "me", false}}), docker::Method::Post,
       "/v1.41/commit?container=web&repo=repo/x&tag=v1&comment=why&author=me&pause=false"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.request.method, c.method) << c.name;
    EXPECT_EQ(target(c.request), c.target) << c.name;
  }
  EXPECT_EQ(commit_request({"web", {}}).body, "{}");
}

TEST(ContainerRequests, StopWaitsAreBoundedEvenWhenTheEngineWouldWaitForever) {
  LifecycleLimits limits{std::chrono::seconds(42)};
  EXPECT_EQ(stop_request({"web", std::nullopt}, limits).timeout, std::nullopt);
  EXPECT_EQ(stop_request({"web", -1}, limits).timeout, std::chrono::milliseconds(42000));
  EXPECT_EQ(restart_request({"web", ipc::Isize{-5}}, limits).timeout, std::chrono::milliseconds(42000));
  // A long engine wait gets room beyond it rather than the client's usual limit.
  auto long_wait = stop_request({"web", 600}, limits).timeout;
  ASSERT_TRUE(long_wait.has_value());
  EXPECT_GT(*long_wait, std::chrono::seconds(600));
  // An absurd one is still finite.
  auto absurd = stop_request({"web", std::numeric_limits<std::int64_t>::max()}, limits).timeout;
  ASSERT_TRUE(absurd.has_value());
  EXPECT_GT(*absurd, std::chrono::milliseconds(0));
}

TEST(ContainerRequests, CreateSendsNameAlwaysAndPlatformOnlyWhenGiven) {
  auto bare = create_request({{"", std::nullopt}, Json{{"Image", "busybox"}}});
  ASSERT_TRUE(bare.has_value());
  EXPECT_EQ(target(*bare), "/v1.41/containers/create?name=");
  EXPECT_EQ(bare->body, R"({"Image":"busybox"})");

  auto pinned = create_request({{"web", "linux/amd64"}, Json{{"Image", "busybox"}}});
  ASSERT_TRUE(pinned.has_value());
  EXPECT_EQ(target(*pinned), "/v1.41/containers/create?name=web&platform=linux/amd64");

  auto refused = create_request({{"web", std::nullopt}, Json{{"Image", 5}}});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(describe(refused.error()), "invalid param: invalid type: integer `5`, expected a string");
}

TEST(ContainerRecords, NamesLoseEveryLeadingSlash) {
  Json summaries = Json::parse(R"([
    {"Id": "1", "Names": ["/web", "//db", "///", "plain", "/a/b"]},
    {"Id": "2"},
    {"Id": "3", "Names": []}
  ])");
  normalize_names(summaries);
  EXPECT_EQ(summaries, Json::parse(R"([
    {"Id": "1", "Names": ["web", "db", "", "plain", "a/b"]},
    {"Id": "2"},
    {"Id": "3", "Names": []}
  ])"));
}

TEST(ContainerRecords, AbsentMembersAreLeftOutButPortMapsKeepTheirNulls) {
  Json inspected = Json::parse(R"({
    "Id": "1", "Args": null, "Config": {"Env": null, "Cmd": ["sh"]},
    "HostConfig": {"PortBindings": {"80/tcp": null}, "Dns": null},
    "NetworkSettings": {"Ports": {"80/tcp": null, "81/tcp": [{"HostIp": "", "HostPort": "81"}]}},
    "Mounts": [{"Name": null, "Source": "/x"}]
  })");
  EXPECT_EQ(engine_record(inspected), Json::parse(R"({
    "Id": "1", "Config": {"Cmd": ["sh"]},
    "HostConfig": {"PortBindings": {"80/tcp": null}},
    "NetworkSettings": {"Ports": {"80/tcp": null, "81/tcp": [{"HostIp": "", "HostPort": "81"}]}},
    "Mounts": [{"Source": "/x"}]
  })"));
}

}  // namespace
}  // namespace kestrelyn::container
