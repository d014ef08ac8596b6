// The relay to the desktop application, with a loopback stand-in of the application and its
// discovery file: every outcome and the exact relay request.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/notifier/system_sink.hpp"
#include "tests/support/await.hpp"
#include "tests/support/capture_server.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

using namespace kestrelyn::notifier;
using kestrelyn::test::CaptureAnswer;
using kestrelyn::test::CaptureServer;
using kestrelyn::test::run_awaitable;
using kestrelyn::test::TempDir;
using kestrelyn::test::write_file;

// A ping answer of protocol version 1, which the sink accepts; the failure table shows an answer
// of version 3 refused.
const std::string kPing = R"({"version":1,"pid":42,"startedAt":"2026-01-01T00:00:00Z","guiVersion":"1.0"})";

// Builds the ipc.json text for the given port and protocol version. The token "gui-token" is what
// the sink must send back as "Bearer gui-token" on every request, and version 2 builds the
// unsupported-protocol case.
std::string discovery(std::uint16_t port, unsigned version = 1) {
  return R"({"version":)" + std::to_string(version) + R"(,"pid":42,"port":)" + std::to_string(port) +
         R"(,"token":"gui-token","startedAt":"2026-01-01T00:00:00Z"})";
}

// Each call makes a fresh sink over the directory holding ipc.json and runs its send to
// completion, so no state carries from one case to the next; the third argument is left empty.
SystemNotificationOutcome send(const TempDir& dir, std::string title = "T", std::string body = "B") {
  DaemonSystemNotificationSink sink(dir.path());
  return run_awaitable(sink.send(std::move(title), std::move(body), {}));
}

// The whole success path: a token-bearing GET ping first, then a token-bearing JSON POST of title
// and body.
TEST(SystemSink, DeliversTheNotificationAsTheApplicationReadsIt) {
  TempDir dir("ss");
  CaptureServer gui;
  gui.answer("/_ipc/ping", CaptureAnswer{.body = kPing});
  gui.answer("/v1/gui/system-notification", CaptureAnswer{.status = 204});
  write_file(dir / "ipc.json", discovery(gui.port()));

  // The title holds a quote and a newline, which must reach the application as JSON escapes, while
  // the body's bytes above 0x7F pass through unescaped.
  EXPECT_EQ(send(dir, "Disk \"full\"\n", "\xc3\xbcnicode"), SystemNotificationOutcome::delivered());
  const auto requests = gui.requests();
  // Exactly two requests, in order, prove the sink pings before it relays and makes no retry.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].target, "/_ipc/ping");
  EXPECT_EQ(requests[0].header("Authorization"), "Bearer gui-token");
  EXPECT_EQ(requests[1].method, "POST");
  EXPECT_EQ(requests[1].target, "/v1/gui/system-notification");
  EXPECT_EQ(requests[1].header("Authorization"), "Bearer gui-token");
  EXPECT_EQ(requests[1].header("Content-Type"), "application/json");
  EXPECT_EQ(requests[1].body, "{\"title\":\"Disk \\\"full\\\"\\n\",\"body\":\"\xc3\xbcnicode\"}");
}

// Each failure comes back as an outcome kind and a message rather than an error. The request count
// shows how far the sink got: 0 means it stopped at the discovery file, 1 after the ping, and 2
// after the relay.
TEST(SystemSink, EveryFailureIsAnOutcomeNeverAnError) {
  struct Case {
    std::string name;
    std::optional<std::string> discovery;  // none: no file; "{port}" stands for the stand-in's port
    CaptureAnswer ping;
    CaptureAnswer relay;
    SystemOutcomeKind kind;
    // A text ending in ": " is only a prefix, because the rest of the message carries a parser's
    // or decoder's own detail.
    std::string message_or_prefix;
    std::size_t requests;
  };
  const std::vector<Case> cases = {
      {"no discovery file", std::nullopt, {}, {}, SystemOutcomeKind::Unavailable, "GUI IPC discovery is missing", 0},
      {"unknown protocol", "v2", {}, {}, SystemOutcomeKind::Unavailable, "GUI IPC discovery protocol 2 is not supported", 0},
      {"no token", R"({"version":1,"pid":1,"port":1,"startedAt":"x"})", {}, {}, SystemOutcomeKind::Unavailable,
       "parse GUI IPC discovery: ", 0},
      {"ping refused by token", "ok", {.status = 401}, {}, SystemOutcomeKind::Unavailable,
       "GUI IPC ping returned 401 Unauthorized", 1},
      {"ping not a ping answer", "ok", {.body = "[]"}, {}, SystemOutcomeKind::Unavailable, "decode GUI IPC ping: ", 1},
      {"ping of another protocol", "ok", {.body = R"({"version":3,"pid":1,"startedAt":"x"})"}, {},
       SystemOutcomeKind::Unavailable, "GUI IPC ping protocol 3 is not supported", 1},
      {"relay refused", "ok", {.body = kPing}, {.status = 500, .body = "boom"}, SystemOutcomeKind::Rejected,
       "GUI system notification relay returned 500 Internal Server Error: boom", 2},
  };
  for (const auto& c : cases) {
    TempDir dir("ss");
    CaptureServer gui;
    gui.answer("/_ipc/ping", c.ping);
    gui.answer("/v1/gui/system-notification", c.relay);
    // The discovery field is a selector. "ok" and "v2" build a well-formed file on the live port,
    // any other text is written verbatim, and none leaves no file at all.
    if (c.discovery == "ok") {
      write_file(dir / "ipc.json", discovery(gui.port()));
    } else if (c.discovery == "v2") {
      write_file(dir / "ipc.json", discovery(gui.port(), 2));
    } else if (c.discovery) {
      write_file(dir / "ipc.json", *c.discovery);
    }
    const auto outcome = send(dir);
    EXPECT_EQ(outcome.kind, c.kind) << c.name;
    EXPECT_TRUE(outcome.message.starts_with(c.message_or_prefix)) << c.name << ": " << outcome.message;
    // The whole message must match unless the expected text is a prefix.
    if (!c.message_or_prefix.ends_with(": ")) { EXPECT_EQ(outcome.message, c.message_or_prefix) << c.name; }
    // For example, "no token" expects 0 requests: the file fails to parse, so no ping is ever
    // sent.
    EXPECT_EQ(gui.requests().size(), c.requests) << c.name;
  }
}

// The inner scope closes the server's port before the sink pings it, so this failure is a
// transport failure rather than an HTTP status.
TEST(SystemSink, ADeadPortIsUnavailableWithoutARelay) {
  TempDir dir("ss");
  std::uint16_t port = 0;
  {
    CaptureServer gone;
    // The port is read while the server still exists; only the number outlives it.
    port = gone.port();
  }
  write_file(dir / "ipc.json", discovery(port));
  const auto outcome = send(dir);
  EXPECT_EQ(outcome.kind, SystemOutcomeKind::Unavailable);
  EXPECT_TRUE(outcome.message.starts_with("GUI IPC ping failed: ")) << outcome.message;
}

}  // namespace
