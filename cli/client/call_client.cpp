/*
 * Turns daemon calls into values or CliErrors. ping_daemon probes the daemon named by a discovery
 * it is given, while get_json and post_json first load the daemon's port and token and then make
 * one exchange each. GET and ping replies with a status from 400 to 599 become an http error that
 * carries only the status. POST replies of any status go through parse_post_response_for_test,
 * which reads the daemon's error envelopes. Transport failures keep the exchange's own text, and
 * only the ping turns a time-out into a failed handshake.
 */
#include "cli/client/call_client.hpp"

#include <chrono>

#include <fmt/format.h>

#include "cli/client/error_envelope.hpp"
#include "cli/client/http.hpp"
#include "cli/discovery/discovery.hpp"
#include "base/text/unicode_space.hpp"
#include "base/text/utf8.hpp"
#include "ipc-types/codec/codec.hpp"

namespace kestrelyn::cli::client {

namespace {

using error::CliError;
using namespace std::chrono_literals;

// The schema GET keeps the usual 30-second limit; a POST waits for the daemon's answer however
// long the operation takes (a stop with a long time-out, a prune, an export), while a refused
// connection is still reported at once. The ping's limit is its caller's.
constexpr auto exchange_limit = 30s;

// True for an empty body too, so a 2xx reply with no body maps to null. Only tab, line feed, form
// feed, carriage return and space count; vertical tab or any non-ASCII blank sends the body on to
// the JSON decoder.
bool only_ascii_space(std::string_view body) {
  for (char c : body) {
    if (c != '\t' && c != '\n' && c != '\f' && c != '\r' && c != ' ') return false;
  }
  return true;
}

}  // namespace

// Uses the discovery it is given instead of loading one.
std::expected<ipc::PingResponse, CliError> ping_daemon(const ipc::IpcDiscovery& discovery,
                                                       std::chrono::milliseconds limit) {
  HttpRequest request;
  request.port = discovery.port;
  request.target = "/_ipc/ping";
  request.token = discovery.token;
  request.timeout = limit;
  auto reply = exchange(request);
  // Checked before the general failure: a time-out here means the port accepted but sent nothing
  // back. The limit is rounded up to whole seconds for the message, so 1500 ms is reported as 2
  // seconds.
  if (!reply && reply.error().timed_out) {
    return std::unexpected(CliError::daemon_handshake_failed(
        fmt::format("a daemon took the connection on port {} but answered nothing within {}", discovery.port,
                    error::format_duration(std::chrono::ceil<std::chrono::seconds>(limit)))));
  }
  if (!reply) return std::unexpected(CliError::http(std::move(reply.error().text)));
  // Statuses outside 400 to 599, such as a 3xx, fall through to decoding the body as a ping.
  if (reply->status >= 400 && reply->status <= 599) {
    return std::unexpected(CliError::http(fmt::format("HTTP status {}", reply->status)));
  }
  // A body that does not decode as a PingResponse is reported as an http error with the codec's
  // text.
  auto ping = ipc::from_text<ipc::PingResponse>(reply->body);
  if (!ping) return std::unexpected(CliError::http(ping.error()));
  return std::move(*ping);
}

std::expected<nlohmann::json, CliError> get_json(std::string_view path) {
  // A discovery failure is passed on unchanged.
  auto discovery = discovery::load_daemon_discovery();
  if (!discovery) return std::unexpected(discovery.error());
  HttpRequest request;
  request.port = discovery->port;
  request.target = std::string(path);
  request.token = discovery->token;
  request.timeout = exchange_limit;
  auto reply = exchange(request);
  if (!reply) return std::unexpected(CliError::http(std::move(reply.error().text)));
  if (reply->status >= 400 && reply->status <= 599) {
    return std::unexpected(CliError::http(fmt::format("HTTP status {}", reply->status)));
  }
  // With exceptions turned off, malformed text yields a discarded value instead of throwing.
  auto value = nlohmann::json::parse(reply->body, nullptr, false);
  if (value.is_discarded()) {
    return std::unexpected(CliError::http("error decoding response body: not one JSON value"));
  }
  return value;
}

std::expected<nlohmann::json, CliError> post_json(std::string_view path,
                                                  const nlohmann::json& body,
                                                  std::optional<std::string> host) {
  auto discovery = discovery::load_daemon_discovery();
  if (!discovery) return std::unexpected(discovery.error());
  HttpRequest request;
  request.port = discovery->port;
  request.method = "POST";
  request.target = std::string(path);
  request.token = discovery->token;
  // exchange refuses a host value with control bytes or over 4096 bytes before it connects.
  request.host_header = std::move(host);
  // Compact output with non-ASCII kept as is. Invalid UTF-8 inside a string is replaced rather
  // than making dump throw.
  request.body = body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  auto reply = exchange(request);
  if (!reply) return std::unexpected(CliError::http(std::move(reply.error().text)));
  return parse_post_response_for_test(static_cast<std::uint16_t>(reply->status), reply->body);
}

std::expected<nlohmann::json, CliError> parse_post_response_for_test(std::uint16_t status,
                                                                     std::string_view body) {
  // Only 2xx counts as success. Every other status, including 1xx and 3xx, is read as an error
  // body.
  if (status >= 200 && status <= 299) {
    if (only_ascii_space(body)) return nlohmann::json(nullptr);
    // A malformed success body is a json error, not an http error.
    auto value = ipc::from_text<ipc::Json>(body);
    if (!value) return std::unexpected(CliError::json(value.error()));
    return std::move(*value);
  }
  // Chosen only when the body decodes and its error object is present. For example, status 409
  // with {"error":{"code":"c","message":"m"}} becomes a daemon error with code c, message m, no
  // details and status 409.
  if (auto typed = ipc::from_text<TypedErrorEnvelope>(body); typed && typed->error) {
    auto& e = *typed->error;
    return std::unexpected(
        CliError::daemon(std::move(e.code), std::move(e.message), std::move(e.details), status));
  }
  // A body such as {"error":"busy"} gives just that text; the status is dropped.
  if (auto flat = ipc::from_text<FlatStringEnvelope>(body); flat && flat->error) {
    return std::unexpected(CliError::other(std::move(*flat->error)));
  }
  // Last resort. A 502 whose body is " bad gateway\n" becomes "daemon returned HTTP 502: bad
  // gateway", and bytes that are not valid UTF-8 are replaced before trimming.
  return std::unexpected(CliError::other(
      fmt::format("daemon returned HTTP {}: {}", status, std::string(base::text::trim_unicode_space(base::text::utf8_lossy(body))))));
}

}  // namespace kestrelyn::cli::client
