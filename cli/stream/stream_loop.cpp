#include "cli/stream/stream_loop.hpp"

#include <array>
#include <chrono>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>
#include <fmt/format.h>

#include "cli/client/http.hpp"
#include "cli/discovery/discovery.hpp"
#include "cli/stream/heartbeat.hpp"
#include "cli/stream/reply_error.hpp"
#include "cli/stream/signals.hpp"
#include "base/text/unicode_space.hpp"
#include "base/text/utf8.hpp"

namespace kestrelyn::cli::stream::client {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using error::CliError;
using asio::as_tuple;
using asio::use_awaitable;

namespace {

constexpr std::size_t read_chunk = 64 * 1024;

// One HTTP/1.1 reply body taken apart into lines as it arrives. Lines are handed out as views
// into what was read; the bytes they took are dropped only when more must be read, in one move
// rather than one per line.
struct BodyReader {
  beast::tcp_stream& stream;
  beast::flat_buffer& buffer;
  http::response_parser<http::buffer_body>& parser;
  std::string pending;
  std::size_t start = 0;    // bytes of `pending` already handed out
  std::size_t scanned = 0;  // bytes after `start` known to hold no line feed
  std::array<char, read_chunk> chunk{};

  // The next whole line without its line feed, valid until the next call; nothing when the line
  // is not complete yet.
  std::optional<std::string_view> next_line() {
    const std::size_t feed = pending.find('\n', start + scanned);
    if (feed == std::string::npos) {
      scanned = pending.size() - start;
      return std::nullopt;
    }
    std::string_view line(pending.data() + start, feed - start);
    start = feed + 1;
    scanned = 0;
    return line;
  }

  // Bytes read and not handed out yet.
  std::size_t unread() const { return pending.size() - start; }

  // Gives the parser the chunk to fill with body bytes.
  void offer_chunk() {
    parser.get().body().data = chunk.data();
    parser.get().body().size = chunk.size();
  }

  // Keeps the body bytes the parser put in the chunk; how many.
  std::size_t keep_chunk() {
    const std::size_t got = chunk.size() - parser.get().body().size;
    pending.append(chunk.data(), got);
    return got;
  }

  // Drops the bytes already handed out, in one move.
  void compact() {
    if (start > 0) {
      pending.erase(0, start);
      start = 0;
    }
  }

  // What is left once the body ended: a last line without its line feed.
  std::string_view rest() {
    std::string_view line(pending.data() + start, pending.size() - start);
    start = pending.size();
    scanned = 0;
    return line;
  }

  // Takes in what the connection has already received, without waiting; false when it has
  // nothing (or says nothing) yet, and the caller must wait for more. A log pouring in is read
  // this way with no timer set and no output flushed per read.
  std::expected<bool, beast::error_code> take_received() {
    boost::system::error_code ec;
    const std::size_t waiting = stream.socket().available(ec);
    if (ec || waiting == 0 || parser.is_done()) return false;
    compact();
    // The bytes are there: this read returns at once.
    const std::size_t got = stream.socket().read_some(buffer.prepare(std::min(waiting, read_chunk)), ec);
    if (ec) return std::unexpected(ec);
    buffer.commit(got);
    while (buffer.size() > 0 && !parser.is_done()) {
      offer_chunk();
      const std::size_t used = parser.put(buffer.data(), ec);
      buffer.consume(used);
      const std::size_t taken = keep_chunk();
      if (ec == http::error::need_more || ec == http::error::need_buffer) ec = {};
      if (ec) return std::unexpected(ec);
      if (used == 0 && taken == 0) break;
    }
    return true;
  }

  // Reads what the connection has next after what is pending; false at the end of the body.
  asio::awaitable<std::expected<bool, beast::error_code>> read_more() {
    compact();
    while (!parser.is_done()) {
      offer_chunk();
      auto [ec, consumed] = co_await http::async_read_some(stream, buffer, parser, as_tuple(use_awaitable));
      (void)consumed;
      if (ec == http::error::need_buffer) ec = {};
      if (ec) co_return std::unexpected(ec);
      if (keep_chunk() > 0) co_return true;
    }
    co_return false;
  }
};

std::string request_failure(const beast::error_code& ec) { return "error sending request: " + ec.message(); }

std::expected<http::request<http::string_body>, CliError> build_message(StreamRequest& request,
                                                                       const ipc::IpcDiscovery& discovery) {
  if (request.host && !cli::client::valid_header_value(*request.host)) {
    return std::unexpected(CliError::http("failed to build request: invalid X-Kestrelyn-Host header value"));
  }
  if (request.host && request.host->size() > cli::client::max_header_value_bytes) {
    return std::unexpected(CliError::http("failed to build request: header value too long"));
  }
  // The HTTP library throws on a head it cannot hold; no value may end the client that way.
  try {
    http::request<http::string_body> message{http::verb::post, request.route, 11};
    message.set(http::field::host, fmt::format("127.0.0.1:{}", discovery.port));
    message.set(http::field::authorization, "Bearer " + discovery.token);
    message.set(http::field::content_type, "application/json");
    if (request.host) message.set("X-Kestrelyn-Host", *request.host);
    message.body() = std::move(request.body);
    message.prepare_payload();
    return message;
  } catch (const std::exception& e) {
    return std::unexpected(CliError::http(std::string("failed to build request: ") + e.what()));
  }
}

// The body is over (closed, or cut with `cut` saying how): what the frames seen decide.
StreamResult body_over(StreamEnding& ending, std::optional<beast::error_code> cut) {
  if (ending.failure) return std::unexpected(std::move(*ending.failure));
  // After its end frame the daemon has nothing more to say; a connection lost then loses nothing.
  if (ending.end_seen) return StreamResult{};
  if (cut) {
    return std::unexpected(CliError::io("the daemon went away: the stream was cut off (" + cut->message() + ")"));
  }
  return std::unexpected(CliError::io("the daemon went away: the stream ended without an end frame"));
}

base::time::Clock::SteadyTime deadline_after(const base::time::Clock& clock, std::chrono::milliseconds limit) {
  const auto now = clock.steady_now();
  // A limit too long to add up is no limit at all.
  if (limit >= base::time::Clock::SteadyTime::max() - now) return base::time::Clock::SteadyTime::max();
  return now + limit;
}

// Ends the wait for the next line when the clock reaches `deadline`. It cancels the connection's
// reads itself, so the read in progress ends whether or not it heeds the race's cancellation;
// `expired` tells the caller that read's failure apart from a connection that failed.
asio::awaitable<void> watch_heartbeat(std::shared_ptr<const base::time::Clock> clock,
                                      base::time::Clock::SteadyTime deadline, beast::tcp_stream& stream,
                                      bool& expired) {
  co_await clock->sleep_until(deadline);
  auto state = co_await asio::this_coro::cancellation_state;
  // Cancelled: the line came in time.
  if (state.cancelled() != asio::cancellation_type::none) co_return;
  expired = true;
  stream.cancel();
}

// The refusal's body, up to the bound; what cannot be received counts as empty.
asio::awaitable<RefusedReply> read_refusal(beast::tcp_stream& stream, beast::flat_buffer& buffer,
                                           http::response_parser<http::buffer_body>& parser) {
  RefusedReply reply;
  reply.status = parser.get().result_int();
  const auto content_type = parser.get().find(http::field::content_type);
  if (content_type != parser.get().end()) reply.content_type = std::string(content_type->value());
  BodyReader body{stream, buffer, parser};
  while (true) {
    auto more = co_await body.read_more();
    if (!more) {
      body.pending.clear();
      break;
    }
    if (!*more) break;
    if (body.pending.size() > max_line_bytes) {
      reply.body = fmt::format("error reply body larger than {} MiB", max_line_bytes / (1024 * 1024));
      co_return reply;
    }
  }
  reply.body = std::move(body.pending);
  co_return reply;
}

}  // namespace

std::string stream_request_body(const ipc::Json& params, bool confirm) {
  ipc::Json body = ipc::Json::object();
  body["confirm"] = confirm;
  body["params"] = params;
  return output::compact_json(body);
}

asio::awaitable<StreamResult> run_stream(StreamRequest request, output::Output output, LineHandler handler) {
  using namespace asio::experimental::awaitable_operators;
  const std::chrono::milliseconds limit = heartbeat_timeout();
  auto discovery = discovery::load_daemon_discovery();
  if (!discovery) co_return std::unexpected(std::move(discovery).error());
  auto message = build_message(request, *discovery);
  if (!message) co_return std::unexpected(std::move(message).error());

  beast::tcp_stream stream(co_await asio::this_coro::executor);
  const asio::ip::tcp::endpoint daemon(asio::ip::make_address_v4("127.0.0.1"), discovery->port);
  auto [connect_ec] = co_await stream.async_connect(daemon, as_tuple(use_awaitable));
  if (connect_ec) co_return std::unexpected(CliError::http(request_failure(connect_ec)));

  auto [write_ec, written] = co_await http::async_write(stream, *message, as_tuple(use_awaitable));
  (void)written;
  if (write_ec) co_return std::unexpected(CliError::http(request_failure(write_ec)));

  beast::flat_buffer buffer;
  http::response_parser<http::buffer_body> parser;
  parser.body_limit(boost::none);
  auto [head_ec, head_bytes] = co_await http::async_read_header(stream, buffer, parser, as_tuple(use_awaitable));
  (void)head_bytes;
  if (head_ec) co_return std::unexpected(CliError::http(request_failure(head_ec)));

  const unsigned status = parser.get().result_int();
  if (status < 200 || status > 299) {
    auto reply = co_await read_refusal(stream, buffer, parser);
    CliError failure = stream_error_from_response(reply);
    if (request.json) print_error_envelope(output, failure);
    co_return std::unexpected(std::move(failure));
  }

  BodyReader body{stream, buffer, parser};
  StreamEnding ending;
  // Handlers may leave what they print in the output's buffers: it is shown before every wait
  // for more bytes, so a burst of lines costs one write and a line that arrives alone still
  // shows at once.
  struct FlushAtExit {
    output::Output& output;
    ~FlushAtExit() { output.flush(); }
  } flush_at_exit{output};
  while (true) {
    std::optional<std::string_view> line = body.next_line();
    // Each line gets the whole limit; time in the handler does not count against the next one.
    std::optional<base::time::Clock::SteadyTime> deadline;
    while (!line) {
      if (body.unread() > max_line_bytes) {
        co_return std::unexpected(CliError::io(
            fmt::format("stream frame line larger than {} MiB", max_line_bytes / (1024 * 1024))));
      }
      if (!deadline) deadline = deadline_after(*request.clock, limit);
      auto received = body.take_received();
      if (!received) co_return body_over(ending, received.error());
      if (*received) {
        line = body.next_line();
        continue;
      }
      output.flush();
      auto reading = body.read_more();
      bool expired = false;
      auto watching = watch_heartbeat(request.clock, *deadline, stream, expired);
      auto racing = std::move(reading) || std::move(watching);
      auto raced = co_await std::move(racing);
      if (raced.index() == 1 || expired) {
        CliError failure = CliError::heartbeat_timeout(limit);
        if (request.json) print_error_envelope(output, failure);
        co_return std::unexpected(std::move(failure));
      }
      auto more = std::move(std::get<0>(raced));
      if (!more) co_return body_over(ending, more.error());
      if (!*more) {
        // The body ended; a last line without a line feed still counts.
        if (body.unread() == 0) co_return body_over(ending, std::nullopt);
        line = body.rest();
        break;
      }
      line = body.next_line();
    }
    if (!line->empty() && line->back() == '\r') line->remove_suffix(1);
    if (!base::text::is_valid_utf8(*line)) {
      co_return std::unexpected(CliError::io("stream did not contain valid UTF-8"));
    }
    if (base::text::trim_unicode_space(*line).empty()) continue;
    auto handled = handler(*line, ending);
    if (!handled) co_return std::unexpected(std::move(handled).error());
    if (*handled) co_return StreamResult{};
  }
}

asio::awaitable<StreamResult> race_interrupt(asio::awaitable<StreamResult> stream) {
  using namespace asio::experimental::awaitable_operators;
  auto race = std::move(stream) || signals::interrupt_code();
  auto raced = co_await std::move(race);
  if (raced.index() == 0) co_return std::move(std::get<0>(raced));
  co_return std::unexpected(CliError::interrupted(std::get<1>(raced)));
}

}  // namespace kestrelyn::cli::stream::client
