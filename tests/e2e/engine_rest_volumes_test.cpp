// Volumes and networks through the daemon's procedure routes, checked against what the docker
// command-line tool sees on the same engine.

#include <algorithm>
#include <string>

#include <gtest/gtest.h>

#include "tests/e2e/engine_rest_daemon.hpp"

namespace kestrelyn::test {
namespace {

// Returns the first object of an inspect command's JSON array, or null when the command fails, its
// output does not parse or the array is empty, so callers test absence with is_null.
Json docker_inspect(const std::vector<std::string>& args) {
  auto result = run_docker(docker_fixture(), args);
  if (!result.ok()) return Json();
  auto parsed = Json::parse(result.out, nullptr, false);
  return parsed.is_array() && !parsed.empty() ? parsed[0] : Json();
}

TEST(EngineRestVolumes, CreateListInspectRemoveAndPruneAsDockerShowsThem) {
  REQUIRE_FIXTURE("docker");
  EngineRestDaemon daemon(docker_fixture());
  const auto name = unique_name("ke-vol");
  const auto spare = unique_name("ke-spare");
  // The label as key=value text for filters; its value is unique per run, so the filters below
  // match only this test's volumes.
  const auto label = "kestrelyn.e2e=" + unique_name("run");
  // The same label as a JSON object, the value taken from after the '='.
  const Json labels = {{"kestrelyn.e2e", label.substr(label.find('=') + 1)}};

  auto created = daemon.ok("/v1/volume/create", {{"name", name}, {"labels", labels}});
  EXPECT_EQ(created["Name"], name);
  EXPECT_EQ(created["Driver"], "local");
  auto seen = docker_inspect({"volume", "inspect", name});
  // The route's answer and the tool's view must agree on the mountpoint and the labels.
  EXPECT_EQ(seen["Mountpoint"], created["Mountpoint"]);
  EXPECT_EQ(seen["Labels"], labels);

  // Filtering by this run's label must give exactly one volume, however many others the engine
  // holds.
  auto listed = daemon.ok("/v1/volume/list", {{"filters", {{"label", {label}}}}});
  ASSERT_TRUE(listed.is_array());
  ASSERT_EQ(listed.size(), 1u) << listed.dump();
  EXPECT_EQ(listed[0]["Name"], name);

  auto inspected = daemon.ok("/v1/volume/inspect", {{"name", name}});
  // Each of these keys must be equal between the route's inspect and the tool's.
  for (const char* key : {"Name", "Driver", "Mountpoint", "CreatedAt", "Scope", "Labels"}) {
    EXPECT_EQ(inspected[key], seen[key]) << key;
  }

  // Without confirm the removal answers 400 and the volume must still exist.
  auto unconfirmed = daemon.call("/v1/volume/remove", {{"name", name}});
  EXPECT_EQ(unconfirmed.status, 400u) << unconfirmed.body;
  EXPECT_FALSE(docker_inspect({"volume", "inspect", name}).is_null()) << "an unconfirmed removal removed it";

  // A confirmed removal answers null, and the tool no longer finds the volume.
  EXPECT_TRUE(daemon.ok("/v1/volume/remove", {{"name", name}, {"options", Json::object()}}, true).is_null());
  EXPECT_TRUE(docker_inspect({"volume", "inspect", name}).is_null());

  // A second volume, made through the tool with the run's label, for the prune to take.
  auto made = run_docker(docker_fixture(), {"volume", "create", "--label", label, spare});
  ASSERT_TRUE(made.ok()) << made.describe();
  auto unconfirmed_prune = daemon.call("/v1/volume/prune", Json::object());
  EXPECT_EQ(unconfirmed_prune.status, 400u);
  // The label filter limits the prune to this run's volumes, so unused volumes of other tests
  // stay; the answer must name only spare.
  auto pruned = daemon.call("/v1/volume/prune", {{"options", {{"filters", {{"label", {label}}}}}}}, true);
  ASSERT_EQ(pruned.status, 200u) << pruned.body;
  auto answer = Json::parse(pruned.body);
  EXPECT_EQ(answer["volumes_deleted"], Json::array({spare})) << pruned.body;
  EXPECT_TRUE(answer["space_reclaimed"].is_number_integer()) << pruned.body;
  // The prune answer keeps the engine's snake_case keys, and no other key.
  EXPECT_EQ(answer.size(), 2u) << "exactly the two snake_case keys: " << pruned.body;
  EXPECT_TRUE(docker_inspect({"volume", "inspect", spare}).is_null());

  // name was removed above, so inspecting it again must fail.
  auto missing = daemon.call("/v1/volume/inspect", {{"name", name}});
  // The engine's 404 reaches the client as a 500 whose error text begins with the engine's status
  // code.
  EXPECT_EQ(missing.status, 500u);
  EXPECT_TRUE(Json::parse(missing.body)["error"].get<std::string>().starts_with(
      "Docker responded with status code 404: "))
      << missing.body;
}

TEST(EngineRestNetworks, CreateConnectWithAliasDisconnectRemove) {
  REQUIRE_FIXTURE("docker");
  EngineRestDaemon daemon(docker_fixture());
  const auto name = unique_name("ke-net");
  const auto box = unique_name("ke-box");
  // sleep keeps the container running for the whole test so it can be connected and disconnected.
  auto started = run_docker(docker_fixture(), {"run", "-d", "--name", box, "kestrelyn-test/busybox", "sleep", "300"});
  ASSERT_TRUE(started.ok()) << started.describe();
  // The destructor runs on every way out of the test, ASSERT returns included; its commands'
  // results are not checked, since the test itself normally removes the network.
  struct Cleanup {
    std::string box, network;
    ~Cleanup() {
      run_docker(docker_fixture(), {"rm", "-f", box});
      run_docker(docker_fixture(), {"network", "rm", network});
    }
  } cleanup{box, name};

  auto created = daemon.ok("/v1/network/create", {{"name", name}});
  ASSERT_TRUE(created["Id"].is_string()) << created.dump();
  auto seen = docker_inspect({"network", "inspect", name});
  EXPECT_EQ(seen["Id"], created["Id"]);
  // No driver was given, so the engine's default bridge driver is expected.
  EXPECT_EQ(seen["Driver"], "bridge");

  // The container and its endpoint settings go nested under config; the alias db must then show in
  // the container's own network settings.
  EXPECT_TRUE(daemon.ok("/v1/network/connect",
                        {{"id", name}, {"config", {{"container", box}, {"endpointConfig", {{"aliases", {"db"}}}}}}})
                  .is_null());
  seen = docker_inspect({"network", "inspect", name});
  ASSERT_EQ(seen["Containers"].size(), 1u) << seen.dump();
  // Containers is an object keyed by container id, so the name is read from its first value.
  EXPECT_EQ(seen["Containers"].begin().value()["Name"], box);
  auto aliases = docker_inspect({"inspect", box})["NetworkSettings"]["Networks"][name]["Aliases"];
  EXPECT_NE(std::find(aliases.begin(), aliases.end(), Json("db")), aliases.end()) << aliases.dump();

  auto inspected = daemon.ok("/v1/network/inspect", {{"id", name}});
  EXPECT_EQ(inspected["Id"], created["Id"]);
  EXPECT_EQ(inspected["Containers"].size(), 1u);
  // Filtering the list by the created id must give exactly this network.
  auto listed = daemon.ok("/v1/network/list", {{"filters", {{"id", {created["Id"]}}}}});
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["Name"], name);

  EXPECT_TRUE(daemon.ok("/v1/network/disconnect", {{"id", name}, {"config", {{"container", box}}}}).is_null());
  // After the disconnect the network has no containers left.
  EXPECT_TRUE(docker_inspect({"network", "inspect", name})["Containers"].empty());

  // Removal needs confirm, as volume removal does.
  EXPECT_EQ(daemon.call("/v1/network/remove", {{"id", name}}).status, 400u) << "removal needs confirmation";
  EXPECT_TRUE(daemon.ok("/v1/network/remove", {{"id", name}}, true).is_null());
  EXPECT_TRUE(docker_inspect({"network", "inspect", name}).is_null());
}

}  // namespace
}  // namespace kestrelyn::test
