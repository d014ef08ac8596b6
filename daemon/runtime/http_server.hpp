#pragma once
// The daemon's HTTP/1.1 server on 127.0.0.1: accepts connections on the io_context's threads,
// keeps them alive between requests, bounds what it reads, and hands every request to the
// Router. The listener is bound before the server starts, so a client that learns the port
// early waits in the backlog instead of being refused.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "base/time/clock.hpp"
#include "daemon/runtime/router.hpp"
#include "daemon/runtime/server_limits.hpp"

namespace kestrelyn::runtime {

namespace detail {
struct ServerState;
}

// How the server task ended.
struct ServerEnd {
  enum class Kind { Success, IoError, TaskFailed };
  Kind kind = Kind::Success;
  std::string text;  // the I/O error's or the task failure's text
};

// Whether the io_context behind the server's executor runs on one thread (the daemon's) or on
// several. On one thread the work of each connection is in order already, and a strand per
// connection would only add a lock and a hand-off to every completion (measured: list calls
// against an engine that answers at once, 19% more of them per second without).
enum class ServerThreads { One, Several };

class HttpServer {
 public:
  // Binds 127.0.0.1 on a port the system chooses and starts listening. The connection cap is
  // lowered to what the process's descriptor limit allows (connection_cap). The shutdown's
  // grace is measured and waited for on `clock`.
  //
  // `lanes` are executors of io_contexts each run by one thread of its own. When there are
  // any, each connection starts on one of them in turn and is served there for as long as its
  // requests are ones the router says may be served on any thread (Router::serves_anywhere):
  // a stream of such calls then never waits behind the work of other connections. The first
  // request that may not moves the connection to `executor`, where it stays.
  static std::expected<HttpServer, std::error_code> bind_local(
      boost::asio::any_io_executor executor, ServerLimits limits = {},
      std::shared_ptr<const base::time::Clock> clock = base::time::system_clock(),
      ServerThreads threads = ServerThreads::Several,
      std::vector<boost::asio::any_io_executor> lanes = {});

  std::uint16_t port() const;

  // Starts the server task: accepting and serving until shutdown.
  void start(std::shared_ptr<const Router> router);

  // Closes the listener of a server that will never start.
  void close();

  // Completes when the server task has ended, by shutdown or on its own.
  boost::asio::awaitable<ServerEnd> ended() const;

  // Stops accepting and closes idle connections; streams and sessions are cancelled at once,
  // requests in flight may finish. What is still open after `grace` is closed.
  boost::asio::awaitable<ServerEnd> shutdown(std::chrono::steady_clock::duration grace) const;

 private:
  explicit HttpServer(std::shared_ptr<detail::ServerState> state) : state_(std::move(state)) {}
  std::shared_ptr<detail::ServerState> state_;
};

}  // namespace kestrelyn::runtime
