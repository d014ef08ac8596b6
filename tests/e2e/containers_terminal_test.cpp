// The terminal route of the real daemon against the private engine: refusals before the switch
// as HTTP answers, and a shell session over WebSocket after it.

#include <optional>
#include <string>
#include <vector>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <gtest/gtest.h>

#include "base/text/base64.hpp"
#include "tests/e2e/containers_daemon.hpp"
#include "tests/support/container_top.hpp"

namespace kestrelyn::test {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;
using asio::ip::tcp;
using ipc::Json;

std::string terminal_target(const std::string& container, int cols = 80, int rows = 24) {
  return "/v1/container/terminal:session?containerId=" + container + "&shell=sh&cols=" + std::to_string(cols) +
         "&rows=" + std::to_string(rows);
}

// A WebSocket client of the terminal route, blocking: the way a terminal client talks.
class TerminalClient {
 public:
  TerminalClient(ContainersDaemon& daemon, const std::string& target, Headers headers) : ws_(io_) {
    tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), daemon.daemon().port());
    ws_.next_layer().connect(endpoint);
    ws_.set_option(websocket::stream_base::decorator([headers](websocket::request_type& request) {
      for (const auto& [name, value] : headers) request.set(name, value);
    }));
    beast::error_code ec;
    ws_.handshake(response_, "127.0.0.1", target, ec);
    upgraded_ = !ec;
  }

  bool upgraded() const { return upgraded_; }
  const websocket::response_type& response() const { return response_; }

  void send(const Json& message) { ws_.write(asio::buffer(message.dump())); }
  void input(const std::string& text) { send({{"type", "input"}, {"data", base::text::base64_encode(text)}}); }

  // Reads messages until the output holds `until`, or (with an empty `until`) until the daemon
  // closes. The last message read is kept.
  void read_until(const std::string& until) {
    while (!closed_) {
      if (!until.empty() && output_.find(until) != std::string::npos) return;
      beast::flat_buffer buffer;
      beast::error_code ec;
      ws_.read(buffer, ec);
      if (ec) {
        closed_ = ec == websocket::error::closed;
        return;
      }
      last_ = Json::parse(beast::buffers_to_string(buffer.data()));
      if ((*last_)["type"] == "stdout") output_ += *base::text::base64_decode((*last_)["data"].get<std::string>());
    }
  }

  // Ends the session with a close frame, as a well-behaved client does.
  void close() {
    beast::error_code ec;
    ws_.close(websocket::close_code::normal, ec);
  }
  // Goes away without a word, as a client that crashed or lost its network does.
  void drop() {
    beast::error_code ec;
    ws_.next_layer().shutdown(tcp::socket::shutdown_both, ec);
    ws_.next_layer().close(ec);
  }

  const std::string& output() const { return output_; }
  const std::optional<Json>& last() const { return last_; }
  bool closed() const { return closed_; }

 private:
  asio::io_context io_;
  websocket::stream<tcp::socket> ws_;
  websocket::response_type response_;
  bool upgraded_{false};
  bool closed_{false};
  std::string output_;
  std::optional<Json> last_;
};

Headers session_headers(ContainersDaemon& daemon) { return daemon.daemon().bearer({{"X-Kestrelyn-Host", "LOCALHOST"}}); }

TEST(ContainersTerminal, ShellEchoesResizesAndReportsItsExitCode) {
  REQUIRE_FIXTURE("docker");
  ContainersDaemon daemon;
  EngineContainer box({"sleep", "600"});
  ASSERT_EQ(box.failure(), "");

  TerminalClient client(daemon, terminal_target(box.name()), session_headers(daemon));
  ASSERT_TRUE(client.upgraded()) << client.response().result_int() << " " << client.response().body();
  EXPECT_EQ(client.response().result_int(), 101u);

  client.input("echo hi\n");
  client.read_until("\r\nhi\r\n");
  EXPECT_NE(client.output().find("\r\nhi\r\n"), std::string::npos) << client.output();

  client.send({{"type", "resize"}, {"cols", 120}, {"rows", 40}});
  client.input("stty size\n");
  client.read_until("40 120");
  EXPECT_NE(client.output().find("40 120"), std::string::npos) << client.output();

  client.input("exit 3\n");
  client.read_until("");
  ASSERT_TRUE(client.last().has_value());
  EXPECT_EQ(*client.last(), Json::parse(R"({"type":"exit","code":3})"));
  EXPECT_TRUE(client.closed());
}

// The container's processes other than its main `sleep 600`.
std::vector<std::string> session_processes(const std::string& container) {
  std::vector<std::string> found;
  for (auto& command : container_commands(docker_fixture(), container)) {
    if (command != "sleep 600") found.push_back(std::move(command));
  }
  return found;
}

TEST(ContainersTerminal, SessionsTheClientLeavesEndTheirShells) {
  REQUIRE_FIXTURE("docker");
  ContainersDaemon daemon;
  EngineContainer box({"sleep", "600"});
  ASSERT_EQ(box.failure(), "");

  enum class Leaving { CloseFrame, Dropped, CloseMessage };
  int opened = 0;
  for (int round = 0; round < 6; ++round) {
    for (auto leaving : {Leaving::CloseFrame, Leaving::Dropped, Leaving::CloseMessage}) {
      TerminalClient client(daemon, terminal_target(box.name()), session_headers(daemon));
      ASSERT_TRUE(client.upgraded()) << client.response().result_int();
      // A command of the shell's own runs too, so the whole session must go, not just the shell.
      client.input("sleep 700 &\necho started\n");
      client.read_until("\r\nstarted\r\n");
      ASSERT_NE(client.output().find("\r\nstarted\r\n"), std::string::npos) << client.output();
      ++opened;
      switch (leaving) {
        case Leaving::CloseFrame: client.close(); break;
        case Leaving::Dropped: client.drop(); break;
        case Leaving::CloseMessage:
          client.send({{"type", "close"}});
          client.read_until("");
          break;
      }
    }
  }
  EXPECT_EQ(opened, 18);
  EXPECT_TRUE(eventually([&] { return session_processes(box.name()).empty(); }, 20s))
      << "left behind:\n" << ::testing::PrintToString(session_processes(box.name()));
}

TEST(ContainersTerminal, RefusalsBeforeTheSwitchAreHttpAnswers) {
  REQUIRE_FIXTURE("docker");
  ContainersDaemon daemon;
  std::string missing = unique_name("kt-e2e-missing");

  TerminalClient unknown(daemon, terminal_target(missing), session_headers(daemon));
  EXPECT_FALSE(unknown.upgraded());
  EXPECT_EQ(unknown.response().result_int(), 404u);
  EXPECT_EQ(unknown.response().body(),
            Json({{"error", {{"code", "container_not_found"}, {"message", "No such container: " + missing}}}}).dump());
  EXPECT_EQ(unknown.response()[beast::http::field::content_type], "application/json");

  TerminalClient no_host(daemon, terminal_target(missing), daemon.daemon().bearer());
  EXPECT_FALSE(no_host.upgraded());
  EXPECT_EQ(no_host.response().result_int(), 404u);
  EXPECT_EQ(Json::parse(no_host.response().body()), Json::parse(R"({"error":"unknown host"})"));

  TerminalClient no_cols(daemon, "/v1/container/terminal:session?containerId=x&shell=sh&rows=24",
                         session_headers(daemon));
  EXPECT_FALSE(no_cols.upgraded());
  EXPECT_EQ(no_cols.response().result_int(), 400u);

  // A plain GET is not a handshake; the query and the host are never looked at.
  LoopbackHttp http(daemon.daemon().port());
  auto plain = http.request("GET", terminal_target(missing), daemon.daemon().bearer());
  EXPECT_GE(plain.status, 400u);
  EXPECT_LT(plain.status, 500u);
  EXPECT_EQ(plain.body.find("container_not_found"), std::string::npos) << plain.body;

  // Without the token nothing is answered but 401.
  TerminalClient no_token(daemon, terminal_target(missing), {{"X-Kestrelyn-Host", "LOCALHOST"}});
  EXPECT_EQ(no_token.response().result_int(), 401u);
}

}  // namespace
}  // namespace kestrelyn::test
