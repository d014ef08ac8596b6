/*
 * Reads engine answers while they arrive and drives connections after an upgrade, as Boost.Asio
 * coroutines. `ResponseStream` pulls body bytes through a Beast parser held in its state. Its line
 * and log-chunk readers sit on `next_bytes`, which closes the socket once the body ends or a read
 * fails. `UpgradedConnection` reads and writes the raw socket, handing out bytes left in the
 * connection buffer before reading it. Both wrap each wait in `until_cancelled` with their state's
 * token. Both close the socket in their destructor and in `close`, which also marks the state
 * ended so later reads give nothing.
 */
#include "core/docker/stream.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/read.hpp>

#include "core/docker/connection.hpp"

namespace kestrelyn::docker {

namespace asio = boost::asio;
namespace http = boost::beast::http;

using detail::kTuple;

namespace {

// Each socket read asks for at most 16 KiB.
constexpr std::size_t kReadSize = 16 * 1024;

void close_socket(detail::Connection& connection) {
  // Errors are ignored: shutting down or closing a socket the engine already dropped is not a
  // failure here.
  boost::system::error_code ignored;
  connection.socket.shutdown(detail::Socket::shutdown_both, ignored);
  connection.socket.close(ignored);
}

asio::awaitable<std::expected<std::optional<std::string>, DockerError>> read_raw(
    detail::Connection& connection) {
  // These leftover bytes are returned without touching the socket, so the first read after an
  // upgrade may give only them.
  if (connection.buffer.size() != 0) {
    // Bytes that arrived together with the upgrade answer come first.
    auto data = connection.buffer.data();
    std::string leftover(static_cast<const char*>(data.data()), data.size());
    connection.buffer.consume(data.size());
    co_return leftover;
  }
  std::string out(kReadSize, '\0');
  auto [ec, n] = co_await connection.socket.async_read_some(asio::buffer(out), kTuple);
  // End of file means the engine closed its side; it is reported as nothing, not as an error.
  if (ec == asio::error::eof) co_return std::nullopt;
  if (ec) co_return std::unexpected(detail::io_error(ec));
  // The string is cut back to the bytes actually read.
  out.resize(n);
  co_return out;
}

asio::awaitable<std::expected<void, DockerError>> write_raw(detail::Connection& connection,
                                                            std::string bytes) {
  // `async_write` sends every byte or fails. `bytes` lives in the coroutine frame, so the buffer
  // stays valid until the write completes.
  auto [ec, n] = co_await asio::async_write(connection.socket, asio::buffer(bytes), kTuple);
  if (ec) co_return std::unexpected(detail::io_error(ec));
  co_return std::expected<void, DockerError>{};
}

}  // namespace

namespace detail {

namespace {

// Feeds the parser the bytes already in the connection's buffer until the body buffer is full,
// the message is complete, or the next piece has not fully arrived.
std::expected<void, DockerError> parse_buffered(Connection& connection, BodyParser& parser) {
  // The loop stops when the message is complete, when the body room is used up (the parser counts
  // `size` down as it fills), or when no buffered bytes remain.
  while (!parser.is_done() && parser.get().body().size > 0 && connection.buffer.size() > 0) {
    boost::system::error_code ec;
    auto used = parser.put(connection.buffer.data(), ec);
    connection.buffer.consume(used);
    // Neither code is a failure. `need_more` waits for the socket, and `need_buffer` means the
    // body room is full.
    if (ec == http::error::need_more || ec == http::error::need_buffer) break;
    if (ec) return std::unexpected(io_error(ec));
    // A pass that consumes nothing would repeat forever, so it ends the loop.
    if (used == 0) break;
  }
  return {};
}

}  // namespace

asio::awaitable<std::expected<std::optional<std::string>, DockerError>> read_body_some(
    Connection& connection, BodyParser& parser) {
  std::string out(kReadSize, '\0');
  // The socket is read into the spare room of this buffer (512 bytes when it has none): a
  // stream of small chunks reads in far fewer calls with room reserved.
  if (connection.buffer.capacity() < kReadSize) connection.buffer.reserve(kReadSize);
  while (!parser.is_done()) {
    // The parser is pointed at the whole buffer again on each pass. This is only reached when the
    // last pass filled nothing, so nothing is overwritten.
    parser.get().body().data = out.data();
    parser.get().body().size = out.size();
    auto [ec, n] = co_await http::async_read_some(connection.socket, connection.buffer, parser, kTuple);
    // A full body buffer is the result wanted here, not an error.
    if (ec == http::error::need_buffer) ec = {};
    if (ec) co_return std::unexpected(io_error(ec));
    // One read of the socket often holds many small chunks of a chunked body (a log line
    // each); they are parsed here from what was read rather than one wait per chunk.
    auto parsed = parse_buffered(connection, parser);
    if (!parsed) co_return std::unexpected(parsed.error());
    // Filled is the room given minus the room left. Example: 16384 given and 16000 left means 384
    // bytes are returned.
    auto filled = out.size() - parser.get().body().size;
    // A read that carried only headers or chunk framing fills nothing, and the loop reads again.
    if (filled > 0) {
      out.resize(filled);
      co_return out;
    }
  }
  // A complete message with no new body bytes is the end of the body.
  co_return std::nullopt;
}

asio::awaitable<std::expected<std::string, DockerError>> read_rest(Connection& connection,
                                                                  BodyParser& parser,
                                                                  std::size_t limit) {
  std::string body;
  while (true) {
    auto some = co_await read_body_some(connection, parser);
    if (!some) co_return std::unexpected(some.error());
    if (!*some) co_return body;
    // The size is checked before appending, so the body never grows past `limit`. Example: limit
    // 10, 8 bytes held and a 3-byte piece give `TooLarge`.
    if (body.size() + (*some)->size() > limit) {
      co_return std::unexpected(DockerError{DockerErrorKind::TooLarge, "response body", limit});
    }
    body += **some;
  }
}

}  // namespace detail

ResponseStream::ResponseStream(std::unique_ptr<detail::StreamState> state) : state_(std::move(state)) {}
ResponseStream::ResponseStream(ResponseStream&&) noexcept = default;
ResponseStream& ResponseStream::operator=(ResponseStream&&) noexcept = default;
ResponseStream::~ResponseStream() {
  // A moved-from stream has no state and closes nothing.
  if (state_) close_socket(state_->connection);
}

// Unlike the readers, this method and `header` do not check `state_`, so they need a stream that
// was not moved from.
unsigned ResponseStream::status() const { return state_->parser->get().result_int(); }

std::optional<std::string> ResponseStream::header(std::string_view name) const {
  const auto& fields = state_->parser->get().base();
  // Beast looks up field names without regard to case and finds the first field of that name.
  auto found = fields.find(name);
  if (found == fields.end()) return std::nullopt;
  return std::string(found->value());
}

asio::awaitable<std::expected<std::optional<std::string>, DockerError>> ResponseStream::next_bytes() {
  auto* state = state_.get();
  if (state == nullptr || state->ended) co_return std::nullopt;
  auto some = co_await detail::until_cancelled(
      detail::read_body_some(state->connection, *state->parser), state->token);
  // Both an error and the end of the body end the stream and close the socket; an error is still
  // passed on to the caller.
  if (!some || !*some) {
    state->ended = true;
    close_socket(state->connection);
  }
  co_return some;
}

asio::awaitable<std::expected<std::optional<std::string>, DockerError>> ResponseStream::next_line(
    std::size_t max_line) {
  auto* state = state_.get();
  if (state == nullptr) co_return std::nullopt;
  while (true) {
    auto end = state->lines.find('\n');
    if (end != std::string::npos) {
      std::string line = state->lines.substr(0, end);
      state->lines.erase(0, end + 1);
      // One trailing "\r" is stripped so that CRLF lines come out like LF lines.
      if (!line.empty() && line.back() == '\r') line.pop_back();
      co_return line;
    }
    // This is checked only when no newline is held, so held text longer than `max_line` fails and
    // the stream is closed, which makes later reads end.
    if (state->lines.size() > max_line) {
      close();
      co_return std::unexpected(DockerError{DockerErrorKind::TooLarge, "stream line", max_line});
    }
    auto more = co_await next_bytes();
    if (!more) co_return std::unexpected(more.error());
    if (!*more) {
      // At the end, held text without a newline is returned as a last line.
      if (state->lines.empty()) co_return std::nullopt;
      std::string last = std::move(state->lines);
      state->lines.clear();
      if (!last.empty() && last.back() == '\r') last.pop_back();
      co_return last;
    }
    state->lines += **more;
  }
}

asio::awaitable<std::expected<std::optional<LogChunk>, DockerError>> ResponseStream::next_log_chunk() {
  auto* state = state_.get();
  if (state == nullptr) co_return std::nullopt;
  while (true) {
    // The decoder is asked first, so chunks from bytes already fed are handed out before another
    // read.
    auto chunk = state->decoder.next();
    if (!chunk) {
      // Decode errors close the stream here; read errors were already closed by `next_bytes`.
      close();
      co_return std::unexpected(chunk.error());
    }
    if (*chunk) co_return chunk;
    auto more = co_await next_bytes();
    if (!more) co_return std::unexpected(more.error());
    if (!*more) {
      // At the end of the body, `finish` flushes raw bytes that are still held or fails for a
      // frame that was cut short.
      auto last = state->decoder.finish();
      co_return last;
    }
    state->decoder.feed(**more);
  }
}

std::expected<std::optional<LogChunk>, DockerError> ResponseStream::buffered_log_chunk() {
  auto* state = state_.get();
  // A moved-from stream answers with success and no chunk.
  if (state == nullptr) return std::optional<LogChunk>{};
  auto chunk = state->decoder.next();
  if (!chunk) close();
  return chunk;
}

void ResponseStream::close() {
  if (!state_) return;
  state_->ended = true;
  close_socket(state_->connection);
}

UpgradedConnection::UpgradedConnection(std::unique_ptr<detail::UpgradedState> state)
    : state_(std::move(state)) {}
UpgradedConnection::UpgradedConnection(UpgradedConnection&&) noexcept = default;
UpgradedConnection& UpgradedConnection::operator=(UpgradedConnection&&) noexcept = default;
UpgradedConnection::~UpgradedConnection() {
  if (state_) close_socket(state_->connection);
}

// This status was stored in the state when the connection was upgraded.
unsigned UpgradedConnection::status() const { return state_->status; }

asio::awaitable<std::expected<std::optional<std::string>, DockerError>> UpgradedConnection::read_some() {
  auto* state = state_.get();
  if (state == nullptr || state->ended) co_return std::nullopt;
  auto some = co_await detail::until_cancelled(read_raw(state->connection), state->token);
  // After an error or end of file, later reads return nothing; the socket stays open until `close`
  // or the destructor.
  if (!some || !*some) state->ended = true;
  co_return some;
}

asio::awaitable<std::expected<void, DockerError>> UpgradedConnection::write(std::string bytes) {
  auto* state = state_.get();
  // A moved-from connection reports a cancellation error instead of writing.
  if (state == nullptr) co_return std::unexpected(detail::cancelled_error());
  auto written =
      co_await detail::until_cancelled(write_raw(state->connection, std::move(bytes)), state->token);
  co_return written;
}

std::expected<void, DockerError> UpgradedConnection::shutdown_write() {
  boost::system::error_code ec;
  // Only the send side is shut, so `read_some` keeps receiving the engine's output.
  state_->connection.socket.shutdown(detail::Socket::shutdown_send, ec);
  if (ec) return std::unexpected(detail::io_error(ec));
  return {};
}

void UpgradedConnection::close() {
  if (!state_) return;
  state_->ended = true;
  close_socket(state_->connection);
}

}  // namespace kestrelyn::docker
