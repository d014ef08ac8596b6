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
using Clock = std::chrono::steady_clock;

Headers stream_headers(ContainersDaemon& daemon) {
  return daemon.daemon().bearer({{"Content-Type", "application/json"}, {"X-Kestrelyn-Host", "LOCALHOST"}});
}

std::string body_of(const Json& params) { return Json{{"params", params}, {"confirm", false}}.dump(); }

struct Timed {
  Clock::time_point at;
  Json frame;
};

TEST(ContainersStreams, LogsArriveAsWrittenThenTheEnd) {
  REQUIRE_FIXTURE("docker");
  ContainersDaemon daemon;
  EngineContainer box({"sh", "-c", "for i in 1 2 3; do echo line $i; sleep 1; done"});
  ASSERT_EQ(box.failure(), "");

  LoopbackHttp http(daemon.daemon().port());
  ASSERT_EQ(http.start_streaming("POST", "/v1/container/logs:stream", stream_headers(daemon),
                                 body_of({{"containerId", box.name()}})),
            200u);
  FrameLines lines(http);
  std::vector<Timed> frames;
  while (auto frame = lines.next()) frames.push_back({Clock::now(), *frame});

  std::vector<Timed> data;
  for (const auto& timed : frames) {
    if (timed.frame["type"] == "data") data.push_back(timed);
  }
  ASSERT_EQ(data.size(), 3u);
  for (std::size_t i = 0; i < data.size(); ++i) {
    EXPECT_EQ(data[i].frame["payload"]["line"], "line " + std::to_string(i + 1));
    EXPECT_TRUE(data[i].frame["payload"]["timestamp"].is_string());
  }
  // Each line came as the container wrote it, a second apart, not all at the end.
  EXPECT_GT(data[1].at - data[0].at, 500ms);
  EXPECT_GT(data[2].at - data[1].at, 500ms);
  ASSERT_FALSE(frames.empty());
  EXPECT_EQ(frames.back().frame["type"], "end");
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

  ASSERT_EQ(::kill(pid, SIGTERM), 0);
  std::vector<Json> rest;
  while (auto frame = lines.next()) rest.push_back(*frame);
  ASSERT_FALSE(rest.empty()) << "the stream ended without a word";
  const auto& last = rest.back();
  EXPECT_EQ(last["type"], "error") << last.dump();
  EXPECT_EQ(last["payload"], Json::parse(R"({"code":"other_error","message":"daemon is shutting down"})"));
  EXPECT_EQ(last["seq"], (*first)["seq"].get<std::uint64_t>() + rest.size()) << "the numbering runs on";
}

TEST(ContainersStreams, StatsOfABusyContainerShowCpuAndTheMemoryLimit) {
  REQUIRE_FIXTURE("docker");
  ContainersDaemon daemon;
  EngineContainer busy({"sh", "-c", "while :; do :; done"}, {"--memory", "64m"});
  ASSERT_EQ(busy.failure(), "");

  LoopbackHttp http(daemon.daemon().port());
  ASSERT_EQ(http.start_streaming("POST", "/v1/container/stats:stream", stream_headers(daemon),
                                 body_of({{"containerId", busy.name()}})),
            200u);
  FrameLines lines(http);
  double busiest = 0;
  int samples = 0;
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
  EXPECT_GT(busiest, 0.0);
  http.disconnect();

  LoopbackHttp missing(daemon.daemon().port());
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
