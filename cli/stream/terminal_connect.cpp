/*
 * Builds the address and the extra upgrade headers for the daemon's local terminal route, and
 * turns a failed connect or a refused upgrade into a CliError for the user. build_terminal_url
 * assembles a ws URL with a form-encoded query. build_terminal_request parses that URL back into
 * the Host value, the request target and the Authorization and optional host-id header values,
 * checking each header before anything is sent. map_connect_error reads the ConnectFailure the
 * connecting code fills in, and prefers the daemon's own HTTP refusal over the bare error code
 * whenever one is present.
 */
#include "cli/stream/terminal_connect.hpp"

#include <boost/asio/error.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/status.hpp>
#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>
#include <fmt/format.h>

#include "base/text/utf8.hpp"
#include "cli/client/http.hpp"
#include "ipc-types/codec/codec.hpp"

namespace kestrelyn::cli::stream::terminal {

using error::CliError;

namespace {

// application/x-www-form-urlencoded: letters, digits and "*-._" stay, a space is "+", every other
// byte is "%XX" in upper-case hex.
void append_form_encoded(std::string& out, std::string_view value) {
  static constexpr char hex[] = "0123456789ABCDEF";
  // Iterating as unsigned char keeps bytes above 0x7F positive, so the shifts below index the
  // table in 0..15.
  for (unsigned char c : value) {
    const bool kept = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '*' ||
                      c == '-' || c == '.' || c == '_';
    if (kept) {
      out.push_back(static_cast<char>(c));
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      out.push_back('%');
      // The high nibble comes first and the low nibble second: byte 0xE9 gives "%E9" and '/'
      // (0x2F) gives "%2F".
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 15]);
    }
  }
}

void append_pair(std::string& query, std::string_view key, std::string_view value) {
  // The separator goes only between pairs, so the first pair starts the query with no leading '&'.
  // Keys are appended as they are, so only literal keys that need no encoding are passed.
  if (!query.empty()) query.push_back('&');
  query += key;
  query.push_back('=');
  append_form_encoded(query, value);
}

// Pairs the number with beast's standard reason phrase, so 403 becomes "403 Forbidden".
std::string status_text(unsigned status) {
  const auto reason = boost::beast::http::obsolete_reason(static_cast<boost::beast::http::status>(status));
  return fmt::format("{} {}", status, std::string_view(reason.data(), reason.size()));
}

}  // namespace

std::expected<std::string, CliError> build_terminal_url(std::uint16_t port, std::string_view container,
                                                        std::string_view shell, std::optional<std::string_view> user,
                                                        std::uint16_t cols, std::uint16_t rows) {
  const std::string base = fmt::format("ws://127.0.0.1:{}/v1/container/terminal:session", port);
  auto parsed = boost::urls::parse_uri(base);
  if (!parsed) return std::unexpected(CliError::other("invalid terminal session url: " + parsed.error().message()));
  boost::urls::url url(*parsed);
  std::string query;
  // Pairs are always written in this order, with the user last and only when given: cols 80 and
  // rows 24 give "...&cols=80&rows=24".
  append_pair(query, "containerId", container);
  append_pair(query, "shell", shell);
  append_pair(query, "cols", std::to_string(cols));
  append_pair(query, "rows", std::to_string(rows));
  if (user) append_pair(query, "user", *user);
  // The query is set as already encoded, so the %XX escapes and '+' signs made above are kept as
  // they are and not encoded a second time.
  url.set_encoded_query(query);
  return std::string(url.buffer());
}

std::expected<TerminalRequest, CliError> build_terminal_request(std::string_view url, std::string_view token,
                                                                std::optional<std::string_view> host_id) {
  auto parsed = boost::urls::parse_uri(url);
  // Only a plain "ws" URL with a host part is accepted.
  if (!parsed || parsed->scheme() != "ws" || !parsed->has_authority()) {
    const std::string why = parsed ? "unsupported URL scheme" : parsed.error().message();
    return std::unexpected(CliError::other("invalid websocket request: " + why));
  }
  TerminalRequest request;
  request.host = std::string(parsed->encoded_host_and_port());
  request.target = std::string(parsed->encoded_target());
  // A URL with no path and no query yields an empty target, but an HTTP request line needs at
  // least "/".
  if (request.target.empty()) request.target = "/";
  request.authorization = fmt::format("Bearer {}", token);
  // The token is embedded in a header value, so a token holding characters a header value may not
  // carry is refused here, before any connection is made.
  if (!cli::client::valid_header_value(request.authorization)) {
    return std::unexpected(CliError::other("invalid authorization header: failed to parse header value"));
  }
  if (host_id) {
    if (!cli::client::valid_header_value(*host_id)) {
      return std::unexpected(CliError::other("invalid host header: failed to parse header value"));
    }
    request.kestrelyn_host = std::string(*host_id);
  }
  return request;
}

CliError map_connect_error(ConnectFailure failure) {
  if (failure.refusal) {
    const UpgradeRefusal& refusal = *failure.refusal;
    // Authorization refusals are reported as a failed daemon handshake carrying only the status;
    // their body is not read.
    if (refusal.status == 401 || refusal.status == 403) {
      return CliError::daemon_handshake_failed(
          fmt::format("terminal session upgrade rejected with status {}", status_text(refusal.status)));
    }
    // A body that is not valid UTF-8 is treated as empty, so it is neither parsed nor echoed to
    // the user.
    const std::string body = base::text::is_valid_utf8(refusal.body) ? refusal.body : std::string();
    // Fallback error code built from the status, e.g. "http_404".
    const std::string http_code = fmt::format("http_{}", refusal.status);
    // Two JSON shapes are understood: {"error":"text"} and {"error":{"code":..,"message":..}}. In
    // the second, a missing or non-string code falls back to http_code and a missing or non-string
    // message falls back to the whole body.
    const auto value = ipc::from_text<ipc::Json>(body);
    if (value && value->is_object()) {
      const auto error = value->find("error");
      if (error != value->end() && error->is_string()) {
        return CliError::stream_error(http_code, error->get<std::string>());
      }
      if (error != value->end() && error->is_object()) {
        const auto code = error->find("code");
        const auto message = error->find("message");
        return CliError::stream_error(code != error->end() && code->is_string() ? code->get<std::string>() : http_code,
                                      message != error->end() && message->is_string() ? message->get<std::string>()
                                                                                      : body);
      }
    }
    // An empty body, including one dropped above as invalid UTF-8, is replaced by a message naming
    // the status.
    if (body.empty()) {
      return CliError::stream_error(
          http_code, fmt::format("terminal session upgrade rejected with status {}", status_text(refusal.status)));
    }
    // Anything else, such as plain text or JSON without a usable "error" member, is shown
    // verbatim.
    return CliError::stream_error(http_code, body);
  }
  const auto& ec = failure.error;
  // Failures while opening the TCP connection, and operating-system, asio misc and name-resolution
  // errors at any stage, count as a failed daemon handshake.
  if (failure.stage == ConnectFailure::Stage::Connect || ec.category() == boost::system::system_category() ||
      ec.category() == boost::asio::error::get_misc_category() ||
      ec.category() == boost::asio::error::get_netdb_category()) {
    return CliError::daemon_handshake_failed(ec.message());
  }
  // Every error in beast's HTTP category is matched by comparing categories, for example
  // end_of_stream when the daemon drops the connection during the upgrade.
  if (ec.category() == boost::beast::http::make_error_code(boost::beast::http::error::end_of_stream).category()) {
    return CliError::daemon_handshake_failed(ec.message());
  }
  return CliError::other("terminal session connection failed: " + ec.message());
}

}  // namespace kestrelyn::cli::stream::terminal
