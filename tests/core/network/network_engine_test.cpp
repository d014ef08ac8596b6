#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/docker/client.hpp"
#include "core/network/network.hpp"
#include "tests/support/await.hpp"
#include "tests/support/fixtures.hpp"

namespace kestrelyn::network {
namespace {

using Json = nlohmann::json;

Engine open_engine() {
  auto client = docker::DockerClient::open_unix(test::docker_fixture().socket);
  EXPECT_TRUE(client.has_value());
  return client.value_or(nullptr);
}

template <class T>
T run(boost::asio::awaitable<T> work) {
  return test::run_awaitable(std::move(work));
}

Json docker_json(std::vector<std::string> args) {
  auto result = test::run_docker(test::docker_fixture(), std::move(args));
  EXPECT_TRUE(result.ok()) << result.describe();
  auto parsed = Json::parse(result.out, nullptr, false);
  return parsed.is_array() && !parsed.empty() ? parsed[0] : Json();
}

// A running busybox container, removed when the test ends.
struct Box {
  std::string name = test::unique_name("kt-netbox");
  Box() {
    auto started = test::run_docker(test::docker_fixture(),
                                    {"run", "-d", "--name", name, "kestrelyn-test/busybox", "sleep", "300"});
    EXPECT_TRUE(started.ok()) << started.describe();
  }
  ~Box() { test::run_docker(test::docker_fixture(), {"rm", "-f", name}); }
};

TEST(NetworkEngine, CreateConnectWithAliasDisconnectRemove) {
  REQUIRE_FIXTURE("docker");
  auto engine = open_engine();
  const auto name = test::unique_name("kt-net");
  Box box;

  auto created = run(create(engine, {name, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                                     std::nullopt, std::nullopt, std::map<std::string, std::string>{{"team", "a"}}},
                            {}));
  ASSERT_TRUE(created.has_value()) << describe(created.error());
  ASSERT_TRUE((*created)["Id"].is_string());
  const auto id = (*created)["Id"].get<std::string>();
  auto seen = docker_json({"network", "inspect", name});
  EXPECT_EQ(seen["Id"], id);
  EXPECT_EQ(seen["Driver"], "bridge");
  EXPECT_EQ(seen["Labels"], Json({{"team", "a"}}));

  ipc::EndpointConfig endpoint;
  endpoint.aliases = std::vector<std::string>{"db"};
  auto connected = run(connect(engine, {name, {box.name, endpoint}}, {}));
  ASSERT_TRUE(connected.has_value()) << describe(connected.error());
  seen = docker_json({"network", "inspect", name});
  ASSERT_EQ(seen["Containers"].size(), 1u);
  EXPECT_EQ(seen["Containers"].begin().value()["Name"], box.name);
  auto aliases = docker_json({"inspect", box.name})["NetworkSettings"]["Networks"][name]["Aliases"];
  EXPECT_NE(std::find(aliases.begin(), aliases.end(), Json("db")), aliases.end()) << aliases.dump();

  auto inspected = run(inspect(engine, {id}, {}));
  ASSERT_TRUE(inspected.has_value()) << describe(inspected.error());
  EXPECT_EQ((*inspected)["Name"], name);
  EXPECT_EQ((*inspected)["Containers"].size(), 1u);

  auto listed = run(list(engine, {Filters{{"label", {"team=a"}}, {"name", {name}}}}, {}));
  ASSERT_TRUE(listed.has_value()) << describe(listed.error());
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ((*listed)[0]["Id"], id);

  auto disconnected = run(disconnect(engine, {name, {box.name}}, {}));
  ASSERT_TRUE(disconnected.has_value()) << describe(disconnected.error());
  EXPECT_TRUE(docker_json({"network", "inspect", name})["Containers"].empty());

  auto removed = run(remove(engine, {name}, {}));
  ASSERT_TRUE(removed.has_value()) << describe(removed.error());
  EXPECT_FALSE(test::run_docker(test::docker_fixture(), {"network", "inspect", name}).ok());

  auto again = run(remove(engine, {name}, {}));
  ASSERT_FALSE(again.has_value());
  EXPECT_TRUE(describe(again.error()).starts_with("Docker responded with status code 404: ")) << describe(again.error());
}

}  // namespace
}  // namespace kestrelyn::network
