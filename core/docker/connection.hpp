#pragma once
// Private to the engine client's own .cpp files: one connection to an engine and the state of
// the answers read from it. Everything here pulls in Asio and Beast, so nothing public includes
// it.

#include <chrono>
#include <cstdint>
#include <exception>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/generic/stream_protocol.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/system/error_code.hpp>

#include "core/async/cancellation.hpp"
#include "core/docker/error.hpp"
#include "core/docker/multiplexed_stream.hpp"
#include "core/docker/stream.hpp"

namespace kestrelyn::docker::detail {

// A generic stream socket serves both Unix sockets and TCP with one type.
using Socket = boost::asio::generic::stream_protocol::socket;
// Socket operations answer with their error code instead of throwing.
inline constexpr auto kTuple = boost::asio::as_tuple(boost::asio::use_awaitable);
using BodyParser = boost::beast::http::response_parser<boost::beast::http::buffer_body>;

struct Connection {
  Socket socket;
  boost::beast::flat_buffer buffer;
  // Taken from the idle pool: a failure before the answer starts is retried once on a new
  // connection, since the engine may have closed an idle one.
  bool reused{false};
};

inline DockerError io_error(const boost::system::error_code& ec) {
  return DockerError{DockerErrorKind::Io, ec.message()};
}

inline DockerError cancelled_error() { return DockerError{DockerErrorKind::Cancelled, {}}; }

// Races `op` against the token; the loser is cancelled through its Asio cancellation slot.
template <class T>
boost::asio::awaitable<std::expected<T, DockerError>> until_cancelled(
    boost::asio::awaitable<std::expected<T, DockerError>> op, async::CancellationToken token) {
  using namespace boost::asio::experimental::awaitable_operators;
  if (token.is_cancelled()) co_return std::unexpected(cancelled_error());
  auto raced = co_await (std::move(op) || token.cancelled());
  if (raced.index() == 1) co_return std::unexpected(cancelled_error());
  co_return std::move(std::get<0>(raced));
}

// Races `op` against both its time limit and the token in one group, which costs an exchange
// less than a race inside a race: this is on the path of every engine request.
template <class T>
boost::asio::awaitable<std::expected<T, DockerError>> bounded(
    boost::asio::awaitable<std::expected<T, DockerError>> op, std::chrono::milliseconds limit,
    async::CancellationToken token) {
  namespace asio = boost::asio;
  if (token.is_cancelled()) co_return std::unexpected(cancelled_error());
  auto executor = co_await asio::this_coro::executor;
  asio::steady_timer timer(executor, limit);
  // One slot keeps a cancel() from another thread that comes before the wait has started.
  using Signal = asio::experimental::concurrent_channel<void(boost::system::error_code)>;
  auto signal = std::make_shared<Signal>(executor, 1);
  auto registration = token.on_cancel([signal] { signal->try_send(boost::system::error_code{}); });
  // Named before the await: our compiler destroys a temporary of that statement twice.
  auto group = asio::experimental::make_parallel_group(asio::co_spawn(executor, std::move(op), asio::deferred),
                                                       timer.async_wait(asio::deferred),
                                                       signal->async_receive(asio::deferred));
  auto ended = co_await group.async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
  auto first = std::get<0>(ended)[0];
  if (first == 0) {
    if (auto failure = std::get<1>(ended)) std::rethrow_exception(failure);
    co_return std::move(std::get<2>(ended));
  }
  // A timer stopped by a cancellation of our own caller is no expired limit.
  if (first == 1 && !std::get<3>(ended)) {
    co_return std::unexpected(DockerError{DockerErrorKind::TimedOut, {}, static_cast<std::uint64_t>(limit.count())});
  }
  co_return std::unexpected(cancelled_error());
}

// The body bytes that arrive next; nothing once the answer is complete.
boost::asio::awaitable<std::expected<std::optional<std::string>, DockerError>> read_body_some(
    Connection& connection, BodyParser& parser);

// The rest of the body, up to `limit` bytes.
boost::asio::awaitable<std::expected<std::string, DockerError>> read_rest(Connection& connection,
                                                                         BodyParser& parser,
                                                                         std::size_t limit);

struct StreamState {
  Connection connection;
  std::unique_ptr<BodyParser> parser;
  async::CancellationToken token;
  std::string lines;        // bytes read but not yet handed out as lines
  bool ended{false};
  LogDecoder decoder;

  static ResponseStream make(std::unique_ptr<StreamState> state) {
    return ResponseStream(std::move(state));
  }
};

struct UpgradedState {
  Connection connection;
  unsigned status{0};
  async::CancellationToken token;
  bool ended{false};

  static UpgradedConnection make(std::unique_ptr<UpgradedState> state) {
    return UpgradedConnection(std::move(state));
  }
};

}  // namespace kestrelyn::docker::detail
