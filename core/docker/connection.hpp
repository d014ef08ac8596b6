#pragma once
// Private to the engine client's own .cpp files: one connection to an engine and the state of
// the answers read from it. Everything here pulls in Asio and Beast, so nothing public includes
// it.

#include <cstdint>
#include <exception>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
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
