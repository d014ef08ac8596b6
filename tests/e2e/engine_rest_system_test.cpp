// Engine information, disk usage, prune, host ping and the events stream through the daemon's
// routes. Prunes run on a private engine of their own: they remove every unused object of an
// engine, which would pull the ground from under tests running beside them.

#include <ctime>
#include <algorithm>
#include <string>

#include <gtest/gtest.h>

#include "tests/e2e/engine_rest_daemon.hpp"

namespace kestrelyn::test {
namespace {

// Both sides must describe one engine: the daemon's info is checked against the server version the
// docker tool reports for the same fixture.
TEST(EngineRestSystem, InfoAnswersTheEnginesServerVersion) {
  REQUIRE_FIXTURE("docker");
  EngineRestDaemon daemon(docker_fixture());
  auto version = run_docker(docker_fixture(), {"version", "--format", "{{.Server.Version}}"});
  ASSERT_TRUE(version.ok()) << version.describe();
  auto info = daemon.ok("/v1/system/info", Json::object());
  ASSERT_TRUE(info.is_object());
  // The tool's output ends with a newline; cutting at the first '\n' leaves only the version text
  // to compare.
  EXPECT_EQ(info["ServerVersion"], version.out.substr(0, version.out.find('\n')));
  EXPECT_TRUE(info["NCPU"].is_number_integer());
}

TEST(EngineRestSystem, DiskUsageAnswersFourArraysAndTheLayerTotal) {
  REQUIRE_FIXTURE("docker");
  EngineRestDaemon daemon(docker_fixture());
  auto usage = daemon.ok("/v1/system/df", Json::object());
  ASSERT_TRUE(usage.is_object()) << usage.dump();
  // Exactly five members: the four arrays checked below plus layersSize, so an extra or missing
  // key fails here.
  EXPECT_EQ(usage.size(), 5u) << usage.dump();
  for (const char* list : {"images", "containers", "volumes", "buildCache"}) {
    EXPECT_TRUE(usage[list].is_array()) << list << ": " << usage.dump();
  }
  // The engine's own total, each shared layer once: never more than the images' sizes added up.
  ASSERT_TRUE(usage["layersSize"].is_number_integer()) << usage.dump();
  std::int64_t summed = 0;
  // Adds up each image row's size; shared layers are counted once per image here, which is why the
  // engine's total may be smaller but never larger.
  for (const auto& image : usage["images"]) summed += image["size"].get<std::int64_t>();
  // A positive total needs at least one image on the engine, such as the busybox test image looked
  // up below.
  EXPECT_GT(usage["layersSize"].get<std::int64_t>(), 0);
  EXPECT_LE(usage["layersSize"].get<std::int64_t>(), summed);
  // The full id of the test image as the tool prints it must equal one row's "id", tying the rows
  // to real images rather than only their shape.
  auto id = run_docker(docker_fixture(), {"image", "inspect", "--format", "{{.Id}}", "kestrelyn-test/busybox:latest"});
  ASSERT_TRUE(id.ok());
  bool found = false;
  // found stays true once any row matches; the trailing newline of the tool's output is cut before
  // comparing.
  for (const auto& image : usage["images"]) found = found || image["id"] == id.out.substr(0, id.out.find('\n'));
  EXPECT_TRUE(found) << "the test image is not among the rows";
}

// Runs on a PrivateEngine, so the prunes below cannot remove objects that other tests on the
// shared engine are using.
TEST(EngineRestSystem, PruneRemovesWhatIsAskedForAndCountsIt) {
  REQUIRE_FIXTURE("docker");
  PrivateEngine engine;
  ASSERT_TRUE(engine.started());
  const auto& fixture = engine.fixture();
  EngineRestDaemon daemon(fixture);
  // Each docker command must succeed; the first line of its output is returned, which for `run -d`
  // is the new container's id.
  auto docker = [&](std::vector<std::string> args) {
    auto result = run_docker(fixture, std::move(args));
    EXPECT_TRUE(result.ok()) << result.describe();
    return result.out.substr(0, result.out.find('\n'));
  };
  // One container that exits at once and one that keeps running, so the prune can be checked to
  // take only the stopped one.
  const auto exited = docker({"run", "-d", "kestrelyn-test/busybox", "true"});
  const auto running = docker({"run", "-d", "kestrelyn-test/busybox", "sleep", "300"});
  // Waiting for the first container to exit makes sure it is stopped before the prune; a container
  // still running would not be pruned.
  docker({"wait", exited});
  // A network no container uses, for the network prune to remove.
  docker({"network", "create", "ke-unused"});

  // Without confirm the route answers 400 and prunes nothing.
  EXPECT_EQ(daemon.call("/v1/system/prune", {{"containers", true}}).status, 400u) << "prune needs confirmation";
  // A confirmed prune that asks for no category reports zero for each of the five categories and
  // the total, and the inspect below checks that nothing was removed.
  auto nothing = daemon.ok("/v1/system/prune", Json::object(), true);
  const Json zero = {{"count", 0}, {"spaceReclaimed", 0}};
  EXPECT_EQ(nothing, Json({{"containers", zero}, {"images", zero}, {"networks", zero}, {"volumes", zero},
                           {"buildCache", zero}, {"totalReclaimed", 0}}));
  EXPECT_TRUE(run_docker(fixture, {"inspect", exited}).ok()) << "an empty request pruned a container";

  // Containers, networks and build cache are asked for; images and volumes are not, so those two
  // must come back as zero.
  auto pruned = daemon.ok("/v1/system/prune", {{"containers", true}, {"networks", true}, {"buildCache", true}}, true);
  // Exactly one container goes, the exited one; the running one is checked to survive below.
  EXPECT_EQ(pruned["containers"]["count"], 1) << pruned.dump();
  EXPECT_GE(pruned["containers"]["spaceReclaimed"].get<std::int64_t>(), 0);
  // A removed network frees no space, so it reports count 1 and 0 bytes.
  EXPECT_EQ(pruned["networks"], Json({{"count", 1}, {"spaceReclaimed", 0}})) << pruned.dump();
  EXPECT_EQ(pruned["images"], zero);
  EXPECT_EQ(pruned["volumes"], zero);
  // What the build cache holds depends on the engine, so only the count's type is checked.
  EXPECT_TRUE(pruned["buildCache"]["count"].is_number_unsigned()) << pruned.dump();
  // The total is containers plus build cache, the only categories here that can reclaim space; for
  // example 4096 bytes from containers and 0 from the cache gives 4096.
  EXPECT_EQ(pruned["totalReclaimed"], pruned["containers"]["spaceReclaimed"].get<std::int64_t>() +
                                          pruned["buildCache"]["spaceReclaimed"].get<std::int64_t>());
  EXPECT_FALSE(run_docker(fixture, {"inspect", exited}).ok()) << "the exited container is still there";
  EXPECT_TRUE(run_docker(fixture, {"inspect", running}).ok()) << "a running container was pruned";
  EXPECT_FALSE(run_docker(fixture, {"network", "inspect", "ke-unused"}).ok());
  // The running container is removed by force before PrivateEngine's destructor stops the engine.
  docker({"rm", "-f", running});
}

// The ping route answers a bare number: the round-trip time in milliseconds, or -1.0 when the ping
// fails.
TEST(EngineRestSystem, PingAnswersMillisecondsOrMinusOne) {
  REQUIRE_FIXTURE("docker");
  EngineRestDaemon daemon(docker_fixture());
  auto loopback = daemon.ok("/v1/system/ping", {{"address", "127.0.0.1"}});
  ASSERT_TRUE(loopback.is_number_float()) << loopback.dump();
  // Loopback must answer with a time of zero or more; the message names a missing ping tool as one
  // cause of failure.
  EXPECT_GE(loopback.get<double>(), 0.0) << "is iputils-ping installed?";

  // An address that starts with "-" is never handed to the tool as an option.
  auto option = daemon.call("/v1/system/ping", {{"address", "-f"}});
  ASSERT_EQ(option.status, 200u) << option.body;
  // The body is compared as text, so the route must write exactly -1.0.
  EXPECT_EQ(option.body, "-1.0");
  // Names under the reserved .invalid domain never resolve, so the lookup fails and the route
  // still answers 200 with -1.0 rather than an error status.
  auto unknown = daemon.call("/v1/system/ping", {{"address", "no-such-host.invalid"}});
  ASSERT_EQ(unknown.status, 200u) << unknown.body;
  EXPECT_EQ(unknown.body, "-1.0");
}

TEST(EngineRestSystem, EventsStreamShowsAContainersWholeLife) {
  REQUIRE_FIXTURE("docker");
  EngineRestDaemon daemon(docker_fixture());
  // A unique name lets the container filter keep only this test's events out of everything else on
  // the shared engine.
  const auto name = unique_name("ke-events");
  // From a second ago: events of the run below count even if they come before the producer
  // has subscribed.
  const Json params = {{"since", std::to_string(std::time(nullptr) - 1)},
                       {"filters", {{"type", {"container"}}, {"container", {name}}}}};
  // seen rebuilds actions from every data frame on each call, so once the stream stops it holds
  // all actions received.
  std::vector<std::string> actions;
  auto seen = [&](const std::vector<Json>& frames) {
    actions.clear();
    for (const auto& frame : frames_of_type(frames, "data")) actions.push_back(frame["payload"]["action"]);
    // destroy is the last event of a --rm container's life, so seeing it ends the stream.
    if (std::find(actions.begin(), actions.end(), "destroy") != actions.end()) return true;
    // An end or error frame: nothing more will come.
    return !frames.empty() && frames.back()["type"] != "data" && frames.back()["type"] != "heartbeat";
  };
  // once_open starts the container only after the stream answered 200, then returns false so the
  // frames are read; since covers events that come before the subscription.
  auto frames = daemon.stream("/v1/system/events:stream", params, seen, [&] {
    auto ran = run_docker(docker_fixture(), {"run", "--rm", "--name", name, "kestrelyn-test/busybox", "true"});
    EXPECT_TRUE(ran.ok()) << ran.describe();
    return false;
  });
  // Each of the four life events must appear; on failure the message prints every frame received.
  for (const char* action : {"create", "start", "die", "destroy"}) {
    EXPECT_NE(std::find(actions.begin(), actions.end(), action), actions.end()) << action << "\n" << all_frames(frames);
  }
  for (const auto& frame : frames_of_type(frames, "data")) {
    const auto& event = frame["payload"];
    EXPECT_EQ(event["type"], "container");
    // Every data frame must belong to this container, which shows both filters reached the engine.
    EXPECT_EQ(event["actor"]["attributes"]["name"], name);
    EXPECT_EQ(event["scope"], "local");
    // Timestamps must be written in UTC with an explicit +00:00 offset.
    EXPECT_TRUE(event["timestamp"].get<std::string>().ends_with("+00:00")) << event.dump();
  }
}

// A mistyped filter must not open the stream unfiltered.
TEST(EngineRestSystem, EventsRefuseMistypedWrappedParameters) {
  REQUIRE_FIXTURE("docker");
  EngineRestDaemon daemon(docker_fixture());
  // refused_stream returns the reply itself, where stream would fail its 200 expectation; since is
  // sent as the integer 5 where a string is expected.
  auto reply = daemon.refused_stream("/v1/system/events:stream",
                                     Json{{"params", {{"since", 5}}}, {"confirm", false}});
  EXPECT_EQ(reply.status, 400u);
  // The whole error text is fixed: it names the field path params.since, the value received and
  // the type expected.
  EXPECT_EQ(reply.body,
            R"({"error":"bad request: invalid request body: params.since: invalid type: integer `5`, expected a string"})");
}

}  // namespace
}  // namespace kestrelyn::test
