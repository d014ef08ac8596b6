/*
 * Exercises the pure helpers behind the client's terminal connection, with table-driven cases and
 * no socket opened. It covers building the loopback websocket URL from container, shell, optional
 * user and window size, and turning that URL into request fields with a bearer token and an
 * optional host header. It also covers mapping connect and handshake failures to CLI error kinds
 * and exit codes, and narrowing a remote exit code to a process status.
 */
#include "cli/stream/terminal_connect.hpp"

#include <boost/asio/error.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/websocket/error.hpp>
#include <gtest/gtest.h>

#include "cli/stream/terminal_session.hpp"

namespace kestrelyn::cli::stream::terminal {
namespace {

// Query keys come in a fixed order: containerId, shell, cols, rows, then user only when one is
// given. An empty user still yields "user=". Spaces become '+'. '/', '&', '=', '~' and '+' are
// percent-encoded, while '*', '-', '.' and '_' pass through. For example, "a b&c=d" becomes
// "a+b%26c%3Dd". Non-ASCII bytes are percent-encoded one byte at a time.
TEST(BuildTerminalUrl, FormEncodesEveryValueInItsFixedOrder) {
  struct Case {
    std::string container, shell;
    std::optional<std::string> user;
    std::uint16_t cols, rows;
    std::string query;
  };
  const std::vector<Case> cases = {
      {"web", "/bin/sh", std::nullopt, 80, 24, "containerId=web&shell=%2Fbin%2Fsh&cols=80&rows=24"},
      {"web", "/bin/sh", std::nullopt, 120, 40, "containerId=web&shell=%2Fbin%2Fsh&cols=120&rows=40"},
      {"a b&c=d", "sh -l", "the user", 1, 2, "containerId=a+b%26c%3Dd&shell=sh+-l&cols=1&rows=2&user=the+user"},
      {"caf\xC3\xA9", "*-._~+", "", 65535, 0, "containerId=caf%C3%A9&shell=*-._%7E%2B&cols=65535&rows=0&user="},
  };
  for (const auto& c : cases) {
    // The builder takes an optional view, so each case's owned user string is only viewed here
    // while the case outlives the call.
    std::optional<std::string_view> user;
    if (c.user) user = *c.user;
    auto url = build_terminal_url(4711, c.container, c.shell, user, c.cols, c.rows);
    ASSERT_TRUE(url) << error::describe(url.error());
    // The port goes into a fixed loopback authority and path, and the encoded query is appended
    // after '?'.
    EXPECT_EQ(*url, "ws://127.0.0.1:4711/v1/container/terminal:session?" + c.query);
  }
}

// The URL is split into the authority, used as the host, and the path plus query, used as the
// target. The token gets a "Bearer " prefix, and the optional host value is copied into its own
// header field.
TEST(BuildTerminalRequest, CarriesTheTokenAndHostAndRefusesControlBytes) {
  const std::string url = "ws://127.0.0.1:4711/v1/container/terminal:session?containerId=web&shell=sh&cols=80&rows=24";
  auto request = build_terminal_request(url, "tok", std::string_view("tcp-1"));
  ASSERT_TRUE(request);
  EXPECT_EQ(request->host, "127.0.0.1:4711");
  EXPECT_EQ(request->target, "/v1/container/terminal:session?containerId=web&shell=sh&cols=80&rows=24");
  EXPECT_EQ(request->authorization, "Bearer tok");
  EXPECT_EQ(request->kestrelyn_host, "tcp-1");

  // A tab and a high byte in the token are accepted, so only some control bytes are refused.
  // Passing nullopt for the host leaves that header unset rather than empty.
  auto without_host = build_terminal_request(url, "tok\t\x80", std::nullopt);
  ASSERT_TRUE(without_host);
  EXPECT_FALSE(without_host->kestrelyn_host);

  const std::vector<std::pair<std::pair<std::string, std::string>, std::string>> refused = {
      {{"tok\n", "h"}, "invalid authorization header: "},
      {{"tok\x7f", "h"}, "invalid authorization header: "},
      {{"tok", std::string("h\0", 2)}, "invalid host header: "},
      {{"tok", "h\r"}, "invalid host header: "},
  };
  // Newline, DEL, NUL and carriage return are each refused as OtherError, with a prefix naming the
  // header that held them.
  for (const auto& [input, prefix] : refused) {
    auto failed = build_terminal_request(url, input.first, std::string_view(input.second));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind, error::CliErrorKind::OtherError);
    EXPECT_TRUE(failed.error().text.starts_with(prefix)) << failed.error().text;
  }
  // A non-websocket scheme is rejected before any header is checked, so no token or host
  // validation happens for it.
  auto bad_url = build_terminal_request("http://127.0.0.1:1/x", "tok", std::nullopt);
  ASSERT_FALSE(bad_url);
  EXPECT_TRUE(bad_url.error().text.starts_with("invalid websocket request: ")) << bad_url.error().text;
}

// Upgrade refusals with 401 or 403 become handshake failures, with the status line as text. Other
// statuses become StreamError, coded from the JSON body's error object or else as http_<status>.
// Transport errors are handshake failures, except those the mapping does not know, which become
// OtherError.
TEST(MapConnectError, RefusalsAndFailuresBecomeTheirKinds) {
  struct Case {
    ConnectFailure failure;
    error::CliErrorKind kind;
    std::string text;
    std::string message;
  };
  using Stage = ConnectFailure::Stage;
  const auto declined = make_error_code(boost::beast::websocket::error::upgrade_declined);
  // The message comes from error.message, a string error, or the raw body, in that order. It falls
  // back to the status sentence when the body is empty or unreadable. For example,
  // {"error":{"code":7}} keeps http_400 with the raw body, because the code is not a string.
  const std::vector<Case> cases = {
      {{Stage::Handshake, declined, UpgradeRefusal{401, "anything"}}, error::CliErrorKind::DaemonHandshakeFailed,
       "terminal session upgrade rejected with status 401 Unauthorized", ""},
      {{Stage::Handshake, declined, UpgradeRefusal{403, ""}}, error::CliErrorKind::DaemonHandshakeFailed,
       "terminal session upgrade rejected with status 403 Forbidden", ""},
      {{Stage::Handshake, declined,
        UpgradeRefusal{404, R"({"error":{"code":"container_not_found","message":"no such container"}})"}},
       error::CliErrorKind::StreamError, "container_not_found", "no such container"},
      {{Stage::Handshake, declined, UpgradeRefusal{404, R"({"error":"gone"})"}}, error::CliErrorKind::StreamError,
       "http_404", "gone"},
      {{Stage::Handshake, declined, UpgradeRefusal{400, R"({"error":{"code":7}})"}}, error::CliErrorKind::StreamError,
       "http_400", R"({"error":{"code":7}})"},
      {{Stage::Handshake, declined, UpgradeRefusal{500, ""}}, error::CliErrorKind::StreamError, "http_500",
       "terminal session upgrade rejected with status 500 Internal Server Error"},
      {{Stage::Handshake, declined, UpgradeRefusal{502, "bad gateway"}}, error::CliErrorKind::StreamError, "http_502",
       "bad gateway"},
      {{Stage::Handshake, declined, UpgradeRefusal{502, R"({"error":42})"}}, error::CliErrorKind::StreamError,
       "http_502", R"({"error":42})"},
      {{Stage::Handshake, declined, UpgradeRefusal{500, "\xFF"}}, error::CliErrorKind::StreamError, "http_500",
       "terminal session upgrade rejected with status 500 Internal Server Error"},
      {{Stage::Connect, boost::asio::error::connection_refused, std::nullopt},
       error::CliErrorKind::DaemonHandshakeFailed, "Connection refused", ""},
      {{Stage::Handshake, boost::asio::error::eof, std::nullopt}, error::CliErrorKind::DaemonHandshakeFailed,
       "End of file", ""},
      {{Stage::Handshake, make_error_code(boost::beast::http::error::bad_version), std::nullopt},
       error::CliErrorKind::DaemonHandshakeFailed, "bad version", ""},
      {{Stage::Handshake, make_error_code(boost::beast::websocket::error::bad_sec_accept), std::nullopt},
       error::CliErrorKind::OtherError, "terminal session connection failed: ", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto failure = map_connect_error(c.failure);
    EXPECT_EQ(failure.kind, c.kind);
    // OtherError text ends with the underlying error's own description, so only its prefix is
    // compared and its message is not checked.
    if (c.kind == error::CliErrorKind::OtherError) {
      EXPECT_TRUE(failure.text.starts_with(c.text)) << failure.text;
    } else {
      EXPECT_EQ(failure.text, c.text);
      EXPECT_EQ(failure.message, c.message);
    }
  }
  // A refused connection maps to DaemonHandshakeFailed, and the CLI exits with status 3 for it.
  EXPECT_EQ(error::exit_code(map_connect_error({ConnectFailure::Stage::Connect, boost::asio::error::connection_refused, {}})), 3);
}

// session_exit_code keeps a remote code only when it fits a 32-bit int, and otherwise gives 1.
// exit_status then passes 0..255 through and turns anything else, such as 256 or -1, into 1. A
// session that closed without an exit status counts as 0.
TEST(TerminalExit, NoCodeOutsideWhatAStatusCarriesReadsAsSuccess) {
  const std::vector<std::pair<std::int64_t, int>> cases = {
      {0, 0}, {3, 3}, {7, 7}, {130, 130}, {143, 143}, {255, 255}, {256, 1}, {512, 1},
      {-1, 1}, {4294967296, 1}, {2147483648, 1}, {-2147483649, 1},
  };
  for (const auto& [remote, status] : cases) {
    SCOPED_TRACE(remote);
    EXPECT_EQ(exit_status(Exited{session_exit_code(remote)}), status);
  }
  EXPECT_EQ(session_exit_code(4294967296), 1);
  // The session code keeps -1 as is, and only exit_status turns it into 1.
  EXPECT_EQ(session_exit_code(-1), -1);
  EXPECT_EQ(exit_status(Closed{}), 0);
}

}  // namespace
}  // namespace kestrelyn::cli::stream::terminal
