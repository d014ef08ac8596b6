/*
 * Runs the volume engine calls against the fixture's Docker daemon and checks each result against
 * what the docker CLI reports for the same volume. open_engine connects over the fixture's unix
 * socket, run blocks until a coroutine finishes, and docker_volume_names asks the CLI which
 * volumes carry a label. Each test gives its volumes and containers names from unique_name and a
 * label unique to the run, so runs that share one daemon only ever see their own objects.
 */
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/docker/client.hpp"
#include "core/volume/volume.hpp"
#include "tests/support/await.hpp"
#include "tests/support/fixtures.hpp"

namespace kestrelyn::volume {
namespace {

using Json = nlohmann::json;
using Labels = std::map<std::string, std::string>;

// EXPECT_TRUE rather than ASSERT_TRUE records a failed connection without leaving the helper,
// which then returns an engine built from nullptr so the test body still runs.
Engine open_engine() {
  auto client = docker::DockerClient::open_unix(test::docker_fixture().socket);
  EXPECT_TRUE(client.has_value());
  return client.value_or(nullptr);
}

template <class T>
T run(boost::asio::awaitable<T> work) {
  return test::run_awaitable(std::move(work));
}

// The CLI's quiet listing prints one name per line, so the names come from splitting its output on
// newlines.
std::vector<std::string> docker_volume_names(const std::string& label) {
  auto listed = test::run_docker(test::docker_fixture(),
                                 {"volume", "ls", "-q", "--filter", "label=" + label});
  EXPECT_TRUE(listed.ok()) << listed.describe();
  std::vector<std::string> names;
  std::size_t start = 0;
  // Empty segments are skipped, so a trailing newline adds no name: for "a\nb\n", end=1 gives "a"
  // and start=2, then end=3 gives "b" and start=4, which equals the size and ends the loop.
  while (start < listed.out.size()) {
    auto end = listed.out.find('\n', start);
    if (end == std::string::npos) end = listed.out.size();
    if (end > start) names.push_back(listed.out.substr(start, end - start));
    start = end + 1;
  }
  return names;
}

// Walks one volume through create, list, inspect and remove, checking after each step that the CLI
// sees the same state.
TEST(VolumeEngine, CreateListInspectRemoveAsTheDockerCliSeesIt) {
  REQUIRE_FIXTURE("docker");
  auto engine = open_engine();
  const auto name = test::unique_name("kt-vol");
  const auto label = test::unique_name("kt-run");

  // Driver and driver options are left unset; the run's label is the only thing the later CLI
  // filter can find the volume by.
  auto created = run(create(engine, {name, std::nullopt, std::nullopt, Labels{{"kestrelyn.test", label}}}, {}));
  ASSERT_TRUE(created.has_value()) << describe(created.error());
  EXPECT_EQ((*created)["Name"], name);
  EXPECT_EQ((*created)["Driver"], "local") << "no driver given means the local driver";
  EXPECT_EQ(docker_volume_names("kestrelyn.test=" + label), std::vector<std::string>{name});

  // The filter map goes from a key to its values; with only this run's label given, exactly one
  // volume must come back.
  auto listed = run(list(engine, {std::map<std::string, std::vector<std::string>>{
                                      {"label", {"kestrelyn.test=" + label}}}},
                         {}));
  ASSERT_TRUE(listed.has_value()) << describe(listed.error());
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ((*listed)[0]["Name"], name);

  auto inspected = run(inspect(engine, {name}, {}));
  ASSERT_TRUE(inspected.has_value()) << describe(inspected.error());
  auto cli = test::run_docker(test::docker_fixture(), {"volume", "inspect", name});
  ASSERT_TRUE(cli.ok()) << cli.describe();
  auto seen = Json::parse(cli.out)[0];
  // Only these six keys are compared with the first element of the CLI's inspect array.
  for (const char* key : {"Name", "Driver", "Mountpoint", "Labels", "Scope", "CreatedAt"}) {
    EXPECT_EQ((*inspected)[key], seen[key]) << key;
  }
  // Every result object reaches the caller with its keys in ascending order.
  EXPECT_EQ(Json::parse(inspected->dump()).dump(), inspected->dump());

  // A default RemoveVolumeConfig is sent as force=false, as the request tests show.
  auto removed = run(remove(engine, {name, ipc::RemoveVolumeConfig{}}, {}));
  ASSERT_TRUE(removed.has_value()) << describe(removed.error());
  EXPECT_TRUE(docker_volume_names("kestrelyn.test=" + label).empty());

  // After removal the engine answers 404, and the error's text keeps that status at its start.
  auto missing = run(inspect(engine, {name}, {}));
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().kind, error::CoreErrorKind::Docker);
  EXPECT_TRUE(describe(missing.error()).starts_with("Docker responded with status code 404: ")) << describe(missing.error());
}

// A volume mounted by a container that was created but never started still counts as in use, so a
// prune limited to the run's label must delete only the other volume.
TEST(VolumeEngine, PruneRemovesUnusedVolumesOnlyAndReportsThem) {
  REQUIRE_FIXTURE("docker");
  auto engine = open_engine();
  const auto label = "kestrelyn.test=" + test::unique_name("kt-prune");
  const auto unused = test::unique_name("kt-unused");
  const auto used = test::unique_name("kt-used");
  const auto holder = test::unique_name("kt-holder");
  for (const auto& name : {unused, used}) {
    auto made = test::run_docker(test::docker_fixture(), {"volume", "create", "--label", label, name});
    ASSERT_TRUE(made.ok()) << made.describe();
  }
  auto held = test::run_docker(test::docker_fixture(),
                               {"create", "--name", holder, "-v", used + ":/data", "kestrelyn-test/busybox", "true"});
  ASSERT_TRUE(held.ok()) << held.describe();

  auto pruned = run(prune(engine, {ipc::PruneVolumeOptions{Filters{{"label", {label}}}}}, {}));
  // Clean-up runs before the checks so a failed prune cannot leave the holder container and the
  // used volume behind; these results are deliberately not checked.
  test::run_docker(test::docker_fixture(), {"rm", "-f", "-v", holder});
  test::run_docker(test::docker_fixture(), {"volume", "rm", "-f", used});
  ASSERT_TRUE(pruned.has_value()) << describe(pruned.error());
  EXPECT_EQ(pruned->volumes_deleted, std::vector<std::string>{unused});
  // Only a lower bound is checked, since how much space a volume frees depends on the daemon.
  EXPECT_GE(pruned->space_reclaimed, 0);
  auto inspected = test::run_docker(test::docker_fixture(), {"volume", "inspect", unused});
  EXPECT_FALSE(inspected.ok()) << "the unused volume is still there";
}

}  // namespace
}  // namespace kestrelyn::volume
