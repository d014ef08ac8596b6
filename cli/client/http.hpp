#pragma once
// One HTTP/1.1 exchange with the daemon on 127.0.0.1. Connections go straight to the loopback
// address, never through a proxy, so the bearer token never leaves the machine.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

namespace kestrelyn::cli::client {

// The longest host id or token the client sends: far above any real one, and well below what the
// daemon takes for a whole request head (16 KiB) or the HTTP library for one field (64 KiB).
inline constexpr std::size_t max_header_value_bytes = 4096;

struct HttpRequest {
  std::uint16_t port = 0;
  std::string method = "GET";
  std::string target;  // path and query
  std::string token;
  std::optional<std::string> host_header;  // X-Kestrelyn-Host
  std::optional<std::string> body;         // sent as application/json
  // Limit on sending plus the reply's head, and again on the body; none waits for as long as
  // the daemon works.
  std::optional<std::chrono::milliseconds> timeout;
};

struct HttpReply {
  unsigned status = 0;
  std::string body;
};

struct HttpFailure {
  std::string text;
  bool timed_out = false;  // the limit passed: the peer took the connection and said nothing
};

// The reply, or the HTTP failure's text. `timeout` bounds the connection, the sending and the
// reply's head together, and then the body.
std::expected<HttpReply, HttpFailure> exchange(const HttpRequest& request);

// A host header value may hold tab, 0x20-0x7E and 0x80-0xFF only.
bool valid_header_value(std::string_view value);

}  // namespace kestrelyn::cli::client
