#include "cli/client/call_client.hpp"

#include <chrono>

#include <fmt/format.h>

#include "cli/client/error_envelope.hpp"
#include "cli/client/http.hpp"
#include "cli/discovery/discovery.hpp"
#include "ipc-types/codec/codec.hpp"

namespace kestrelyn::cli::client {

namespace {

using error::CliError;
using namespace std::chrono_literals;

// The ping and the schema GET keep the usual 30-second limit; a POST waits for the daemon's
// answer however long the operation takes (a stop with a long time-out, a prune, an export),
// while a refused connection is still reported at once.
constexpr auto exchange_limit = 30s;

bool only_ascii_space(std::string_view body) {
  for (char c : body) {
    if (c != '\t' && c != '\n' && c != '\f' && c != '\r' && c != ' ') return false;
  }
  return true;
}

// Decodes one UTF-8 sequence at `i`; returns its length, or 0 when it is invalid.
std::size_t sequence_length(std::string_view s, std::size_t i) {
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char lead = byte(i);
  if (lead < 0x80) return 1;
  std::size_t length = 0;
  unsigned min_second = 0x80, max_second = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) min_second = 0xA0;
    if (lead == 0xED) max_second = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) min_second = 0x90;
    if (lead == 0xF4) max_second = 0x8F;
  } else {
    return 0;
  }
  if (i + length > s.size()) return 0;
  if (byte(i + 1) < min_second || byte(i + 1) > max_second) return 0;
  for (std::size_t k = 2; k < length; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
  }
  return length;
}

bool is_unicode_space(std::string_view s, std::size_t at, std::size_t length) {
  std::string_view c = s.substr(at, length);
  if (length == 1) {
    char b = c[0];
    return b == ' ' || (b >= '\t' && b <= '\r');
  }
  static constexpr std::string_view spaces[] = {
      "\xC2\x85", "\xC2\xA0", "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82",
      "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87",
      "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9",
      "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80"};
  for (auto space : spaces) {
    if (c == space) return true;
  }
  return false;
}

std::string trim_unicode(std::string_view text) {
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end) {
    std::size_t length = sequence_length(text, begin);
    if (length == 0 || !is_unicode_space(text, begin, length)) break;
    begin += length;
  }
  // Walk forward to find the last non-space character's end.
  std::size_t last_end = begin;
  for (std::size_t i = begin; i < end;) {
    std::size_t length = sequence_length(text, i);
    if (length == 0) length = 1;
    if (!is_unicode_space(text, i, length)) last_end = i + length;
    i += length;
  }
  return std::string(text.substr(begin, last_end - begin));
}

}  // namespace

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    std::size_t length = sequence_length(bytes, i);
    if (length == 0) {
      out += "\xEF\xBF\xBD";
      ++i;
      continue;
    }
    out.append(bytes.substr(i, length));
    i += length;
  }
  return out;
}

std::expected<ipc::PingResponse, CliError> ping_daemon(const ipc::IpcDiscovery& discovery) {
  HttpRequest request;
  request.port = discovery.port;
  request.target = "/_ipc/ping";
  request.token = discovery.token;
  request.timeout = exchange_limit;
  auto reply = exchange(request);
  if (!reply) return std::unexpected(CliError::http(reply.error()));
  if (reply->status >= 400 && reply->status <= 599) {
    return std::unexpected(CliError::http(fmt::format("HTTP status {}", reply->status)));
  }
  auto ping = ipc::from_text<ipc::PingResponse>(reply->body);
  if (!ping) return std::unexpected(CliError::http(ping.error()));
  return std::move(*ping);
}

std::expected<nlohmann::json, CliError> get_json(std::string_view path) {
  auto discovery = discovery::load_daemon_discovery();
  if (!discovery) return std::unexpected(discovery.error());
  HttpRequest request;
  request.port = discovery->port;
  request.target = std::string(path);
  request.token = discovery->token;
  request.timeout = exchange_limit;
  auto reply = exchange(request);
  if (!reply) return std::unexpected(CliError::http(reply.error()));
  if (reply->status >= 400 && reply->status <= 599) {
    return std::unexpected(CliError::http(fmt::format("HTTP status {}", reply->status)));
  }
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
  request.host_header = std::move(host);
  request.body = body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  auto reply = exchange(request);
  if (!reply) return std::unexpected(CliError::http(reply.error()));
  return parse_post_response_for_test(static_cast<std::uint16_t>(reply->status), reply->body);
}

std::expected<nlohmann::json, CliError> parse_post_response_for_test(std::uint16_t status,
                                                                     std::string_view body) {
  if (status >= 200 && status <= 299) {
    if (only_ascii_space(body)) return nlohmann::json(nullptr);
    auto value = ipc::from_text<ipc::Json>(body);
    if (!value) return std::unexpected(CliError::json(value.error()));
    return std::move(*value);
  }
  if (auto typed = ipc::from_text<TypedErrorEnvelope>(body); typed && typed->error) {
    auto& e = *typed->error;
    return std::unexpected(
        CliError::daemon(std::move(e.code), std::move(e.message), std::move(e.details), status));
  }
  if (auto flat = ipc::from_text<FlatStringEnvelope>(body); flat && flat->error) {
    return std::unexpected(CliError::other(std::move(*flat->error)));
  }
  return std::unexpected(CliError::other(
      fmt::format("daemon returned HTTP {}: {}", status, trim_unicode(utf8_lossy(body)))));
}

}  // namespace kestrelyn::cli::client
