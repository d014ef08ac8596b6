/*
 * Relays a desktop notification to the local desktop application over HTTP. Each send reads the
 * discovery file for port and token, then pings the application with the bearer token. Only after
 * a 2xx ping that decodes as protocol 1 does it post the title and body as JSON. Every failure up
 * to and including the post's transport is Unavailable, a non-2xx answer to the post is Rejected
 * with the answer's text, and a 2xx answer is Delivered.
 */
#include "core/notifier/system_sink.hpp"

#include <cerrno>
#include <fstream>
#include <sstream>
#include <system_error>

#include <fmt/format.h>

#include "base/text/utf8.hpp"
#include "core/async/blocking.hpp"
#include "ipc-types/codec/codec.hpp"
#include "ipc-types/protocol/ipc_discovery.hpp"
#include "ipc-types/protocol/ping_response.hpp"

namespace kestrelyn::notifier {

namespace {

struct GuiEndpoint {
  std::uint16_t port = 0;
  std::string token;
};

// A missing file has its own message; other open failures carry the errno text. Only version 1 of
// the discovery format is accepted.
std::expected<GuiEndpoint, SystemNotificationOutcome> read_gui_discovery(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    if (errno == ENOENT) return std::unexpected(SystemNotificationOutcome::unavailable("GUI IPC discovery is missing"));
    return std::unexpected(SystemNotificationOutcome::unavailable(
        "read GUI IPC discovery: " + std::error_code(errno, std::generic_category()).message()));
  }
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return std::unexpected(SystemNotificationOutcome::unavailable("read GUI IPC discovery: read failed"));
  auto discovery = ipc::from_text<ipc::IpcDiscovery>(text.str());
  if (!discovery) {
    return std::unexpected(SystemNotificationOutcome::unavailable("parse GUI IPC discovery: " + discovery.error()));
  }
  if (discovery->version != 1) {
    return std::unexpected(SystemNotificationOutcome::unavailable(
        fmt::format("GUI IPC discovery protocol {} is not supported", discovery->version)));
  }
  return GuiEndpoint{discovery->port, discovery->token};
}

std::string gui_url(const GuiEndpoint& gui, std::string_view path) {
  return fmt::format("http://127.0.0.1:{}{}", gui.port, path);
}

}  // namespace

boost::asio::awaitable<SystemNotificationOutcome> DaemonSystemNotificationSink::send(
    std::string title, std::string body, async::CancellationToken token) const {
  // The file is read through run_blocking and afresh on every send, so a new port or token written
  // by the application is picked up by the next notification.
  auto reading = [file = dir_ / "ipc.json"] { return read_gui_discovery(file); };
  auto gui = co_await async::run_blocking(std::move(reading));
  if (!gui) co_return std::move(gui).error();
  // The same bearer header goes on both the ping and the post.
  const std::pair<std::string, std::string> bearer{"Authorization", "Bearer " + gui->token};

  HttpExchange ping{.method = "GET", .url = gui_url(*gui, "/_ipc/ping"), .headers = {bearer}};
  auto pinged = co_await perform_exchange(std::move(ping), kLimits, token);
  if (!pinged) co_return SystemNotificationOutcome::unavailable("GUI IPC ping failed: " + pinged.error());
  // Any status outside 200 to 299 is taken as the application not being ready, not as a refusal of
  // the notification.
  if (pinged->status < 200 || pinged->status > 299) {
    co_return SystemNotificationOutcome::unavailable("GUI IPC ping returned " + status_text(pinged->status));
  }
  auto answer = ipc::from_text<ipc::PingResponse>(pinged->body);
  if (!answer) co_return SystemNotificationOutcome::unavailable("decode GUI IPC ping: " + answer.error());
  if (answer->version != 1) {
    co_return SystemNotificationOutcome::unavailable(
        fmt::format("GUI IPC ping protocol {} is not supported", answer->version));
  }

  // The application reads {"title", "body"} in this order; a JSON tree would sort the keys.
  std::string payload;
  try {
    // Each dump yields a quoted, escaped JSON string. A string the JSON library refuses to encode
    // ends as Unavailable instead of throwing out of the coroutine.
    payload = "{\"title\":" + ipc::Json(title).dump() + ",\"body\":" + ipc::Json(body).dump() + "}";
  } catch (const ipc::Json::exception& e) {
    co_return SystemNotificationOutcome::unavailable(std::string("encode GUI system notification: ") + e.what());
  }
  HttpExchange relay{.method = "POST",
                     .url = gui_url(*gui, "/v1/gui/system-notification"),
                     .headers = {bearer},
                     .body = std::move(payload),
                     .content_type = "application/json"};
  auto relayed = co_await perform_exchange(std::move(relay), kLimits, token);
  if (!relayed) co_return SystemNotificationOutcome::unavailable("GUI IPC notification relay unavailable: " + relayed.error());
  // Only here does the application itself refuse; its answer body, read as lossy UTF-8, goes into
  // the message.
  if (relayed->status < 200 || relayed->status > 299) {
    co_return SystemNotificationOutcome::rejected(
        fmt::format("GUI system notification relay returned {}: {}", status_text(relayed->status),
                    base::text::utf8_lossy(relayed->body)));
  }
  co_return SystemNotificationOutcome::delivered();
}

}  // namespace kestrelyn::notifier
