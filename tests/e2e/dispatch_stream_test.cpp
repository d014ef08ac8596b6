// A stream over the real route and runner, fed by the daemon's scripted test producer: frame
// lines, sequence numbers, a heartbeat in silence, the end, and a producer that stops when its
// client goes away.

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "tests/e2e/dispatch_daemon.hpp"
#include "tests/support/process.hpp"

namespace kestrelyn::test {
namespace {

using namespace std::chrono_literals;
using ipc::Json;

class DispatchStream : public ::testing::Test {
 protected:
  TempDir scratch_{"ks"};
  std::filesystem::path marker_ = scratch_ / "producer";
  DispatchDaemon daemon_{{"KESTRELYN_TEST_STREAM_PRODUCER=" + marker_.string()}, DaemonBuild::Test};

  // Opens the scripted stream and checks the head of its answer.
  void open(LoopbackHttp& http) {
    auto headers = daemon_.bearer({{"Content-Type", "application/json"}});
    ASSERT_EQ(http.start_streaming("POST", "/v1/wsl/setup:stream", headers, "{}"), 200u);
    EXPECT_EQ(http.stream_header("content-type"), "application/x-ndjson");
    EXPECT_EQ(http.stream_header("cache-control"), "no-store");
    EXPECT_EQ(http.stream_header("x-accel-buffering"), "no");
  }
};

// Collects whole lines from the chunks of a streamed body.
class LineReader {
 public:
  explicit LineReader(LoopbackHttp& http) : http_(http) {}

  std::optional<std::string> next() {
    for (;;) {
      if (auto end = pending_.find('\n'); end != std::string::npos) {
        std::string line = pending_.substr(0, end + 1);
        pending_.erase(0, end + 1);
        return line;
      }
      auto chunk = http_.next_chunk();
      if (!chunk) return std::nullopt;
      pending_ += *chunk;
    }
  }

  const std::string& rest() const { return pending_; }

 private:
  LoopbackHttp& http_;
  std::string pending_;
};

TEST_F(DispatchStream, FramesCarryIncreasingSeqAHeartbeatAndTheEnd) {
  LoopbackHttp http(daemon_.port());
  open(http);
  LineReader reader(http);
  std::vector<Json> frames;
  const auto started = std::chrono::steady_clock::now();
  std::chrono::steady_clock::duration heartbeat_at{};
  while (auto line = reader.next()) {
    ASSERT_TRUE(line->ends_with("\n"));
    ASSERT_EQ(line->find('\n'), line->size() - 1) << *line;
    frames.push_back(Json::parse(*line));
    if (frames.back()["type"] == "heartbeat") heartbeat_at = std::chrono::steady_clock::now() - started;
  }
  EXPECT_EQ(reader.rest(), "");
  ASSERT_EQ(frames.size(), 5u);
  for (std::size_t i = 0; i < frames.size(); ++i) EXPECT_EQ(frames[i]["seq"], i);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(frames[i]["type"], "data");
    EXPECT_EQ(frames[i]["payload"]["line"], "test line " + std::to_string(i + 1));
  }
  EXPECT_EQ(frames[3], (Json{{"seq", 3}, {"type", "heartbeat"}}));
  EXPECT_EQ(frames[4], (Json{{"seq", 4}, {"type", "end"}}));
  // The first heartbeat is due one period after the stream started.
  EXPECT_GE(heartbeat_at, 14s);
}

TEST_F(DispatchStream, ClosingTheClientStopsTheProducer) {
  LoopbackHttp http(daemon_.port());
  open(http);
  LineReader reader(http);
  auto first = reader.next();
  ASSERT_TRUE(first);
  EXPECT_EQ(Json::parse(*first)["seq"], 0);
  // The producer is now in its long silence; only a cancel ends it early.
  EXPECT_EQ(read_file(marker_), "");
  http.disconnect();
  EXPECT_TRUE(eventually([&] { return read_file(marker_) == "stopped\n"; }, 1s, 20ms))
      << "the producer still ran a second after its client left";
}

}  // namespace
}  // namespace kestrelyn::test
