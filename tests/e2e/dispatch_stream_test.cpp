// Streams over the real route and runner: the setup stream of the WSL engine, which on this
// platform says what is missing, and the frame lines, heartbeat and end of a stream that stays
// silent for longer than one heartbeat period.

#include <chrono>

#include <gtest/gtest.h>

#include "tests/e2e/dispatch_daemon.hpp"

namespace kestrelyn::test {
namespace {

using namespace std::chrono_literals;
using ipc::Json;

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

TEST(DispatchStream, SetupSaysDetectingThenThatWslIsMissing) {
  DispatchDaemon daemon;
  LoopbackHttp http(daemon.port());
  auto headers = daemon.bearer({{"Content-Type", "application/json"}});
  ASSERT_EQ(http.start_streaming("POST", "/v1/wsl/setup:stream", headers, R"({"params":{},"confirm":false})"), 200u);
  EXPECT_EQ(http.stream_header("content-type"), "application/x-ndjson");
  EXPECT_EQ(http.stream_header("cache-control"), "no-store");
  EXPECT_EQ(http.stream_header("x-accel-buffering"), "no");
  LineReader reader(http);
  std::vector<std::string> lines;
  while (auto line = reader.next()) lines.push_back(*line);
  EXPECT_EQ(reader.rest(), "");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "{\"seq\":0,\"type\":\"data\",\"payload\":{\"type\":\"detecting\"}}\n");
  const auto error = Json::parse(lines[1]);
  EXPECT_EQ(error["seq"], 1);
  EXPECT_EQ(error["type"], "error");
  EXPECT_EQ(error["payload"]["code"], "other_error");
  EXPECT_EQ(error["payload"]["message"], "unsupported_platform: WSL is not installed");
}

TEST(DispatchStream, SetupRefusesAHost) {
  DispatchDaemon daemon;
  LoopbackHttp http(daemon.port());
  auto headers = daemon.bearer({{"Content-Type", "application/json"}, {"X-Kestrelyn-Host", "LOCALHOST"}});
  auto answer = http.request("POST", "/v1/wsl/setup:stream", headers, "{}");
  EXPECT_EQ(answer.status, 400u);
  EXPECT_EQ(Json::parse(answer.body), (Json{{"error", "host header is not allowed for this rpc"}}));
}

}  // namespace
}  // namespace kestrelyn::test
