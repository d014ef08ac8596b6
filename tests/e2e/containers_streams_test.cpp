// The log and stats streams through the real daemon against the private engine.

#include <signal.h>

#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "tests/e2e/containers_daemon.hpp"
#include "tests/support/unix_sockets.hpp"

namespace kestrelyn::test {
namespace {

using ipc::Json;
using namespace std::chrono_literals;

// Streaming requests go through LoopbackHttp rather than ContainersDaemon::call, so the JSON
// content type and the LOCALHOST host header are set here. They are then passed through the
// daemon's bearer().
Headers stream_headers(ContainersDaemon& daemon) {
  return daemon.daemon().bearer({{"Content-Type", "application/json"}, {"X-Kestrelyn-Host", "LOCALHOST"}});
}

// Builds the same {"params", "confirm"} envelope that ContainersDaemon::call sends, for use as a
// streaming request body.
std::string body_of(const Json& params) { return Json{{"params", params}, {"confirm", false}}.dump(); }

TEST(ContainersStreams, LogsArriveAsWrittenThenTheEnd) {
  REQUIRE_FIXTURE("docker");
  ContainersDaemon daemon;
  // Each line is written only once the test has received the one before it. A line the daemon
  // held back would leave the container waiting: after 30 s it goes on and says "late".
  EngineContainer box({"sh", "-c",
                       "for i in 1 2 3; do echo line $i; n=0; "
                       "until [ -e /tmp/go$i ] || [ $n -ge 300 ]; do sleep 0.1; n=$((n+1)); done; "
                       "[ -e /tmp/go$i ] || echo late; done"});
  ASSERT_EQ(box.failure(), "");

  LoopbackHttp http(daemon.daemon().port());
  ASSERT_EQ(http.start_streaming("POST", "/v1/container/logs:stream", stream_headers(daemon),
                                 body_of({{"containerId", box.name()}})),
            200u);
  FrameLines lines(http);
  std::vector<Json> frames;
  std::vector<Json> data;
  // next() returns nullopt only once the chunks run out, so this loop ends when the daemon closes
  // the stream. Every frame is kept, and only "data" frames drive the container.
  while (auto frame = lines.next()) {
    frames.push_back(*frame);
    if ((*frame)["type"] != "data") continue;
    data.push_back(*frame);
    const auto line = (*frame)["payload"]["line"].get<std::string>();
    // A "late" line is not acknowledged but still counts in `data`, so a held-back line makes the
    // count check below fail.
    if (!line.starts_with("line ")) continue;
    // The last one ends the container, which may be gone before the file is in.
    (void)run_docker(docker_fixture(), {"exec", box.name(), "touch", "/tmp/go" + line.substr(5)});
  }

  ASSERT_EQ(data.size(), 3u) << Json(data).dump();
  for (std::size_t i = 0; i < data.size(); ++i) {
    EXPECT_EQ(data[i]["payload"]["line"], "line " + std::to_string(i + 1));
    EXPECT_TRUE(data[i]["payload"]["timestamp"].is_string());
  }
  ASSERT_FALSE(frames.empty());
  // After the container exits, the stream's last frame must be of type "end".
  EXPECT_EQ(frames.back()["type"], "end");
}

TEST(ContainersStreams, ClosingTheClientMidFollowClosesTheEngineRequest) {
  REQUIRE_FIXTURE("docker");
  ContainersDaemon daemon;
  EngineContainer box({"sh", "-c", "echo up; exec sleep 600"});
  ASSERT_EQ(box.failure(), "");
  const int pid = daemon.pid();
  ASSERT_GT(pid, 0);

  LoopbackHttp http(daemon.daemon().port());
  ASSERT_EQ(http.start_streaming("POST", "/v1/container/logs:stream", stream_headers(daemon),
                                 body_of({{"containerId", box.name()}})),
            200u);
  FrameLines lines(http);
  auto first = lines.next();
  ASSERT_TRUE(first);
  EXPECT_EQ((*first)["payload"]["line"], "up");
  // The follow holds one engine connection (perhaps the one a kept-alive call left idle); the
  // request is closed when the count drops below what it was while following.
  const auto during = unix_sockets_of(pid);
  ASSERT_GE(during, 1u);

  http.disconnect();
  // Polls every 20 ms for up to 5 s, since closing the engine request happens asynchronously after
  // the disconnect.
  EXPECT_TRUE(eventually([&] { return unix_sockets_of(pid) < during; }, 5s, 20ms))
      << "the daemon still holds " << unix_sockets_of(pid) << " engine connections";
}

TEST(ContainersStreams, AFollowCutByTheDaemonsShutdownEndsWithAnErrorFrame) {
  REQUIRE_FIXTURE("docker");
  ContainersDaemon daemon;
  EngineContainer box({"sh", "-c", "echo up; exec sleep 600"});
  ASSERT_EQ(box.failure(), "");
  const int pid = daemon.pid();
  ASSERT_GT(pid, 0);

  LoopbackHttp http(daemon.daemon().port());
  ASSERT_EQ(http.start_streaming("POST", "/v1/container/logs:stream", stream_headers(daemon),
                                 body_of({{"containerId", box.name()}})),
            200u);
  FrameLines lines(http);
  auto first = lines.next();
  ASSERT_TRUE(first);
  EXPECT_EQ((*first)["payload"]["line"], "up");

  // SIGTERM shuts the daemon down while the follow is still open. The rest of the stream is then
  // read until it ends.
  ASSERT_EQ(::kill(pid, SIGTERM), 0);
  std::vector<Json> rest;
  while (auto frame = lines.next()) rest.push_back(*frame);
  ASSERT_FALSE(rest.empty()) << "the stream ended without a word";
  const auto& last = rest.back();
  EXPECT_EQ(last["type"], "error") << last.dump();
  EXPECT_EQ(last["payload"], Json::parse(R"({"code":"other_error","message":"daemon is shutting down"})"));
  // Sequence numbers stay consecutive across the cut. If the first frame is seq 1 and two more
  // follow, the error frame must be seq 3.
  EXPECT_EQ(last["seq"], (*first)["seq"].get<std::uint64_t>() + rest.size()) << "the numbering runs on";
}

TEST(ContainersStreams, StatsOfABusyContainerShowCpuAndTheMemoryLimit) {
  REQUIRE_FIXTURE("docker");
  ContainersDaemon daemon;
  // The --memory 64m limit should come back as 64 × 1024 × 1024 = 67108864 bytes in every sample.
  EngineContainer busy({"sh", "-c", "while :; do :; done"}, {"--memory", "64m"});
  ASSERT_EQ(busy.failure(), "");

  LoopbackHttp http(daemon.daemon().port());
  ASSERT_EQ(http.start_streaming("POST", "/v1/container/stats:stream", stream_headers(daemon),
                                 body_of({{"containerId", busy.name()}})),
            200u);
  FrameLines lines(http);
  double busiest = 0;
  int samples = 0;
  // Only data frames count toward the three samples; other frame types are skipped.
  while (samples < 3) {
    auto frame = lines.next();
    ASSERT_TRUE(frame);
    if ((*frame)["type"] != "data") continue;
    ++samples;
    const auto& snapshot = (*frame)["payload"];
    EXPECT_EQ(snapshot["memoryLimitBytes"], 64u * 1024 * 1024);
    EXPECT_TRUE(snapshot["timestamp"].get<std::string>().ends_with("+00:00"));
    busiest = std::max(busiest, snapshot["cpuPercent"].get<double>());
  }
  // The busy loop should show CPU use in at least one of the three samples.
  EXPECT_GT(busiest, 0.0);
  http.disconnect();

  LoopbackHttp missing(daemon.daemon().port());
  // A missing container still gets a 200 stream. The failure arrives as an error frame with the
  // engine's 404 message, and then the stream ends.
  ASSERT_EQ(missing.start_streaming("POST", "/v1/container/stats:stream", stream_headers(daemon),
                                    body_of({{"containerId", busy.name() + "-missing"}})),
            200u);
  FrameLines failed(missing);
  auto error = failed.next();
  ASSERT_TRUE(error);
  EXPECT_EQ((*error)["type"], "error");
  EXPECT_TRUE((*error)["payload"]["message"].get<std::string>().starts_with("Docker responded with status code 404: "));
  EXPECT_FALSE(failed.next().has_value());
}

}  // namespace
}  // namespace kestrelyn::test
