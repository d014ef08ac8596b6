#pragma once
// The daemon's routes: which (method, path) pairs exist, which handler answers each and which
// activity each keeps alive. The server (http_server.hpp) hands every request to Router::serve,
// which answers an unknown path with 404, a missing or wrong bearer token with 401 (both with an
// empty body), a known path with a method it does not serve with 405, and otherwise runs the
// route's handler, holding an activity guard while it runs when the route asks for one.
//
// Handlers come in two shapes:
//   - unary: take the request and a cancellation token, return the whole response;
//   - exchange: drive the HttpExchange themselves, to write a streamed body or take the
//     connection over (WebSocket).
//
//     router.add_unary("GET", "/_ipc/ping", RouteActivity::None,
//                      [answer](HttpRequest, async::CancellationToken) { return ping(answer); });
//     router.add_exchange("POST", "/v1/container/logs:stream", RouteActivity::None,
//                         [ctx](HttpExchange& exchange) { return follow_logs(ctx, exchange); });
//
// A path whose last segment is "{name}" matches any one segment there (the value is in
// HttpRequest::capture); a literal path always wins over such a pattern.

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/async/cancellation.hpp"

namespace kestrelyn::runtime {

struct HttpHeader {
  std::string name;
  std::string value;
};

struct HttpRequest {
  std::string method;  // as sent, e.g. "GET"
  std::string target;  // path and query as sent
  std::string path;    // target up to "?"
  std::string query;   // after "?", without it
  std::vector<HttpHeader> headers;
  std::string body;
  // The segment matched by a route's "{name}" pattern.
  std::optional<std::string> capture;

  // The first value of a header, by case-insensitive name.
  std::optional<std::string_view> header(std::string_view name) const;
};

struct HttpResponse {
  unsigned status = 200;
  std::vector<HttpHeader> headers;
  std::string body;

  static HttpResponse empty(unsigned status);
  static HttpResponse json(unsigned status, std::string body);
};

// A connection taken over by a handler; defined in http_upgrade.hpp (it carries Beast types).
struct UpgradedConnection;

// One request on one connection, as a handler sees it.
class HttpExchange {
 public:
  virtual ~HttpExchange() = default;

  virtual HttpRequest& request() = 0;

  // Cancelled when the daemon shuts down, and (once a streamed response has begun) when the
  // client goes away. Long handlers stop when it is cancelled.
  virtual const async::CancellationToken& token() const = 0;

  // Sends a whole response. False when it could not be written.
  virtual boost::asio::awaitable<bool> respond(HttpResponse response) = 0;

  // Sends the head of a response whose body follows in pieces (chunked transfer coding). The
  // connection closes after the body.
  virtual boost::asio::awaitable<bool> begin_stream(unsigned status,
                                                    std::vector<HttpHeader> headers) = 0;
  // One piece of the body, sent at once. False when the client has gone away. Still sent once
  // the daemon has begun shutting down, so a stream can say why it ends.
  virtual boost::asio::awaitable<bool> write_chunk(std::string data) = 0;
  virtual boost::asio::awaitable<void> end_stream() = 0;

  // Hands the connection to the handler, which speaks another protocol on it from now on. Null
  // when a response was already started.
  virtual std::unique_ptr<UpgradedConnection> take_connection() = 0;

  // Whether anything was sent or the connection taken: if not, the server answers 500.
  virtual bool answered() const = 0;

  // True once the daemon has begun shutting down (the token is then cancelled as well).
  virtual bool stopping() const = 0;
};

// Which activity a route keeps the daemon's idle clock from running for while its handler runs.
// Streaming handlers take their own stream guard and use None.
enum class RouteActivity { None, Request, Session };

class Router {
 public:
  using UnaryHandler =
      std::function<boost::asio::awaitable<HttpResponse>(HttpRequest, async::CancellationToken)>;
  using ExchangeHandler = std::function<boost::asio::awaitable<void>(HttpExchange&)>;
  // Whether a request of a route (with its captured segment, empty for a literal path) may be
  // served on any of the server's threads. A route without one is served on the daemon's own
  // thread, which every handler may assume unless its route says otherwise.
  using AnyThread = std::function<bool(const HttpRequest&, std::string_view capture)>;

  // `bearer_token` is what every request must present as "Authorization: Bearer <token>".
  explicit Router(std::string bearer_token);

  // Adding a method twice at one path is a programming error and stops the program.
  void add_unary(std::string method, std::string path, RouteActivity activity,
                 UnaryHandler handler, AnyThread any_thread = {});
  void add_exchange(std::string method, std::string path, RouteActivity activity,
                    ExchangeHandler handler);

  struct Route {
    std::string method;
    RouteActivity activity = RouteActivity::None;
    ExchangeHandler handler;
    AnyThread any_thread;
  };

  // The routes serving `path` (empty when none), with the captured segment for a pattern.
  std::pair<const std::vector<Route>*, std::optional<std::string>> routes_for(
      std::string_view path) const;

  const std::string& bearer_token() const { return bearer_token_; }

  // 404 for an unknown path, then 401 without the token; nothing for a request that may go on.
  // Needs only the head, so the server asks before it reads a body.
  std::optional<unsigned> refusal(const HttpRequest& request) const;

  // Whether `request` may be served on any thread: its route says so, or it has none (404, 405),
  // which needs nothing but the router. Needs only the head, and leaves the token to `serve`: a
  // request refused for it is refused the same wherever it is served.
  bool serves_anywhere(const HttpRequest& request) const;

 private:
  void add(std::string method, std::string path, RouteActivity activity, ExchangeHandler handler,
           AnyThread any_thread = {});

  std::string bearer_token_;
  std::unordered_map<std::string, std::vector<Route>> exact_;
  // Prefix before the "{name}" segment, e.g. "/v1/call/".
  std::vector<std::pair<std::string, std::vector<Route>>> patterns_;
};

// Answers one request by the rules at the top of this file.
boost::asio::awaitable<void> serve(std::shared_ptr<const Router> router, HttpExchange& exchange);

}  // namespace kestrelyn::runtime
