/*
 * Serves the container terminal route. It checks the WebSocket handshake and the query, resolves
 * the host and opens a Docker exec attach, and only then upgrades the connection and hands the
 * socket and the attach to the terminal session. Every failure before the upgrade is answered over
 * HTTP, with known exec error codes mapped by terminal_preupgrade_error_response. The route takes
 * an activity guard at its start and moves it through Opened, so it is held until the session ends
 * or the handshake fails.
 */
#include "daemon/runtime/terminal_route.hpp"

#include <array>
#include <string_view>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/websocket/stream.hpp>

#include "core/backend_host/activity.hpp"
#include "core/backend_host/dispatch_call.hpp"
#include "core/backend_host/registry.hpp"
#include "base/error/try.hpp"
#include "core/host_resolver/resolve.hpp"
#include "core/terminal/docker_attach.hpp"
#include "core/terminal/session.hpp"
#include "daemon/runtime/http_upgrade.hpp"
#include "daemon/runtime/routes_body.hpp"
#include "ipc-types/terminal/open_terminal_session_params.hpp"

namespace kestrelyn::runtime {

namespace asio = boost::asio;
namespace bh = backend_host;
using Context = std::shared_ptr<bh::BackendExecutionContext>;

namespace {

constexpr std::string_view kPath = "/v1/container/terminal:session";
constexpr std::string_view kRpc = "open_terminal_session";

// ASCII-only lowering that does not depend on the locale; bytes outside A-Z pass through
// unchanged.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equal_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// Strips spaces, tabs, CR and LF from both ends, and empty or all-whitespace input gives an empty
// view; for example " Upgrade " becomes "Upgrade".
std::string_view trimmed(std::string_view text) {
  auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  auto last = text.find_last_not_of(" \t\r\n");
  return text.substr(first, last - first + 1);
}

// True when the comma-separated header value holds `token` (case ignored).
bool has_token(std::optional<std::string_view> value, std::string_view token) {
  if (!value) return false;
  std::string_view rest = *value;
  while (!rest.empty()) {
    auto comma = rest.find(',');
    // substr with npos takes the rest of the text, so the last element is checked too;
    // "keep-alive, Upgrade" checks "keep-alive", then "Upgrade", which matches "upgrade".
    if (equal_ignoring_case(trimmed(rest.substr(0, comma)), token)) return true;
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return false;
}

// The opening handshake of RFC 6455, checked before anything else is read; nothing is switched
// yet, so a refusal is an ordinary answer.
std::optional<HttpResponse> refuse_handshake(const HttpRequest& request) {
  if (!has_token(request.header("Connection"), "upgrade") ||
      !has_token(request.header("Upgrade"), "websocket")) {
    return plain_text(400, "expected a WebSocket upgrade request");
  }
  auto key = request.header("Sec-WebSocket-Key");
  if (!key || trimmed(*key).empty()) return plain_text(400, "missing Sec-WebSocket-Key");
  auto version = request.header("Sec-WebSocket-Version");
  // Only the exact value 13 is accepted after trimming; the 426 answer names the supported version
  // in its own header.
  if (!version || trimmed(*version) != "13") {
    HttpResponse response = plain_text(426, "WebSocket version 13 required");
    response.headers.push_back({"Sec-WebSocket-Version", "13"});
    return response;
  }
  return std::nullopt;
}

struct Opened {
  terminal::DockerTerminalAttach attach;
  std::optional<bh::ActivityGuard> guard;
};

asio::awaitable<std::expected<Opened, bh::DispatchError>> terminal_session_route(
    Context context, HttpRequest request, ipc::OpenTerminalSessionParams params,
    async::CancellationToken token) {
  // Held until the session ends, so the idle clock stays stopped for all of it.
  auto guard = bh::session_activity();
  auto selection = host_selection(request);
  auto registration = bh::registration_for_rpc(kRpc);
  if (!registration) {
    co_return std::unexpected(bh::DispatchError::other("unknown backend rpc route: " + std::string(kRpc)));
  }
  auto host = co_await bh::resolve_host(context, *registration, std::move(selection), token);
  // resolve_host gives an expected holding an optional: its error is passed on unchanged, and an
  // empty result becomes unknown_host.
  if (!host) co_return std::unexpected(std::move(host).error());
  if (!*host) co_return std::unexpected(bh::DispatchError::unknown_host());
  auto engine = (*host)->docker();
  if (!engine) co_return std::unexpected(bh::DispatchError::internal(error::describe(engine.error())));
  auto attach = co_await terminal::open_docker_terminal(std::move(*engine), std::move(params), token);
  if (!attach) co_return std::unexpected(bh::DispatchError::internal(error::describe(attach.error())));
  // Moving the guard into Opened keeps the activity held past this coroutine; any earlier
  // co_return releases it here.
  co_return Opened{std::move(*attach), std::move(guard)};
}

asio::awaitable<void> terminal_session_handler(Context context, HttpExchange& exchange) {
  // Answers are built before they are awaited: our compiler mishandles temporaries in an
  // awaited call's arguments.
  if (auto refusal = refuse_handshake(exchange.request())) {
    co_await exchange.respond(std::move(*refusal));
    co_return;
  }
  auto params = ipc::open_terminal_session_params_from_query(exchange.request().query);
  if (!params) {
    auto refusal = plain_text(400, "Failed to deserialize query string: " + params.error());
    co_await exchange.respond(std::move(refusal));
    co_return;
  }
  // The route takes the request by value, so it gets a copy and the exchange keeps its own.
  HttpRequest request = exchange.request();
  auto token = exchange.token();
  auto opened = co_await terminal_session_route(context, std::move(request), std::move(*params), token);
  if (!opened) {
    auto refusal = terminal_preupgrade_error_response(opened.error());
    co_await exchange.respond(std::move(refusal));
    co_return;
  }
  auto connection = exchange.take_connection();
  // With no connection to take, the coroutine ends without answering; the attach and the guard
  // inside opened are released on return.
  if (!connection) co_return;
  // The session keeps the client alive with its own pings and time-outs.
  connection->stream.expires_never();
  terminal::WebSocket socket(std::move(connection->stream));
  // Messages as large as a terminal client may send (frames are not limited on their own).
  socket.read_message_max(64 * 1024 * 1024);
  // as_tuple turns a failed handshake into an error code instead of an exception, so a vanished
  // client ends the coroutine quietly.
  auto accepting = socket.async_accept(connection->request, asio::as_tuple(asio::use_awaitable));
  auto [ec] = co_await std::move(accepting);
  // A client gone between its request and our 101 never gets a session; its guard goes now.
  if (ec) co_return;
  terminal::TerminalSessionConfig config;
  // The socket and the attach move into the session, which owns them until it ends; the
  // configuration is left at its defaults.
  auto session = terminal::run_terminal_session(std::move(socket), std::move(opened->attach), config, token);
  auto ended = co_await std::move(session);
  base::ignore_error(ended, "the client has seen how its session ended");
}

}  // namespace

// A code matches only when a colon follows it: "container_not_found: no such container" gives 404
// with the message "no such container". A bare "container_not_found", or an error of a kind other
// than Internal or Other, falls through to error_response.
HttpResponse terminal_preupgrade_error_response(const bh::DispatchError& error) {
  struct Coded {
    std::string_view code;
    unsigned status;
  };
  static constexpr std::array<Coded, 3> kCodes = {{
      {"container_not_found", 404}, {"exec_create_failed", 500}, {"exec_start_failed", 500}}};
  if (error.kind == bh::DispatchErrorKind::Internal || error.kind == bh::DispatchErrorKind::Other) {
    std::string_view text = error.text;
    for (const auto& coded : kCodes) {
      // Requiring the text to be longer than the code keeps the index of the colon in range before
      // it is read.
      if (text.size() > coded.code.size() && text.starts_with(coded.code) && text[coded.code.size()] == ':') {
        ipc::Json body = {{"error", {{"code", coded.code}, {"message", trimmed(text.substr(coded.code.size() + 1))}}}};
        return HttpResponse::json(coded.status, compact_json(body));
      }
    }
  }
  return error_response(error);
}

void add_terminal_route(Router& router, Context context) {
  // Registered as a Session activity route that takes the raw exchange, so the handler can either
  // answer it or take over the connection.
  router.add_exchange("GET", std::string(kPath), RouteActivity::Session,
                      [context](HttpExchange& exchange) { return terminal_session_handler(context, exchange); });
}

}  // namespace kestrelyn::runtime
