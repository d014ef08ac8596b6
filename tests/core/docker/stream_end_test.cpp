/*
 * Tests that following a container's logs over HTTP ends when the chunked body's zero-size last
 * chunk arrives, even though the connection stays open. A loopback server answers the ping with
 * API version 1.41. For the logs request it writes a chunked multiplexed stream split into pieces
 * in several ways, then holds the connection. follow() opens the stream and reads next_log_chunk()
 * until it reports the end, recording any error text. A 60-second deadline turns a hang into a
 * failed assertion.
 */
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <gtest/gtest.h>

#include "core/async/deadline.hpp"
#include "core/docker/client.hpp"
#include "tests/support/await.hpp"
#include "tests/support/loopback_server.hpp"

namespace kestrelyn::docker {
namespace {

namespace asio = boost::asio;
using async::CancellationToken;
using namespace std::chrono_literals;

// One multiplexed log frame: stream type, three zero bytes, the length big-endian, the bytes.
std::string stream_frame(char stream, const std::string& text) {
  std::string out{stream, 0, 0, 0};
  const auto size = static_cast<std::uint32_t>(text.size());
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((size >> shift) & 0xff));
  return out + text;
}

// stream_frame(1, "a\n") is 10 bytes, so its chunk is "a\r\n", the 10 bytes, then CRLF.
std::string chunk(const std::string& bytes) {
  char size[16];
  // %zx prints the size_t length in lowercase hex, the form a chunk size line takes.
  std::snprintf(size, sizeof size, "%zx\r\n", bytes.size());
  return size + bytes + "\r\n";
}

// The head has no Content-Length, so only the chunked encoding can mark where the body ends.
const std::string kHead =
    "HTTP/1.1 200 OK\r\nContent-Type: application/vnd.docker.multiplexed-stream\r\n"
    "Transfer-Encoding: chunked\r\n\r\n";
const std::string kFirst = chunk(stream_frame(1, "a\n"));
const std::string kLast = chunk(stream_frame(2, "c\n"));
// A zero-size chunk followed by an empty trailer section ends the body.
const std::string kEnd = "0\r\n\r\n";

// failure stays empty unless opening or reading fails; ended is set only once next_log_chunk
// reports the end.
struct Followed {
  std::vector<LogChunk> chunks;
  std::string failure;
  bool ended{false};
};

asio::awaitable<Followed> follow(std::shared_ptr<DockerClient> client) {
  Followed out;
  auto request = Request::get({"containers", "box", "logs"});
  auto opened = co_await client->stream(std::move(request), CancellationToken{});
  if (!opened) {
    out.failure = describe(opened.error());
    co_return out;
  }
  for (;;) {
    auto next = co_await opened->next_log_chunk();
    if (!next) {
      out.failure = describe(next.error());
      co_return out;
    }
    // An empty optional means the stream ended cleanly, as opposed to an error.
    if (!*next) break;
    out.chunks.push_back(std::move(**next));
  }
  out.ended = true;
  co_return out;
}

// The engine keeps the connection open after the last chunk, so only the chunked body's own end
// can end the follow, however the bytes of the answer are split across writes.
TEST(DockerStreamEnd, AFollowedLogEndsWithItsChunkedBodyHoweverTheBytesArrive) {
  // In "frame cut inside its chunk", the first 7 bytes of kLast are its size line "a\r\n" and the
  // first 4 header bytes of the frame, so the cut falls inside the frame header.
  const std::vector<std::pair<const char*, std::vector<std::string>>> cases = {
      {"all at once", {kHead + kFirst + kLast + kEnd}},
      {"each piece alone", {kHead, kFirst, kLast, kEnd}},
      {"last line with the end", {kHead + kFirst, kLast + kEnd}},
      {"end cut short", {kHead + kFirst + kLast + "0\r\n", "\r\n"}},
      {"frame cut inside its chunk", {kHead + kFirst + kLast.substr(0, 7), kLast.substr(7) + kEnd}},
  };
  for (const auto& [name, pieces] : cases) {
    SCOPED_TRACE(name);
    test::LoopbackServer engine(nullptr, [&](const test::LoopbackRequest& request, test::LoopbackExchange& exchange) {
      if (request.path().ends_with("/_ping")) {
        // The ping reply carries the engine's API version header.
        exchange.send(test::http_reply(200, {{"Api-Version", "1.41"}}, "OK"));
        return;
      }
      for (const auto& piece : pieces) exchange.send(piece);
      // Holds the connection open after the body, like the engine.
      exchange.hold_until_stopped();
    });
    auto client = DockerClient::open_http("http://127.0.0.1:" + std::to_string(engine.port()));
    ASSERT_TRUE(client.has_value());
    // Missing the end would wait on the open connection: the limit turns that into a failure.
    auto limited = test::run_awaitable(async::with_deadline(follow(*client), 60s));
    // An empty result means the deadline expired before follow() returned.
    ASSERT_TRUE(limited.has_value()) << "the follow did not end";
    const auto& seen = *limited;
    EXPECT_EQ(seen.failure, "");
    EXPECT_TRUE(seen.ended);
    ASSERT_EQ(seen.chunks.size(), 2u);
    EXPECT_EQ(seen.chunks[0].kind, StreamKind::Stdout);
    EXPECT_EQ(seen.chunks[0].data, "a\n");
    EXPECT_EQ(seen.chunks[1].kind, StreamKind::Stderr);
    EXPECT_EQ(seen.chunks[1].data, "c\n");
  }
}

}  // namespace
}  // namespace kestrelyn::docker
