// The stream loop against a daemon stand-in on loopback. The real daemon is tested end to end in
// tests/e2e; this one sends what the real daemon never does (broken lines, huge lines, silence
// on demand) to prove the client's handling of it.
#include "cli/stream/stream_loop.hpp"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <future>
#include <sstream>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include "ipc-types/container/log_line.hpp"
#include "ipc-types/container/log_params.hpp"
#include "tests/support/manual_clock.hpp"
#include "tests/support/process.hpp"
#include "tests/support/temp_dir.hpp"

namespace kestrelyn::cli::stream::client {
namespace {

using namespace std::chrono_literals;
using ipc::LogLine;

// One scripted send by FakeDaemon. The gate runs first and may block, then the delay is slept,
// then the bytes go out. Steps run in order on the daemon's thread.
struct Step {
  std::string bytes;
  std::chrono::milliseconds delay{0};
  bool cut = false;  // the connection is closed once these bytes are sent, the body unfinished
  std::function<void()> gate = {};  // returns when these bytes may go
};

// Answers one request with a scripted reply, then waits until the client hangs up.
class FakeDaemon {
 public:
  // Binds to port 0 on loopback, so the kernel picks a free port, and serves one connection on its
  // own thread. The thread reads the whole request, signals its arrival, then sends the head and
  // each step. Unless a step cuts, it sends the terminating chunk when end_body is true and then
  // reads until the client closes.
  FakeDaemon(std::string head, std::vector<Step> steps, bool end_body = true) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listener_, 1);
    socklen_t length = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    // getsockname gives the port the kernel chose, which tests write into the discovery file.
    port_ = ntohs(address.sin_port);
    // The lambda captures this; the destructor joins the thread before any member it touches is
    // destroyed.
    thread_ = std::thread([this, head = std::move(head), steps = std::move(steps), end_body] {
      const int peer = ::accept(listener_, nullptr, nullptr);
      if (peer < 0) return;
      request_ = read_request(peer);
      // Set before any reply byte goes out, so a true request_arrived means the client is already
      // waiting for the head.
      arrived_.set_value();
      send_all(peer, head);
      bool cut = false;
      for (const auto& step : steps) {
        // A gate may block on the test's promises, holding back these bytes until the test
        // releases them.
        if (step.gate) step.gate();
        std::this_thread::sleep_for(step.delay);
        if (!send_all(peer, step.bytes)) break;
        // A cut closes the socket at once, with no terminating chunk and no wait for the client,
        // so the client sees the body end abruptly.
        if (step.cut) {
          cut = true;
          break;
        }
      }
      if (cut) {
        ::close(peer);
        return;
      }
      // 0\r\n\r\n is the terminating chunk of a chunked body. Tests that need the body left open
      // pass end_body false.
      if (end_body) send_all(peer, "0\r\n\r\n");
      char byte;
      // recv returns 0 or fails only once the client closes or resets its side, and only then is
      // client_hung_up_ set.
      while (::recv(peer, &byte, 1, 0) > 0) {
      }
      client_hung_up_ = true;
      ::close(peer);
    });
  }
  // The listener is shut down before the join so that an accept still waiting is released. The
  // join may still wait for a served client to hang up.
  ~FakeDaemon() {
    ::shutdown(listener_, SHUT_RDWR);
    ::close(listener_);
    thread_.join();
  }

  std::uint16_t port() const { return port_; }
  const std::string& request() const { return request_; }
  // Waits until the client's request is in; false when none came within the bound.
  bool request_arrived(std::chrono::seconds bound = std::chrono::seconds(30)) {
    return arrival_.wait_for(bound) == std::future_status::ready;
  }
  bool client_hung_up() const { return client_hung_up_; }

  // Frames the data as one chunk: hex length, CRLF, the bytes, CRLF. For example, 3 bytes abc give
  // 3\r\nabc\r\n, and 26 bytes would be announced as 1a.
  static std::string chunk(std::string_view data) {
    std::ostringstream out;
    out << std::hex << data.size() << "\r\n" << data << "\r\n";
    return out.str();
  }
  static std::string ok_head() {
    return "HTTP/1.1 200 OK\r\nContent-Type: application/x-ndjson\r\nTransfer-Encoding: chunked\r\n\r\n";
  }

 private:
  // Loops because send may write fewer bytes than asked. MSG_NOSIGNAL makes a send to a closed
  // peer fail with a return value instead of raising SIGPIPE in the test process.
  static bool send_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (sent <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
  }
  // Reads until the head is complete and, when a Content-Length header is present, until the body
  // is in too. The header match is case-sensitive and uses the first occurrence. A closed or
  // failing socket returns whatever arrived.
  static std::string read_request(int fd) {
    std::string text;
    char buffer[4096];
    while (true) {
      const auto end = text.find("\r\n\r\n");
      if (end != std::string::npos) {
        const auto length_at = text.find("Content-Length: ");
        // 16 is the length of "Content-Length: ", so stoul starts at the first digit and stops at
        // the CR.
        const std::size_t length = length_at == std::string::npos ? 0 : std::stoul(text.substr(length_at + 16));
        // For example, with the blank line found at offset 100 and Content-Length 51, the request
        // is complete once 104 + 51 = 155 bytes are in.
        if (text.size() >= end + 4 + length) return text;
      }
      const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
      if (got <= 0) return text;
      text.append(buffer, static_cast<std::size_t>(got));
    }
  }

  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::thread thread_;
  std::string request_;
  std::promise<void> arrived_;
  // Declared after arrived_ because its initializer calls get_future on it. Only one future is
  // taken, and request_arrived waits on it with a bound.
  std::future<void> arrival_ = arrived_.get_future();
  // Atomic because the daemon thread writes it while the test thread polls it.
  std::atomic<bool> client_hung_up_{false};
};

// Each test gets a fresh temporary directory as config home, where write_discovery puts the
// discovery file. The heartbeat override is removed, so the default limit applies unless a test
// sets one.
class StreamLoop : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("XDG_CONFIG_HOME", dir_.path().c_str(), 1);
    ::unsetenv("KESTRELYN_CLI_HEARTBEAT_TIMEOUT_MS");
  }

  void write_discovery(std::uint16_t port) {
    std::filesystem::create_directories(dir_ / "app.kestrelyn");
    // Token tok-1 is what the first test expects back as the bearer token in the request.
    test::write_file(dir_ / "app.kestrelyn" / "daemon-ipc.json",
                     R"({"version":1,"pid":1,"port":)" + std::to_string(port) +
                         R"(,"token":"tok-1","startedAt":"2024-01-01T00:00:00Z"})");
  }

  // Runs a stream of log lines; the handler records each frame as its printed line.
  StreamResult run(StreamRequest request, std::function<HandlerResult(Envelope<LogLine>)> handler = {}, bool race = false) {
    output::Output output(out_, err_);
    // Without a handler, each frame is reformatted into frames_. Returning false lets the stream
    // go on.
    if (!handler) {
      handler = [this](Envelope<LogLine> frame) -> HandlerResult {
        frames_.push_back(format_frame_line(frame));
        return false;
      };
    }
    // The stream is an awaitable and starts only when co_spawn schedules it on io below.
    auto stream = run_stream(std::move(request), output, frame_lines<LogLine>(std::move(handler)));
    boost::asio::io_context io;
    // race_interrupt runs the stream against the interrupt signals, as the signal test needs; the
    // other tests run it bare.
    auto work = race ? race_interrupt(std::move(stream)) : std::move(stream);
    auto future = boost::asio::co_spawn(io, std::move(work), boost::asio::use_future);
    // io.run returns once the coroutine finished, so future.get does not block; it rethrows
    // anything the coroutine threw.
    io.run();
    return future.get();
  }

  static StreamRequest logs_request(bool json = false) {
    // Path, JSON body, host header value and the JSON-output flag.
    return {"/v1/container/logs:stream", R"({"confirm":false,"params":{"containerId":"web"}})", "LOCALHOST", json};
  }

  // For streams whose size is the point: on a loaded machine sending tens of mebibytes can take
  // longer than the heartbeat limit, so the limit runs on a clock that never moves.
  StreamRequest logs_request_without_time_limit() {
    auto request = logs_request();
    // still_clock_ is never advanced, so the heartbeat wait never expires however long the sends
    // take.
    request.clock = still_clock_;
    return request;
  }

  test::TempDir dir_;
  boost::asio::io_context still_clock_io_;
  std::shared_ptr<test::ManualClock> still_clock_ =
      std::make_shared<test::ManualClock>(still_clock_io_.get_executor(), ipc::UtcTime{});
  std::ostringstream out_, err_;
  std::vector<std::string> frames_;
};

TEST_F(StreamLoop, PostsTheRequestAndHandsOverEveryNonBlankLine) {
  // Frames are split across chunks, blank, whitespace-only and CRLF-ended lines sit between them,
  // and the last frame has no newline. Exactly three whole frames must reach the handler, with the
  // missing timestamp written back as null.
  FakeDaemon daemon(FakeDaemon::ok_head(),
                    {{FakeDaemon::chunk("{\"seq\":0,\"type\":\"data\",\"payload\":{\"stream\":\"stdout\",\"line\":\"a\"}}\n")},
                     {FakeDaemon::chunk("\n   \t\n\r\n\xE2\x80\x83\n{\"seq\":1,\"type\":\"heart")},
                     {FakeDaemon::chunk("beat\"}\r\n{\"seq\":2,\"type\":\"end\"}")}});
  write_discovery(daemon.port());
  auto result = run(logs_request());
  ASSERT_TRUE(result) << error::describe(result.error());
  EXPECT_EQ(frames_, (std::vector<std::string>{
                         R"({"seq":0,"type":"data","payload":{"stream":"stdout","timestamp":null,"line":"a"}})",
                         R"({"seq":1,"type":"heartbeat"})", R"({"seq":2,"type":"end"})"}));
  // The request must be a POST to the path, carry the discovery token, host and JSON content type,
  // and end with the body as given.
  const std::string& request = daemon.request();
  EXPECT_TRUE(request.starts_with("POST /v1/container/logs:stream HTTP/1.1\r\n")) << request;
  EXPECT_NE(request.find("Authorization: Bearer tok-1\r\n"), std::string::npos) << request;
  EXPECT_NE(request.find("X-Kestrelyn-Host: LOCALHOST\r\n"), std::string::npos) << request;
  EXPECT_NE(request.find("Content-Type: application/json\r\n"), std::string::npos) << request;
  EXPECT_TRUE(request.ends_with("\r\n\r\n{\"confirm\":false,\"params\":{\"containerId\":\"web\"}}")) << request;
  // Frames went to the handler, not to output, so stdout stays empty.
  EXPECT_EQ(out_.str(), "");
}

TEST_F(StreamLoop, RequestBodyKeepsMembersAndParamsInNameOrder) {
  ipc::FollowLogsParams params{"web", std::string("10"), std::nullopt, true, true, true};
  // Members come out in name order whatever order the struct holds them in, and an empty optional
  // is written as null.
  EXPECT_EQ(stream_request_body(ipc::to_tree(params), true),
            R"({"confirm":true,"params":{"containerId":"web","since":null,"stderr":true,"stdout":true,"tail":"10","timestamps":true}})");
}

TEST_F(StreamLoop, SendsNoHostHeaderWithoutAHost) {
  FakeDaemon daemon(FakeDaemon::ok_head(), {{FakeDaemon::chunk("{\"seq\":0,\"type\":\"end\"}\n")}});
  write_discovery(daemon.port());
  auto request = logs_request();
  // With no host, the header is left out rather than sent empty.
  request.host.reset();
  ASSERT_TRUE(run(request));
  EXPECT_EQ(daemon.request().find("X-Kestrelyn-Host"), std::string::npos);
  EXPECT_EQ(frames_.size(), 1u);
}

TEST_F(StreamLoop, AHandlersStopEndsTheStreamAtOnce) {
  // Two end frames share one chunk and the body is never finished. The handler stops on the first,
  // so the second is never handed over although its bytes arrived.
  FakeDaemon daemon(FakeDaemon::ok_head(),
                    {{FakeDaemon::chunk("{\"seq\":0,\"type\":\"end\"}\n{\"seq\":1,\"type\":\"end\"}\n")}}, false);
  write_discovery(daemon.port());
  int seen = 0;
  auto result = run(logs_request(), [&](Envelope<LogLine>) -> HandlerResult { return ++seen == 1; });
  ASSERT_TRUE(result);
  EXPECT_EQ(seen, 1);
  // Stopping must close the connection; the daemon thread sees that as its recv returning 0.
  EXPECT_TRUE(test::eventually([&] { return daemon.client_hung_up(); }));
}

TEST_F(StreamLoop, FailuresOfTheBodyEndTheStreamWithTheirKind) {
  struct Case {
    std::string line;
    error::CliErrorKind kind;
    std::string text;
  };
  // The cases are two frames on one line, text that is not JSON, and a byte that is not valid
  // UTF-8. Column 24 is the brace of the second frame: the first frame takes 22 bytes, then comes
  // a space.
  const std::vector<Case> cases = {
      {"{\"seq\":0,\"type\":\"end\"} {\"seq\":1,\"type\":\"end\"}\n", error::CliErrorKind::JsonError,
       "trailing characters at line 1 column 24"},
      {"not json\n", error::CliErrorKind::JsonError, "expected ident at line 1 column 2"},
      {"{\"seq\":0,\"type\":\"data\",\"payload\":{\"stream\":\"\xFF\",\"line\":\"\"}}\n", error::CliErrorKind::IoError,
       "stream did not contain valid UTF-8"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    frames_.clear();
    FakeDaemon daemon(FakeDaemon::ok_head(),
                      {{FakeDaemon::chunk("{\"seq\":9,\"type\":\"heartbeat\"}\n")}, {FakeDaemon::chunk(c.line)}});
    write_discovery(daemon.port());
    auto result = run(logs_request());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, c.kind);
    EXPECT_EQ(result.error().text, c.text);
    EXPECT_EQ(frames_.size(), 1u);  // the frame before the bad line was handed over
  }
}

// The daemon ends every stream it finishes with an end or an error frame. A body that stops
// without one, closed or cut, means the daemon went away; an error frame fails the stream even
// when the handler printed it and read on.
TEST_F(StreamLoop, HowTheBodyEndsDecidesTheResult) {
  const std::string data = FakeDaemon::chunk(R"({"seq":0,"type":"data","payload":{"stream":"stdout","line":"a"}})" "\n");
  const std::string end = FakeDaemon::chunk(R"({"seq":1,"type":"end"})" "\n");
  const std::string error = FakeDaemon::chunk(R"({"seq":1,"type":"error","payload":{"code":"docker_error","message":"gone"}})" "\n");
  const std::string heartbeat = FakeDaemon::chunk(R"({"seq":2,"type":"heartbeat"})" "\n");
  // Half a chunk: the connection drops inside the body's framing.
  const std::string torn = "40\r\n{\"seq\":2,";
  struct Case {
    const char* name;
    std::vector<Step> steps;
    std::optional<error::CliErrorKind> kind;  // nothing: success
    std::string text;
  };
  // Once an end frame is read, a later cut cannot fail the stream. A close or cut before any end
  // frame is an IoError whose text tells a closed body from a torn chunk. An error frame decides
  // the result whatever follows it.
  const std::vector<Case> cases = {
      {"end frame, then the close", {{data}, {end}}, std::nullopt, ""},
      {"end frame, then a cut", {{data}, {end}, {torn, {}, true}}, std::nullopt, ""},
      {"closed after data", {{data}}, error::CliErrorKind::IoError,
       "the daemon went away: the stream ended without an end frame"},
      {"nothing at all", {}, error::CliErrorKind::IoError, "the daemon went away: the stream ended without an end frame"},
      {"cut inside a chunk", {{data}, {torn, {}, true}}, error::CliErrorKind::IoError,
       "the daemon went away: the stream was cut off (partial message)"},
      {"error frame, read on to the close", {{data}, {error}, {heartbeat}}, error::CliErrorKind::StreamError,
       "stream ended with error: code=docker_error message=gone"},
      {"error frame, then a cut", {{data}, {error}, {torn, {}, true}}, error::CliErrorKind::StreamError,
       "stream ended with error: code=docker_error message=gone"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    frames_.clear();
    FakeDaemon daemon(FakeDaemon::ok_head(), c.steps);
    write_discovery(daemon.port());
    auto result = run(logs_request());
    if (!c.kind) {
      // The streamed message is evaluated only when the check fails, that is only when result
      // holds an error.
      EXPECT_TRUE(result) << error::describe(result.error());
      continue;
    }
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, *c.kind);
    EXPECT_EQ(error::describe(result.error()), c.text);
    EXPECT_EQ(error::exit_code(result.error()), 1);
  }
}

TEST_F(StreamLoop, AHandlersFailureIsTheStreamsResult) {
  FakeDaemon daemon(FakeDaemon::ok_head(),
                    {{FakeDaemon::chunk(R"({"seq":4,"type":"error","payload":{"code":"gone","message":"lost"}})" "\n")}});
  write_discovery(daemon.port());
  auto result = run(logs_request(), [](Envelope<LogLine> frame) -> HandlerResult {
    // The only frame sent is an error frame, so frame.error() points at its payload.
    return std::unexpected(error::CliError::stream_error(frame.error()->code, frame.error()->message));
  });
  ASSERT_FALSE(result);
  EXPECT_EQ(error::describe(result.error()), "stream ended with error: code=gone message=lost");
}

TEST_F(StreamLoop, ARefusalBecomesAStreamErrorAndInJsonModeAnErrorFrame) {
  for (bool json : {false, true}) {
    out_.str("");
    // A 404 with a 51-byte JSON body. Its code and message come from the body's error object, and
    // in JSON mode it is also printed as an error frame with seq 0.
    FakeDaemon daemon(
        "HTTP/1.1 404 Not Found\r\nContent-Type: application/json\r\nContent-Length: 51\r\n\r\n"
        R"({"error":{"code":"not_found","message":"no route"}})",
        {}, false);
    write_discovery(daemon.port());
    auto result = run(logs_request(json));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, error::CliErrorKind::StreamError);
    EXPECT_EQ(result.error().text, "not_found");
    EXPECT_EQ(result.error().message, "no route");
    EXPECT_EQ(out_.str(), json ? "{\"seq\":0,\"type\":\"error\",\"payload\":{\"code\":\"not_found\",\"message\":\"no route\"}}\n" : "");
  }
}

// Bytes already received are read without waiting, but a piece of a chunk's head among them is
// no line: the wait for the rest is still bounded by the limit.
TEST_F(StreamLoop, ReceivedBytesThatEndMidChunkHeadStillWaitWithinTheLimit) {
  ::setenv("KESTRELYN_CLI_HEARTBEAT_TIMEOUT_MS", "30000", 1);
  // The limit runs on this clock, which moves only when the driver advances it, so real time
  // cannot expire the wait.
  boost::asio::io_context clock_io;
  auto clock = std::make_shared<test::ManualClock>(clock_io.get_executor(), ipc::UtcTime{});
  const auto t0 = clock->steady_now();
  std::promise<void> piece_sent;
  std::shared_future<void> piece_in = piece_sent.get_future().share();
  // Holds the daemon's cut back until the driver has advanced the clock, so the timeout and not
  // the cut ends the stream.
  std::promise<void> may_close;
  std::shared_future<void> close_gate = may_close.get_future().share();
  std::atomic<int> seen{0};
  // The piece of the next chunk's head is sent while the first frame is handled, and the handler
  // returns once it has reached the client, so the client finds it received when it looks for
  // the next line.
  std::promise<void> handling;
  std::shared_future<void> handling_started = handling.get_future().share();
  // The handler runs once; it starts the fragment's send and returns only after the fragment is
  // out.
  auto handler = [&](Envelope<LogLine> frame) -> HandlerResult {
    frames_.push_back(format_frame_line(frame));
    handling.set_value();
    piece_in.wait();
    ++seen;
    return false;
  };
  std::string went_wrong;
  // Once the one frame is handled and the client sleeps until t0 + 30 s, moving the clock 30 s
  // must fire the limit. The daemon may close only after that.
  std::jthread driver([&] {
    if (test::eventually([&] { return seen == 1 && clock->sleeper_until(t0 + 30s); })) {
      clock->advance(30s);
    } else {
      went_wrong = "no wait within the limit after the piece of a chunk head";
    }
    may_close.set_value();
  });
  // The second step sends 1a\r, an unfinished head for a 26-byte chunk. The third sends nothing:
  // it announces the fragment, waits for the driver, then cuts.
  FakeDaemon daemon(FakeDaemon::ok_head(),
                    {{FakeDaemon::chunk("{\"seq\":0,\"type\":\"heartbeat\"}\n")},
                     {"1a\r", 0ms, false, [handling_started] { handling_started.wait(); }},
                     {"", 0ms, true, [&piece_sent, close_gate] {
                        piece_sent.set_value();
                        close_gate.wait();
                      }}},
                    false);
  write_discovery(daemon.port());
  auto request = logs_request();
  request.clock = clock;
  auto result = run(std::move(request), handler);
  driver.join();
  EXPECT_EQ(went_wrong, "");
  ASSERT_FALSE(result);
  // A HeartbeatTimeout and not an IoError shows that the fragment did not let the read wait
  // without bound.
  EXPECT_EQ(result.error().kind, error::CliErrorKind::HeartbeatTimeout) << error::describe(result.error());
  EXPECT_EQ(frames_.size(), 1u);
}

TEST_F(StreamLoop, SilenceLongerThanTheLimitIsAHeartbeatTimeout) {
  ::setenv("KESTRELYN_CLI_HEARTBEAT_TIMEOUT_MS", "30000", 1);
  // Each mode gets its own clock and daemon. In JSON mode the timeout is also printed as an error
  // frame.
  for (bool json : {false, true}) {
    SCOPED_TRACE(json ? "json" : "text");
    out_.str("");
    frames_.clear();
    boost::asio::io_context clock_io;
    auto clock = std::make_shared<test::ManualClock>(clock_io.get_executor(), ipc::UtcTime{});
    const auto t0 = clock->steady_now();
    auto waiting_until = [&](std::chrono::seconds after) {
      return test::eventually([&] { return clock->sleeper_until(t0 + after); });
    };
    std::atomic<int> seen{0};
    auto handler = [&](Envelope<LogLine> frame) -> HandlerResult {
      frames_.push_back(format_frame_line(frame));
      ++seen;
      return false;
    };
    std::promise<void> blank_may_go;
    std::shared_future<void> blank_gate = blank_may_go.get_future().share();
    bool blank_released = false;
    std::string went_wrong;
    // The driver plays the passing time while the stream runs on this thread. Whatever goes
    // wrong, it lets the blank line go and moves the clock far on, so the stream always ends.
    std::jthread driver([&] {
      // Timeline from t0: the heartbeat frame sets the deadline at 30 s. At 20 s the blank line
      // arrives and must push it to 50 s. At 49 s the client must still be sleeping, and at 50 s
      // it times out.
      auto steps = [&]() -> std::string {
        // The heartbeat frame was handled; the wait for the next line runs from now.
        if (!test::eventually([&] { return seen == 1 && clock->sleeper_until(t0 + 30s); }))
          return "no wait of 30 s after the first frame";
        clock->advance(20s);
        blank_may_go.set_value();
        blank_released = true;
        if (!waiting_until(50s)) return "a blank line did not restart the wait";
        clock->advance(29s);
        // Checked once, without polling: had the deadline stayed at 30 s, the move to 49 s would
        // already have woken the client.
        if (!clock->sleeper_until(t0 + 50s)) return "the stream gave up before its time";
        clock->advance(1s);
        return "";
      };
      went_wrong = steps();
      if (went_wrong.empty()) return;
      if (!blank_released) blank_may_go.set_value();
      clock->advance(1h);
    });
    // No end frame and no terminating chunk, so only the timeout can end this stream.
    FakeDaemon daemon(FakeDaemon::ok_head(),
                      {{FakeDaemon::chunk("{\"seq\":0,\"type\":\"heartbeat\"}\n")},
                       {FakeDaemon::chunk("\n"), 0ms, false, [blank_gate] { blank_gate.wait(); }}},
                      false);
    write_discovery(daemon.port());
    auto request = logs_request(json);
    request.clock = clock;
    auto result = run(std::move(request), handler);
    driver.join();
    EXPECT_EQ(went_wrong, "");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, error::CliErrorKind::HeartbeatTimeout);
    // The limit prints as 30s, from the 30000 ms set in the environment.
    EXPECT_EQ(error::describe(result.error()), "heartbeat timeout after 30s");
    EXPECT_EQ(error::exit_code(result.error()), 4);
    EXPECT_EQ(frames_.size(), 1u);
    EXPECT_EQ(out_.str(), json ? "{\"seq\":0,\"type\":\"error\",\"payload\":{\"code\":\"heartbeat_timeout\","
                                 "\"message\":\"heartbeat timeout after 30s\"}}\n"
                               : "");
  }
}

TEST_F(StreamLoop, FramesOfSeveralMebibytesPassAndLinesPastTheBoundFail) {
  // One 6 MiB frame must pass. Nine 8 MiB chunks with no newline, 72 MiB in all, exceed the 64 MiB
  // line bound.
  const std::string big_line(6 * 1024 * 1024, 'x');
  {
    FakeDaemon daemon(FakeDaemon::ok_head(),
                      {{FakeDaemon::chunk(R"({"seq":0,"type":"data","payload":{"stream":"stdout","line":")" + big_line +
                                          "\"}}\n")},
                       {FakeDaemon::chunk("{\"seq\":1,\"type\":\"end\"}\n")}});
    write_discovery(daemon.port());
    std::size_t length = 0;
    auto result = run(logs_request_without_time_limit(), [&](Envelope<LogLine> frame) -> HandlerResult {
      if (const auto* data = frame.data()) length = data->line.size();
      return false;
    });
    ASSERT_TRUE(result) << error::describe(result.error());
    EXPECT_EQ(length, big_line.size());
  }
  {
    const std::string piece(8 * 1024 * 1024, 'y');
    std::vector<Step> steps;
    for (int i = 0; i < 9; ++i) steps.push_back({FakeDaemon::chunk(piece)});
    FakeDaemon daemon(FakeDaemon::ok_head(), std::move(steps));
    write_discovery(daemon.port());
    auto result = run(logs_request_without_time_limit());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, error::CliErrorKind::IoError);
    EXPECT_EQ(result.error().text, "stream frame line larger than 64 MiB");
  }
  {
    const std::string piece(8 * 1024 * 1024, 'z');
    std::vector<Step> steps;
    for (int i = 0; i < 9; ++i) steps.push_back({FakeDaemon::chunk(piece)});
    // The same 72 MiB as a 500 reply's body trips the bound on error bodies. The status still
    // gives http_500, and the message names the bound.
    FakeDaemon daemon("HTTP/1.1 500 Internal Server Error\r\nTransfer-Encoding: chunked\r\n\r\n", std::move(steps));
    write_discovery(daemon.port());
    auto result = run(logs_request_without_time_limit());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, error::CliErrorKind::StreamError);
    EXPECT_EQ(result.error().text, "http_500");
    EXPECT_EQ(result.error().message, "error reply body larger than 64 MiB");
  }
}

TEST_F(StreamLoop, NoDaemonMeansNotRunningOrAnHttpError) {
  // No discovery file has been written yet, so the daemon counts as not running.
  auto missing = run(logs_request());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, error::CliErrorKind::DaemonNotRunning);

  std::uint16_t closed_port = 0;
  {
    FakeDaemon gone(FakeDaemon::ok_head(), {{FakeDaemon::chunk("{\"seq\":0,\"type\":\"end\"}\n")}});
    closed_port = gone.port();
    // Connect once so the stand-in's thread ends, then its port is closed.
    write_discovery(closed_port);
    ASSERT_TRUE(run(logs_request()));
  }
  // The discovery file still names the port that served once and is now closed, so sending fails
  // with an HttpError.
  auto refused = run(logs_request());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, error::CliErrorKind::HttpError);
  EXPECT_TRUE(refused.error().text.starts_with("error sending request: ")) << refused.error().text;
}

TEST_F(StreamLoop, ASignalDropsTheStreamAndClosesItsConnection) {
  // The expected exit codes are 128 plus the signal number: 2 gives 130 and 15 gives 143.
  for (auto [signal, code] : {std::pair{SIGINT, 130}, std::pair{SIGTERM, 143}}) {
    FakeDaemon daemon(FakeDaemon::ok_head(), {{FakeDaemon::chunk("{\"seq\":0,\"type\":\"heartbeat\"}\n")}}, false);
    write_discovery(daemon.port());
    std::thread raiser([&, signal = signal] {
      // The client races its stream against the signals from the start, so once its request is
      // in, the listeners are installed.
      if (daemon.request_arrived()) ::kill(::getpid(), signal);
    });
    // race is true, so the signal listeners run alongside the stream. With the body left open,
    // only the signal can end it.
    auto result = run(logs_request(), {}, true);
    raiser.join();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, error::CliErrorKind::Interrupted);
    EXPECT_EQ(error::exit_code(result.error()), code);
    // After the interrupt the client must still close its connection.
    EXPECT_TRUE(test::eventually([&] { return daemon.client_hung_up(); }));
  }
}

}  // namespace
}  // namespace kestrelyn::cli::stream::client
