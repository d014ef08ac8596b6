/*
 * Integration tests that open real terminal sessions against the Docker fixture. Each test starts
 * a container with ShellBox, and session() plays a WebSocket client against run_terminal_session
 * over a loopback TCP connection. serve_one, spawned on the same executor, accepts the connection,
 * attaches a shell through open_docker_terminal, accepts the WebSocket handshake and runs the
 * session, publishing its result through a shared ServerSide. The client sends scripted Steps and
 * reads frames into a Transcript, then waits for the server to finish and copies its result in.
 * sessions_left_nothing then polls the container's process list to check that no session process
 * outlived its session.
 */
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/async/task.hpp"
#include "core/container/container.hpp"
#include "core/docker/client.hpp"
#include "base/error/try.hpp"
#include "core/terminal/docker_attach.hpp"
#include "core/terminal/session.hpp"
#include "base/text/base64.hpp"
#include "ipc-types/codec/codec.hpp"
#include "tests/support/await.hpp"
#include "tests/support/fixtures.hpp"
#include "tests/support/process.hpp"

namespace kestrelyn::terminal {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;
using asio::ip::tcp;
using Json = nlohmann::json;
using namespace std::chrono_literals;

// Operations return their error code in a tuple instead of throwing, so each failure here is
// checked by hand.
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);
constexpr const char* kImage = "kestrelyn-test/busybox:latest";

using Engine = std::shared_ptr<docker::DockerClient>;

// Returns nullptr, after a non-fatal expectation failure, when the fixture's socket cannot be
// opened.
Engine open_engine() {
  auto client = docker::DockerClient::open_unix(test::docker_fixture().socket);
  EXPECT_TRUE(client.has_value());
  return client.value_or(nullptr);
}

// A running container to open shells in, removed at the end of the test.
class ShellBox {
 public:
  // Failures are kept as text instead of thrown, so each test can ASSERT on failure() before using
  // the container; NetworkMode none gives the container no network.
  explicit ShellBox(Engine engine, std::vector<std::string> command = {"sleep", "600"})
      : engine_(std::move(engine)), name_(test::unique_name("kt-term")) {
    Json config = {{"Image", kImage}, {"Cmd", command}, {"HostConfig", {{"NetworkMode", "none"}}}};
    auto created = test::run_awaitable(container::create_container(engine_, {{name_, std::nullopt}, config}, {}));
    if (!created) {
      failure_ = describe(created.error());
      return;
    }
    auto started = test::run_awaitable(container::start_container(engine_, {name_}, {}));
    if (!started) failure_ = describe(started.error());
  }
  // Runs even when creation failed; the removal's outcome goes to base::ignore_error under the
  // label clean-up rather than being checked.
  ~ShellBox() {
    auto removed = test::run_awaitable(
        container::remove_container(engine_, {name_, ipc::RemoveContainerOptions{true, true, false}}, {}));
    base::ignore_error(removed, "clean-up");
  }
  const std::string& name() const { return name_; }
  const std::string& failure() const { return failure_; }

 private:
  Engine engine_;
  std::string name_;
  std::string failure_;
};

// The command lines of the container's processes other than its main one, as the engine lists
// them; nothing when the engine cannot say.
std::vector<std::string> session_processes(Engine engine, const std::string& container) {
  auto listing = test::run_awaitable(engine->call_json(docker::Request::get({"containers", container, "top"}), {}));
  std::vector<std::string> found;
  // A failed listing returns one line describing it rather than nothing, so sessions_left_nothing
  // keeps waiting and the failure text shows the error.
  if (!listing) return {"top failed: " + docker::describe(listing.error())};
  const auto& titles = (*listing)["Titles"];
  // The command column defaults to the last title and moves to the one named CMD or COMMAND,
  // whichever title the engine uses.
  std::size_t column = titles.size() - 1;
  for (std::size_t i = 0; i < titles.size(); ++i) {
    if (titles[i] == "CMD" || titles[i] == "COMMAND") column = i;
  }
  for (const auto& row : (*listing)["Processes"]) {
    auto command = row[column].get<std::string>();
    // sleep 600 is taken as the container's main process and left out; ShellBox's default command
    // and the one-word-shell box both end up running it.
    if (command != "sleep 600") found.push_back(command);
  }
  return found;
}

// True once the sessions' shells, and whatever they started, are gone from the container.
bool sessions_left_nothing(Engine engine, const std::string& container) {
  // Polls for up to ten seconds, since a shell and its children may leave shortly after the
  // session ends.
  return test::eventually([&] { return session_processes(engine, container).empty(); }, 10s);
}

std::string joined(const std::vector<std::string>& lines) {
  std::string text;
  // Puts each line on its own indented line, for failure messages.
  for (const auto& line : lines) text += "\n  " + line;
  return text;
}

// What the client saw of one session, and how the session ended on the daemon's side.
struct Transcript {
  std::string setup_failure;
  std::vector<Json> messages;  // every text frame, in order
  std::string output;          // the decoded stdout bytes
  bool closed{false};          // the daemon sent a close frame
  std::string raw;             // the bytes of a silent client's connection, unparsed
  // Stays empty when the server never produced a result, as on a setup failure; otherwise it holds
  // the session's own success or error.
  std::optional<std::expected<void, error::CoreError>> result;

  // For failure messages.
  std::string describe() const {
    std::string text = "setup=" + setup_failure + " closed=" + (closed ? "yes" : "no") + " result=";
    if (!result) {
      text += "none";
    } else if (*result) {
      text += "ok";
    } else {
      text += error::describe(result->error());
    }
    for (const auto& message : messages) text += "\n  " + message.dump();
    return text + "\n  output: " + output;
  }

  // Both lookups return the first message of their type, or nothing.
  std::optional<Json> exit_message() const {
    for (const auto& message : messages) {
      if (message["type"] == "exit") return message;
    }
    return std::nullopt;
  }
  std::optional<Json> error_message() const {
    for (const auto& message : messages) {
      if (message["type"] == "error") return message;
    }
    return std::nullopt;
  }
};

// One step the client takes: send a text (or binary) frame, then optionally read until the
// output holds `until`. An empty text frame is not sent.
struct Step {
  std::string frame;
  bool binary{false};
  // Matched against all decoded output collected so far, not against a single frame.
  std::string until;
  std::chrono::milliseconds pause{0};  // stay silent (not even reading) before the frame
};

// Input data travels base64-encoded, so any bytes fit in a text frame; resize takes columns, then
// rows.
Json input(const std::string& text) { return {{"type", "input"}, {"data", base::text::base64_encode(text)}}; }
Json resize(int cols, int rows) { return {{"type", "resize"}, {"cols", cols}, {"rows", rows}}; }

// Shared by serve_one and the client coroutine. The client polls done, which every exit path of
// serve_one sets, before reading result.
struct ServerSide {
  std::optional<std::expected<void, error::CoreError>> result;
  bool done{false};
};

asio::awaitable<void> serve_one(tcp::acceptor& acceptor, Engine engine, ipc::OpenTerminalSessionParams params,
                                TerminalSessionConfig config, std::shared_ptr<ServerSide> server,
                                std::shared_ptr<std::string> setup_failure, async::CancellationToken stop) {
  auto [accept_ec, socket] = co_await acceptor.async_accept(kTuple);
  if (accept_ec) {
    *setup_failure = accept_ec.message();
    server->done = true;
    co_return;
  }
  // The shell is attached before the WebSocket handshake is accepted, and with a fresh token, so
  // the stop token reaches only run_terminal_session.
  auto attach = co_await open_docker_terminal(engine, params, async::CancellationToken{});
  WebSocket ws(beast::tcp_stream(std::move(socket)));
  auto [handshake_ec] = co_await ws.async_accept(kTuple);
  // An attach error takes precedence over a handshake error in setup_failure; either way the
  // session is not run and result stays empty.
  if (!attach || handshake_ec) {
    *setup_failure = attach ? handshake_ec.message() : describe(attach.error());
    server->done = true;
    co_return;
  }
  auto result = co_await run_terminal_session(std::move(ws), std::move(*attach), config, stop);
  server->result = std::move(result);
  server->done = true;
}

asio::awaitable<void> pause_for(std::chrono::milliseconds duration) {
  asio::steady_timer timer(co_await asio::this_coro::executor, duration);
  co_await timer.async_wait(kTuple);
}

// Reads frames until the output holds `until` (empty: until the daemon closes).
asio::awaitable<void> read_until(websocket::stream<beast::tcp_stream>& ws, Transcript& out, std::string until) {
  while (!out.closed) {
    if (!until.empty() && out.output.find(until) != std::string::npos) co_return;
    beast::flat_buffer buffer;
    auto [ec, n] = co_await ws.async_read(buffer, kTuple);
    if (ec) {
      // Only a clean WebSocket close counts as closed; any other read error ends reading with
      // closed left false.
      out.closed = ec == websocket::error::closed;
      co_return;
    }
    auto message = Json::parse(beast::buffers_to_string(buffer.data()));
    // Only stdout frames add to output, and a payload that fails base64 decoding is dropped; every
    // frame is still kept in messages.
    if (message["type"] == "stdout") {
      auto bytes = base::text::base64_decode(message["data"].get<std::string>());
      if (bytes) out.output += *bytes;
    }
    out.messages.push_back(std::move(message));
  }
}

asio::awaitable<Transcript> session(Engine engine, ipc::OpenTerminalSessionParams params, std::vector<Step> steps,
                                    TerminalSessionConfig config, std::chrono::milliseconds silent_for,
                                    async::CancellationToken stop) {
  Transcript out;
  auto executor = co_await asio::this_coro::executor;
  // Port 0 lets the system pick a free port, which local_endpoint reads back for the connect.
  tcp::acceptor acceptor(executor, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  auto server = std::make_shared<ServerSide>();
  auto setup_failure = std::make_shared<std::string>();
  // serve_one is started before connecting, and its accept completes once the connect below
  // reaches the acceptor.
  asio::co_spawn(executor, serve_one(acceptor, engine, params, config, server, setup_failure, stop), asio::detached);

  websocket::stream<beast::tcp_stream> ws(executor);
  auto [connect_ec] = co_await beast::get_lowest_layer(ws).async_connect(acceptor.local_endpoint(), kTuple);
  auto [handshake_ec] = co_await ws.async_handshake("127.0.0.1", "/", kTuple);
  // On a failed connect or handshake the client still waits for serve_one to finish, so
  // setup_failure holds the server's reason when it gives one.
  if (connect_ec || handshake_ec) {
    while (!server->done) co_await pause_for(10ms);
    out.setup_failure = setup_failure->empty() ? "handshake failed" : *setup_failure;
    co_return out;
  }
  for (const auto& step : steps) {
    if (step.pause.count() > 0) co_await pause_for(step.pause);
    // An empty binary frame is still sent, which is how the binary-frame case provokes its error.
    if (step.frame.empty() && !step.binary) continue;
    ws.binary(step.binary);
    auto [write_ec, written] = co_await ws.async_write(asio::buffer(step.frame), kTuple);
    // After a failed write the remaining steps are skipped, but the transcript is still collected
    // below.
    if (write_ec) break;
    if (!step.until.empty()) co_await read_until(ws, out, step.until);
  }
  if (silent_for.count() > 0) {
    // Neither reading nor writing, so not even pongs go out; afterwards the raw bytes are taken
    // without the WebSocket layer, which would answer the queued pings into a closed socket.
    co_await pause_for(silent_for);
    auto& socket = beast::get_lowest_layer(ws).socket();
    for (;;) {
      char chunk[4096];
      auto [ec, n] = co_await socket.async_read_some(asio::buffer(chunk), kTuple);
      // Bytes are gathered until the daemon shuts the connection, which ends the loop with an
      // error.
      out.raw.append(chunk, n);
      if (ec) break;
    }
  } else {
    // Without silence, the client reads every remaining frame until the daemon closes.
    co_await read_until(ws, out, "");
  }
  while (!server->done) co_await pause_for(10ms);
  // Read only after done, so the result is complete; an empty result means the session never ran.
  out.result = std::move(server->result);
  out.setup_failure = *setup_failure;
  co_return out;
}

ipc::OpenTerminalSessionParams shell_in(const std::string& container, std::optional<std::string> user = std::nullopt) {
  // A plain sh in an 80 by 24 terminal, run as the default user unless one is given.
  return {container, "sh", std::move(user), 80, 24};
}

Transcript run_session(Engine engine, ipc::OpenTerminalSessionParams params, std::vector<Step> steps,
                       TerminalSessionConfig config = {}, std::chrono::milliseconds silent_for = 0ms,
                       async::CancellationToken stop = {}) {
  return test::run_awaitable(
      session(std::move(engine), std::move(params), std::move(steps), config, silent_for, std::move(stop)));
}

TEST(TerminalSessionEngine, EchoResizeAndExitCode) {
  REQUIRE_FIXTURE("docker");
  auto engine = open_engine();
  ShellBox box(engine);
  ASSERT_EQ(box.failure(), "");
  // resize(120, 40) must show up as stty's rows-then-columns output 40 120, and the echo arrives
  // with the terminal's CRLF line ends.
  auto seen = run_session(engine, shell_in(box.name()),
                          {{input("echo hi\n").dump(), false, "\r\nhi\r\n"},
                           {resize(120, 40).dump()},
                           {input("stty size\n").dump(), false, "40 120"},
                           {input("exit 3\n").dump()}});
  ASSERT_EQ(seen.setup_failure, "");
  EXPECT_NE(seen.output.find("\r\nhi\r\n"), std::string::npos) << seen.output;
  EXPECT_NE(seen.output.find("40 120"), std::string::npos) << seen.output;
  ASSERT_FALSE(seen.messages.empty());
  // The exit frame carrying the shell's status must be the last text frame before the close.
  EXPECT_EQ(seen.messages.back(), Json::parse(R"({"type":"exit","code":3})"));
  EXPECT_TRUE(seen.closed);
  ASSERT_TRUE(seen.result.has_value());
  EXPECT_TRUE(seen.result->has_value()) << describe(seen.result->error());
}

TEST(TerminalSessionEngine, ClientRequestsEndTheSessionWithTheirOwnAnswers) {
  REQUIRE_FIXTURE("docker");
  auto engine = open_engine();
  ShellBox box(engine);
  ASSERT_EQ(box.failure(), "");
  struct Case {
    const char* name;
    Step last;
    std::optional<std::string> error;  // the code and message the client sees, if any
  };
  const Case cases[] = {
      {"close message", {R"({"type":"close"})"}, std::nullopt},
      {"binary frame", {"", true}, "session_io_error: binary websocket frames are not supported"},
      {"unknown type", {R"({"type":"unknown"})"}, "session_io_error"},
      {"not JSON", {"hello"}, "session_io_error"},
      {"bad base64", {R"({"type":"input","data":"*"})"}, "session_io_error"},
      {"missing field", {R"({"type":"resize","cols":1})"}, "session_io_error"},
  };
  // Each case opens a new session in the same container and ends it with its own last step.
  for (const auto& c : cases) {
    // Empty input writes nothing and keeps the session open.
    auto seen = run_session(engine, shell_in(box.name()),
                            {{input("").dump()}, {input("echo ready\n").dump(), false, "\r\nready\r\n"}, c.last});
    ASSERT_EQ(seen.setup_failure, "") << c.name;
    EXPECT_NE(seen.output.find("\r\nready\r\n"), std::string::npos) << c.name;
    EXPECT_TRUE(seen.closed) << c.name;
    EXPECT_FALSE(seen.exit_message().has_value()) << c.name;
    ASSERT_TRUE(seen.result.has_value()) << c.name;
    auto error = seen.error_message();
    if (!c.error) {
      EXPECT_FALSE(error.has_value()) << c.name;
      EXPECT_TRUE(seen.result->has_value()) << c.name;
      continue;
    }
    ASSERT_TRUE(error.has_value()) << c.name;
    EXPECT_EQ(error->size(), 3u) << error->dump();  // type, code, message: never details
    std::string shown = (*error)["code"].get<std::string>() + ": " + (*error)["message"].get<std::string>();
    // Most cases pin only the code, since their messages are not fixed here; the binary case pins
    // its whole text.
    EXPECT_TRUE(shown.starts_with(*c.error)) << c.name << ": " << shown;
    ASSERT_FALSE(seen.result->has_value()) << c.name;
    // The daemon's result must describe the same error the client was sent.
    EXPECT_EQ(describe(seen.result->error()), shown) << c.name;
  }
  // Each case left its shell running until the session ended; none may outlive its session.
  EXPECT_TRUE(sessions_left_nothing(engine, box.name())) << joined(session_processes(engine, box.name()));
}

TEST(TerminalSessionEngine, SilentClientIsTimedOutButOneThatAnswersPingsIsNot) {
  REQUIRE_FIXTURE("docker");
  auto engine = open_engine();
  ShellBox box(engine);
  ASSERT_EQ(box.failure(), "");
  // Used for the silent client below: a 300 ms time-out with pings 100 ms apart.
  TerminalSessionConfig quick{256, 100ms, 300ms};

  // Reading keeps the client answering pings, which counts as activity, while the shell sleeps
  // longer than the time-out. The time-out is many pings long, so a pong that a busy machine
  // delays cannot end the session.
  TerminalSessionConfig pinged{256, 100ms, 2s};
  // sleep 3 outlasts the two-second time-out, so only answered pings keep the session alive until
  // exit 4.
  auto alive = run_session(engine, shell_in(box.name()), {{input("sleep 3; exit 4\n").dump()}}, pinged);
  ASSERT_EQ(alive.setup_failure, "");
  ASSERT_TRUE(alive.exit_message().has_value());
  EXPECT_EQ((*alive.exit_message())["code"], 4);
  EXPECT_FALSE(alive.error_message().has_value());

  // A client that neither reads nor writes sends no pongs either.
  auto silent = run_session(engine, shell_in(box.name()), {}, quick, 1500ms);
  // The silent run had no steps and 1500 ms of silence, five times its 300 ms time-out, so the
  // daemon must have ended it.
  ASSERT_EQ(silent.setup_failure, "");
  // Frames from the daemon are not masked, so the error's text appears as sent, followed by a
  // close frame without a payload (0x88 0x00).
  const std::string error_text =
      R"({"type":"error","code":"session_liveness_timeout","message":"terminal session liveness timeout"})";
  auto at = silent.raw.find(error_text);
  ASSERT_NE(at, std::string::npos) << silent.describe();
  EXPECT_NE(silent.raw.find(std::string("\x88\x00", 2), at), std::string::npos);
  ASSERT_TRUE(silent.result.has_value());
  ASSERT_FALSE(silent.result->has_value());
  // The daemon's own result is the same timeout error it sent.
  EXPECT_EQ(describe(silent.result->error()), "session_liveness_timeout: terminal session liveness timeout");
  EXPECT_TRUE(sessions_left_nothing(engine, box.name())) << joined(session_processes(engine, box.name()));
}

TEST(TerminalSessionEngine, RunsAsTheGivenUserAndKeepsTheShellOneWord) {
  REQUIRE_FIXTURE("docker");
  auto engine = open_engine();
  // A shell whose path holds a space: split into words, "/tmp/my" would be run and fail.
  ShellBox box(engine, {"sh", "-c",
                        "printf '#!/bin/sh\\necho one-word-shell\\nexec sh\\n' > '/tmp/my shell' && "
                        "chmod +x '/tmp/my shell' && exec sleep 600"});
  ASSERT_EQ(box.failure(), "");
  // The user is given as the numeric id 1234, which id -u prints back.
  auto as_user = run_session(engine, shell_in(box.name(), "1234"), {{input("id -u; exit\n").dump()}});
  ASSERT_EQ(as_user.setup_failure, "");
  EXPECT_NE(as_user.output.find("\r\n1234\r\n"), std::string::npos) << as_user.output;
  // A session of that user that the client leaves is ended as that user too.
  auto left = run_session(engine, shell_in(box.name(), "1234"),
                          {{input("sleep 600 &\necho started\n").dump(), false, "\r\nstarted\r\n"},
                           {R"({"type":"close"})"}});
  ASSERT_EQ(left.setup_failure, "");
  EXPECT_TRUE(sessions_left_nothing(engine, box.name())) << joined(session_processes(engine, box.name()));

  // The shell path with its space is passed as a single value, with no user.
  ipc::OpenTerminalSessionParams spaced{box.name(), "/tmp/my shell", std::nullopt, 80, 24};
  auto seen = run_session(engine, spaced, {{input("exit 5\n").dump()}});
  ASSERT_EQ(seen.setup_failure, "");
  // The marker proves the whole path ran as the shell.
  EXPECT_NE(seen.output.find("one-word-shell"), std::string::npos) << seen.describe();
  ASSERT_TRUE(seen.exit_message().has_value()) << seen.describe();
  EXPECT_EQ((*seen.exit_message())["code"], 5);
}

// Cancels the token after the delay, from its own coroutine, so the session runs meanwhile.
asio::awaitable<void> cancel_later(async::CancellationToken token, std::chrono::milliseconds delay) {
  co_await pause_for(delay);
  token.cancel();
}

asio::awaitable<Transcript> session_stopped_later(Engine engine, std::string container,
                                                  async::CancellationToken stop) {
  auto executor = co_await asio::this_coro::executor;
  // The canceller runs under a fresh token of its own rather than stop, so cancelling stop cannot
  // cut it short.
  async::spawn_task(executor, "test.stop", async::CancellationToken{}, cancel_later(stop, 500ms));
  // sleep 600 keeps the shell busy and the step has no until, so the client just reads until the
  // daemon closes.
  std::vector<Step> steps{{input("sleep 600\n").dump()}};
  TerminalSessionConfig config;
  auto running = session(engine, shell_in(container), std::move(steps), config, 0ms, stop);
  auto transcript = co_await std::move(running);
  co_return transcript;
}

TEST(TerminalSessionEngine, ADaemonThatStopsClosesTheSession) {
  REQUIRE_FIXTURE("docker");
  auto engine = open_engine();
  ShellBox box(engine);
  ASSERT_EQ(box.failure(), "");
  async::CancellationToken stop;
  // The shell would sit for ten minutes; only the daemon's stop ends the session.
  auto seen = test::run_awaitable(session_stopped_later(engine, box.name(), stop));
  ASSERT_EQ(seen.setup_failure, "");
  // A daemon stop closes cleanly: a close frame, no exit or error frame, and a successful result.
  EXPECT_TRUE(seen.closed) << seen.describe();
  EXPECT_FALSE(seen.exit_message().has_value());
  EXPECT_FALSE(seen.error_message().has_value());
  ASSERT_TRUE(seen.result.has_value());
  EXPECT_TRUE(seen.result->has_value()) << seen.describe();
  // The shell and the command it was running end with the session.
  EXPECT_TRUE(sessions_left_nothing(engine, box.name())) << joined(session_processes(engine, box.name()));
}

TEST(TerminalSessionEngine, SetupFailuresCarryTheirCodes) {
  REQUIRE_FIXTURE("docker");
  auto engine = open_engine();
  std::string missing = test::unique_name("kt-missing");
  // A missing container fails at setup, with the engine's message under container_not_found.
  auto attach = test::run_awaitable(open_docker_terminal(engine, shell_in(missing), {}));
  ASSERT_FALSE(attach.has_value());
  EXPECT_EQ(attach.error().kind, error::CoreErrorKind::Other);
  EXPECT_EQ(describe(attach.error()), "container_not_found: No such container: " + missing);

  ShellBox box(engine);
  ASSERT_EQ(box.failure(), "");
  // Stopping the container makes exec creation fail with the engine's 409 status.
  auto stopped = test::run_awaitable(container::stop_container(engine, {box.name(), 0}, {}, {}));
  ASSERT_TRUE(stopped.has_value());
  attach = test::run_awaitable(open_docker_terminal(engine, shell_in(box.name()), {}));
  ASSERT_FALSE(attach.has_value());
  EXPECT_TRUE(describe(attach.error()).starts_with("exec_create_failed: Docker responded with status code 409: "))
      << describe(attach.error());
}

}  // namespace
}  // namespace kestrelyn::terminal
