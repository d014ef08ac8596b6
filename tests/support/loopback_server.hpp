#pragma once
// The listening half of the tests' loopback stand-ins for outside services: it accepts on
// 127.0.0.1, serves each connection on a thread of its own (plain or TLS), and when it stops it
// wakes the handlers that hold an answer back before joining them, so a stand-in that never
// answers cannot hang a test's end.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <openssl/ssl.h>

namespace kestrelyn::test {

struct LoopbackRequest {
  std::string method;
  std::string target;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  std::optional<std::string> header(std::string_view name) const;  // names compare without case
  std::string path() const;                                       // the target without its query
};

class LoopbackExchange {
 public:
  // False once the peer is gone.
  bool send(std::string_view bytes);
  // Keeps the connection open, unanswered, until the server stops.
  void hold_until_stopped();

 private:
  friend class LoopbackServer;
  struct Connection;
  explicit LoopbackExchange(Connection& connection) : connection_(connection) {}
  Connection& connection_;
};

class LoopbackServer {
 public:
  using Handler = std::function<void(const LoopbackRequest&, LoopbackExchange&)>;

  // `tls` may be null for plain HTTP; the server owns it from here on.
  LoopbackServer(SSL_CTX* tls, Handler handler);
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  std::uint16_t port() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// "HTTP/1.1 <status> <reason>" with the given headers, a Content-Length and Connection: close.
std::string http_reply(unsigned status, const std::vector<std::pair<std::string, std::string>>& headers,
                       std::string_view body);

}  // namespace kestrelyn::test
