#include "daemon/runtime/http_server.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <exception>
#include <functional>
#include <map>
#include <mutex>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>

#include <sys/resource.h>
#include <unistd.h>

#include "core/async/task.hpp"
#include "daemon/runtime/http_upgrade.hpp"

namespace kestrelyn::runtime {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

namespace {

// Set once, awaited by any number of coroutines on any thread; a late waiter returns at once.
class Event {
 public:
  explicit Event(asio::any_io_executor executor) : channel_(std::move(executor), 0) {}
  void set() {
    if (!set_.exchange(true)) channel_.close();
  }
  bool is_set() const { return set_.load(); }
  asio::awaitable<void> wait() {
    if (set_.load()) co_return;
    auto [ec] = co_await channel_.async_receive(asio::as_tuple(asio::use_awaitable));
    (void)ec;  // closing the channel is the signal
  }

 private:
  std::atomic<bool> set_{false};
  asio::experimental::concurrent_channel<void(boost::system::error_code)> channel_;
};

// Where a connection is between requests. Written on its strand only; read there and by the
// acceptor, which looks for a connection still waiting for its head to make room.
enum class Phase { Idle, Busy, Streaming, Taken };

struct Connection {
  Connection(tcp::socket socket, std::uint64_t id, bool on_lane)
      : executor(socket.get_executor()), stream(std::move(socket)), id(id), on_lane(on_lane) {}
  asio::any_io_executor executor;  // where the connection is touched
  beast::tcp_stream stream;
  std::uint64_t id;
  bool on_lane;
  std::atomic<Phase> phase{Phase::Idle};
  async::CancellationToken token;
  bool evicting = false;  // guarded by the server's mutex
  // Once the connection has moved off its lane, the one that serves it now. Written and read on
  // the lane's thread only.
  std::shared_ptr<Connection> moved_to;
};

bool is_transient_accept_error(const boost::system::error_code& ec) {
  namespace errc = boost::system::errc;
  return ec == errc::too_many_files_open || ec == errc::too_many_files_open_in_system ||
         ec == errc::no_buffer_space || ec == errc::not_enough_memory ||
         ec == asio::error::connection_aborted || ec == errc::protocol_error ||
         ec == errc::interrupted;
}

}  // namespace

namespace detail {

struct ServerState {
  ServerState(asio::any_io_executor executor, ServerLimits limits, std::shared_ptr<const base::time::Clock> clock,
              ServerThreads threads, std::vector<asio::any_io_executor> lanes)
      : executor(executor),
        threads(threads),
        lanes(std::move(lanes)),
        acceptor(own_executor()),
        limits(limits),
        clock(std::move(clock)),
        task_ended(executor),
        drained(executor) {}

  // The executor of the acceptor or of one connection: a strand of its own when several threads
  // run the io_context.
  asio::any_io_executor own_executor() const {
    if (threads == ServerThreads::One) return executor;
    return asio::make_strand(executor);
  }

  // The lane the next connection starts on.
  asio::any_io_executor next_lane_executor() { return lanes[next_lane++ % lanes.size()]; }

  asio::any_io_executor executor;
  ServerThreads threads;
  std::vector<asio::any_io_executor> lanes;
  std::size_t next_lane = 0;  // the acceptor's only
  tcp::acceptor acceptor;
  ServerLimits limits;
  std::shared_ptr<const base::time::Clock> clock;
  std::shared_ptr<const Router> router;
  std::atomic<bool> stopping{false};
  Event task_ended;
  Event drained;
  ServerEnd end;  // written before task_ended is set

  std::mutex mutex;
  std::uint64_t next_id = 0;
  // By id, so the oldest comes first.
  std::map<std::uint64_t, std::shared_ptr<Connection>> connections;
  std::size_t evicting = 0;  // connections told to close to make room, not yet gone

  struct Admission {
    std::shared_ptr<Connection> connection;  // null: refused
    std::shared_ptr<Connection> evicted;     // to be closed on its strand, if still idle
  };

  template <class Socket>
  Admission admit(Socket& socket) {
    std::lock_guard lock(mutex);
    Admission admission;
    if (connections.size() - evicting >= limits.connections) {
      auto waiting = std::find_if(connections.begin(), connections.end(), [](const auto& entry) {
        return !entry.second->evicting && entry.second->phase.load() == Phase::Idle;
      });
      if (waiting == connections.end()) return admission;
      waiting->second->evicting = true;
      ++evicting;
      admission.evicted = waiting->second;
    }
    admission.connection = std::make_shared<Connection>(std::move(socket), next_id++, !lanes.empty());
    connections.emplace(admission.connection->id, admission.connection);
    return admission;
  }

  // An evicted connection that got its head before it could be closed stays and counts again.
  void spare(Connection& connection) {
    std::lock_guard lock(mutex);
    if (!connection.evicting) return;
    connection.evicting = false;
    --evicting;
  }

  // The table holds `next` where it held `moved`, the same connection on another thread; a
  // connection told to make room stays told.
  void replace(Connection& moved, std::shared_ptr<Connection> next) {
    std::lock_guard lock(mutex);
    auto found = connections.find(moved.id);
    if (found == connections.end() || found->second.get() != &moved) return;
    next->evicting = moved.evicting;
    moved.evicting = false;
    found->second = std::move(next);
  }

  void remove_connection(std::uint64_t id) {
    std::lock_guard lock(mutex);
    auto found = connections.find(id);
    if (found != connections.end()) {
      if (found->second->evicting) --evicting;
      found->second->evicting = false;
      connections.erase(found);
    }
    if (stopping.load() && connections.empty()) drained.set();
  }

  // Called once stopping: what is still open, and whether that is nothing.
  std::vector<std::shared_ptr<Connection>> connections_to_stop() {
    std::lock_guard lock(mutex);
    std::vector<std::shared_ptr<Connection>> open;
    for (auto& [id, connection] : connections) open.push_back(connection);
    if (open.empty()) drained.set();
    return open;
  }
};

}  // namespace detail

namespace {

using detail::ServerState;

template <class Socket>
void close_socket(Socket& socket) {
  boost::system::error_code ignored;
  socket.shutdown(tcp::socket::shutdown_both, ignored);
  socket.close(ignored);
}

void close_socket(Connection& connection) { close_socket(connection.stream.socket()); }

// The same open socket, served from now on by `executor`'s io_context; nothing when it could not
// move, and it is then closed.
std::optional<tcp::socket> move_socket(tcp::socket socket, asio::any_io_executor executor) {
  boost::system::error_code ec;
  auto handle = socket.release(ec);
  if (ec) {
    close_socket(socket);
    return std::nullopt;
  }
  tcp::socket moved(std::move(executor));
  moved.assign(tcp::v4(), handle, ec);
  if (ec) {
    ::close(handle);
    return std::nullopt;
  }
  return moved;
}

// Runs `action` where the connection is touched; a connection that has left its lane since
// hands it on to where it went.
void act_on(std::shared_ptr<Connection> connection, std::function<void(Connection&)> action) {
  auto executor = connection->executor;
  asio::post(executor, [connection = std::move(connection), action = std::move(action)]() mutable {
    if (connection->moved_to) {
      act_on(connection->moved_to, std::move(action));
      return;
    }
    action(*connection);
  });
}

// On the connection's strand: it goes if it is still waiting for a head.
void evict(ServerState& server, Connection& connection) {
  if (connection.phase.load() == Phase::Idle) {
    close_socket(connection);
  } else {
    server.spare(connection);
  }
}

// Ends when the client closes its side or the socket is closed. A client that goes away in the
// middle of a stream is only noticed by reading, since the stream itself never reads.
asio::awaitable<void> watch_peer(std::shared_ptr<Connection> connection,
                                 async::CancellationToken gone) {
  char byte = 0;
  while (true) {
    auto [ec, read] = co_await connection->stream.socket().async_read_some(
        asio::buffer(&byte, 1), asio::as_tuple(asio::use_awaitable));
    if (ec || read == 0) break;
  }
  gone.cancel();
}

class ServerExchange final : public HttpExchange {
 public:
  ServerExchange(std::shared_ptr<ServerState> server, std::shared_ptr<Connection> connection,
                 http::request<http::string_body> message, HttpRequest request,
                 beast::flat_buffer& buffer)
      : server_(std::move(server)),
        connection_(std::move(connection)),
        buffer_(buffer),
        token_(connection_->token.child()),
        version_(message.version()),
        keep_alive_(message.keep_alive()),
        request_(std::move(request)) {
    request_.body = std::move(message.body());
    head_ = std::move(message.base());
  }

  HttpRequest& request() override { return request_; }
  const async::CancellationToken& token() const override { return token_; }
  bool answered() const override { return answered_; }
  bool stopping() const override { return server_->stopping.load(); }
  bool must_close() const { return close_; }
  bool taken() const { return taken_; }

  asio::awaitable<bool> respond(HttpResponse response) override {
    if (answered_) co_return false;
    answered_ = true;
    http::response<http::string_body> message{static_cast<http::status>(response.status), version_};
    for (auto& header : response.headers) message.set(header.name, header.value);
    message.body() = std::move(response.body);
    bool keep_alive = keep_alive_ && !server_->stopping.load();
    message.keep_alive(keep_alive);
    message.prepare_payload();
    if (!keep_alive) close_ = true;
    auto [ec, written] = co_await http::async_write(connection_->stream, message,
                                                    asio::as_tuple(asio::use_awaitable));
    if (ec) close_ = true;
    co_return !ec;
  }

  asio::awaitable<bool> begin_stream(unsigned status, std::vector<HttpHeader> headers) override {
    if (answered_) co_return false;
    answered_ = true;
    close_ = true;
    connection_->phase = Phase::Streaming;
    // Shutdown may have begun while the handler was getting ready; it cancelled nothing then.
    if (server_->stopping.load()) connection_->token.cancel();
    http::response<http::empty_body> message{static_cast<http::status>(status), version_};
    for (auto& header : headers) message.set(header.name, header.value);
    message.keep_alive(false);
    message.chunked(true);
    http::response_serializer<http::empty_body> serializer{message};
    auto [ec, written] = co_await http::async_write_header(connection_->stream, serializer,
                                                           asio::as_tuple(asio::use_awaitable));
    if (ec) {
      token_.cancel();
      co_return false;
    }
    async::spawn_task(connection_->stream.get_executor(), "http.peer_watch", async::CancellationToken{},
                      watch_peer(connection_, token_));
    co_return true;
  }

  asio::awaitable<bool> write_chunk(std::string data) override {
    // A shutdown cancels the stream but leaves its client listening for the last words.
    if (connection_->phase != Phase::Streaming || (token_.is_cancelled() && !stopping())) co_return false;
    if (data.empty()) co_return true;  // an empty chunk would end the body
    auto chunk = http::make_chunk(asio::buffer(data));
    auto [ec, written] = co_await asio::async_write(connection_->stream, chunk,
                                                    asio::as_tuple(asio::use_awaitable));
    if (ec) {
      token_.cancel();
      co_return false;
    }
    co_return true;
  }

  asio::awaitable<void> end_stream() override {
    if (connection_->phase != Phase::Streaming) co_return;
    connection_->phase = Phase::Busy;
    auto last = http::make_chunk_last();
    auto [ec, written] = co_await asio::async_write(connection_->stream, last,
                                                    asio::as_tuple(asio::use_awaitable));
    (void)ec;  // the connection closes next either way
  }

  std::unique_ptr<UpgradedConnection> take_connection() override {
    if (answered_) return nullptr;
    answered_ = true;
    taken_ = true;
    connection_->phase = Phase::Taken;
    if (server_->stopping.load()) connection_->token.cancel();
    return std::unique_ptr<UpgradedConnection>(new UpgradedConnection{
        std::move(connection_->stream),
        http::request<http::empty_body>(std::move(head_)),
        std::move(buffer_)});
  }

 private:
  std::shared_ptr<ServerState> server_;
  std::shared_ptr<Connection> connection_;
  beast::flat_buffer& buffer_;
  async::CancellationToken token_;
  unsigned version_;
  bool keep_alive_;
  HttpRequest request_;
  http::request_header<> head_;
  bool answered_ = false;
  bool close_ = false;
  bool taken_ = false;
};

// Leaves the server's table however the connection's task ends.
class ConnectionRelease {
 public:
  ConnectionRelease(std::shared_ptr<ServerState> server, std::uint64_t id)
      : server_(std::move(server)), id_(id) {}
  ConnectionRelease(const ConnectionRelease&) = delete;
  ConnectionRelease& operator=(const ConnectionRelease&) = delete;
  ~ConnectionRelease() {
    if (!kept_) server_->remove_connection(id_);
  }
  // The connection lives on elsewhere, which releases it.
  void keep() { kept_ = true; }

 private:
  std::shared_ptr<ServerState> server_;
  std::uint64_t id_;
  bool kept_ = false;
};

// Answers a request whose rest is not read and ends the connection. Closing a socket with
// unread bytes resets it, and the reset can reach the client before it has read the answer; so
// what still comes in is read and dropped until the client closes or the deadline already set
// on the stream passes. Nothing is kept, and the connection may be evicted meanwhile.
asio::awaitable<void> answer_and_close(std::shared_ptr<Connection> connection, unsigned status) {
  http::response<http::empty_body> message{static_cast<http::status>(status), 11};
  message.keep_alive(false);
  message.prepare_payload();
  auto [ec, written] = co_await http::async_write(connection->stream, message,
                                                  asio::as_tuple(asio::use_awaitable));
  if (ec) co_return;
  boost::system::error_code ignored;
  connection->stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
  connection->phase = Phase::Idle;
  std::array<char, 8192> dropped;
  while (true) {
    auto [read_ec, read] = co_await connection->stream.async_read_some(
        asio::buffer(dropped), asio::as_tuple(asio::use_awaitable));
    if (read_ec) break;
  }
}

// The header fields of a request head as sent: the name, and the value after the colon with
// only its leading spaces and tabs dropped. The parser would also drop trailing ones, but the
// bearer check must see them: "Bearer <token> " is not the token.
std::vector<HttpHeader> raw_fields(std::string_view head) {
  std::vector<HttpHeader> fields;
  auto line_end = head.find("\r\n");
  while (line_end != std::string_view::npos) {
    head.remove_prefix(line_end + 2);
    line_end = head.find("\r\n");
    auto line = head.substr(0, line_end);
    auto colon = line.find(':');
    if (line.empty() || colon == std::string_view::npos) continue;
    auto value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    fields.push_back({std::string(line.substr(0, colon)), std::string(value)});
  }
  return fields;
}

// Reads one request head into `parser`, keeping the raw fields of the head alongside. The
// parser takes the field lines it has whole on each pass and asks for more; every byte it took
// is kept, so the raw fields are those of the whole head however its bytes arrived.
//
// The size limit is applied here, to the whole head: the parser measures only what it has not
// yet taken, so a head in pieces could pass where the same head in one read would not.
asio::awaitable<std::pair<boost::system::error_code, std::vector<HttpHeader>>> read_head(
    std::shared_ptr<Connection> connection, beast::flat_buffer& buffer,
    http::request_parser<http::string_body>& parser, std::size_t header_bytes) {
  using Result = std::pair<boost::system::error_code, std::vector<HttpHeader>>;
  std::string head;
  while (true) {
    if (buffer.size() > 0) {
      const auto* bytes = static_cast<const char*>(buffer.data().data());
      const std::size_t room = std::min(buffer.size(), header_bytes - head.size());
      boost::system::error_code ec;
      auto used = parser.put(asio::buffer(bytes, room), ec);
      head.append(bytes, used);
      buffer.consume(used);
      if (!ec && parser.is_header_done()) co_return Result{{}, raw_fields(head)};
      if (ec && ec != http::error::need_more) co_return Result{ec, {}};
      // Everything held is head so far, and the head has not ended within the limit.
      if (head.size() + buffer.size() >= header_bytes) co_return Result{http::error::header_limit, {}};
    }
    auto [ec, read] = co_await connection->stream.async_read_some(
        buffer.prepare(4096), asio::as_tuple(asio::use_awaitable));
    buffer.commit(read);
    if (ec == asio::error::eof && buffer.size() == 0 && head.empty())
      co_return Result{http::error::end_of_stream, {}};
    if (ec) co_return Result{ec, {}};
  }
}

HttpRequest request_from_head(const http::request_parser<http::string_body>& parser,
                              std::vector<HttpHeader> headers) {
  const auto& message = parser.get();
  HttpRequest request;
  request.method = std::string(message.method_string());
  request.target = std::string(message.target());
  auto query = request.target.find('?');
  request.path = request.target.substr(0, query);
  if (query != std::string::npos) request.query = request.target.substr(query + 1);
  request.headers = std::move(headers);
  return request;
}

// A limit too large to add to the clock means no limit.
void expire_after(beast::tcp_stream& stream, std::chrono::steady_clock::duration limit) {
  if (limit >= std::chrono::hours(24 * 365)) {
    stream.expires_never();
  } else {
    stream.expires_after(limit);
  }
}

bool peer_gone(const boost::system::error_code& ec) {
  return ec == http::error::end_of_stream || ec == asio::error::operation_aborted ||
         ec == asio::error::eof || ec == asio::error::connection_reset ||
         ec == asio::error::bad_descriptor || ec == beast::error::timeout;
}

using RequestParser = http::request_parser<http::string_body>;

// A request whose head was read on a lane, going with its connection to the daemon's thread.
struct Begun {
  beast::flat_buffer buffer;
  std::unique_ptr<RequestParser> parser;
  HttpRequest request;
};

asio::awaitable<void> serve_connection(std::shared_ptr<ServerState> server,
                                       std::shared_ptr<Connection> connection,
                                       std::unique_ptr<Begun> begun);

// Moves a lane's connection, with the request it has begun, to the server's own executor,
// where it is served from then on. On the lane's thread; false when the socket could not move,
// and the connection is then closed.
bool move_off_lane(std::shared_ptr<ServerState> server, Connection& connection, std::unique_ptr<Begun> begun) {
  auto moved = move_socket(connection.stream.release_socket(), server->own_executor());
  if (!moved) return false;
  auto next = std::make_shared<Connection>(std::move(*moved), connection.id, false);
  next->phase = Phase::Busy;
  connection.moved_to = next;
  server->replace(connection, next);
  auto executor = next->executor;
  async::spawn_task(executor, "http.connection", async::CancellationToken{},
                    serve_connection(std::move(server), std::move(next), std::move(begun)));
  return true;
}

asio::awaitable<void> serve_connection(std::shared_ptr<ServerState> server,
                                       std::shared_ptr<Connection> connection,
                                       std::unique_ptr<Begun> begun) {
  ConnectionRelease release(server, connection->id);
  beast::flat_buffer buffer;
  if (begun) buffer = std::move(begun->buffer);
  // A request begun elsewhere is served even if shutdown has begun since, as it would have
  // been where it began.
  while (begun || !server->stopping.load()) {
    boost::system::error_code ec;
    std::unique_ptr<RequestParser> owned_parser;
    HttpRequest request;
    if (begun) {
      owned_parser = std::move(begun->parser);
      request = std::move(begun->request);
      begun.reset();
    } else {
      connection->phase = Phase::Idle;
      owned_parser = std::make_unique<RequestParser>();
      owned_parser->header_limit(static_cast<std::uint32_t>(server->limits.header_bytes));
      owned_parser->body_limit(server->limits.body_bytes);
      // Until the token is seen, everything this connection does is bounded in time.
      expire_after(connection->stream, server->limits.head_time);
      auto reading = read_head(connection, buffer, *owned_parser, server->limits.header_bytes);
      auto [read_ec, headers] = co_await std::move(reading);
      ec = read_ec;
      if (!ec) {
        connection->phase = Phase::Busy;
        request = request_from_head(*owned_parser, std::move(headers));
        if (connection->on_lane && !server->router->serves_anywhere(request)) {
          auto moving = std::make_unique<Begun>(Begun{std::move(buffer), std::move(owned_parser), std::move(request)});
          if (move_off_lane(server, *connection, std::move(moving))) release.keep();
          co_return;
        }
      }
    }
    auto& parser = *owned_parser;
    if (!ec && !parser.is_done()) {
      // A body is read only for a request that will be served; anyone else could make the
      // daemon hold megabytes per connection. The router gives the same answer again for a
      // request without a body, which keeps its connection.
      if (auto refused = server->router->refusal(request)) {
        auto refusal = answer_and_close(connection, *refused);
        co_await std::move(refusal);
        break;
      }
      if (parser.get()[http::field::expect] == "100-continue") {
        // Clients that ask first would otherwise wait a while before sending the body.
        http::response<http::empty_body> go_on{http::status::continue_, parser.get().version()};
        auto [continue_ec, continue_written] = co_await http::async_write(
            connection->stream, go_on, asio::as_tuple(asio::use_awaitable));
        ec = continue_ec;
      }
      if (!ec) {
        expire_after(connection->stream, server->limits.body_time);
        auto [body_ec, body_read] = co_await http::async_read(
            connection->stream, buffer, parser, asio::as_tuple(asio::use_awaitable));
        ec = body_ec;
      }
    }
    if (ec == http::error::body_limit || ec == http::error::header_limit) {
      auto refusal = answer_and_close(connection, ec == http::error::body_limit ? 413 : 431);
      co_await std::move(refusal);
      break;
    }
    if (ec) {
      if (!peer_gone(ec) && !server->stopping.load()) {
        auto refusal = answer_and_close(connection, 400);
        co_await std::move(refusal);
      }
      break;
    }
    // Handlers run as long as their work takes; streams and sessions most of all.
    connection->stream.expires_never();
    ServerExchange exchange(server, connection, parser.release(), std::move(request), buffer);
    bool failed = false;
    try {
      auto serving = serve(server->router, exchange);
      co_await std::move(serving);
    } catch (const std::exception&) {
      failed = true;
    }
    if (exchange.taken()) co_return;
    if (!exchange.answered()) {
      auto failure = exchange.respond(HttpResponse::empty(500));
      co_await std::move(failure);
    }
    if (failed || exchange.must_close()) break;
  }
  if (connection->phase != Phase::Taken) close_socket(*connection);
}

asio::awaitable<void> accept_connections(std::shared_ptr<ServerState> server) {
  while (!server->stopping.load()) {
    auto [ec, accepted] = co_await server->acceptor.async_accept(
        server->own_executor(), asio::as_tuple(asio::use_awaitable));
    if (server->stopping.load()) break;
    if (ec) {
      if (!is_transient_accept_error(ec)) {
        server->end = ServerEnd{ServerEnd::Kind::IoError, ec.message()};
        co_return;
      }
      // Out of descriptors or memory for a moment: give the connections in flight time to end.
      asio::steady_timer pause(server->acceptor.get_executor(), 50ms);
      co_await pause.async_wait(asio::as_tuple(asio::use_awaitable));
      continue;
    }
    // Accepted here and only then moved to its lane: a pending accept holds its socket, and the
    // lane's io_context may be gone before the listener's.
    std::optional<tcp::socket> socket;
    if (server->lanes.empty()) {
      socket.emplace(std::move(accepted));
    } else {
      socket = move_socket(std::move(accepted), server->next_lane_executor());
      if (!socket) continue;
    }
    auto admission = server->admit(*socket);
    if (!admission.connection) {
      // Every connection is at work on a request: this one is refused at once.
      close_socket(*socket);
      continue;
    }
    if (admission.evicted) {
      act_on(admission.evicted, [server](Connection& evicted) { evict(*server, evicted); });
    }
    auto& connection = admission.connection;
    boost::system::error_code ignored;
    connection->stream.socket().set_option(tcp::no_delay(true), ignored);
    async::spawn_task(connection->executor, "http.connection", async::CancellationToken{},
                      serve_connection(server, connection, nullptr));
  }
}

asio::awaitable<ServerEnd> wait_task_ended(std::shared_ptr<ServerState> server) {
  co_await server->task_ended.wait();
  co_return server->end;
}

// Waits for every connection to end, at most `limit`. True when they all did.
asio::awaitable<bool> wait_drained(std::shared_ptr<ServerState> server,
                                   std::chrono::steady_clock::duration limit) {
  using namespace asio::experimental::awaitable_operators;
  const auto now = server->clock->steady_now();
  // A grace too long to add up is no limit at all.
  const auto deadline =
      limit >= base::time::Clock::SteadyTime::max() - now ? base::time::Clock::SteadyTime::max() : now + limit;
  auto sleeping = server->clock->sleep_until(deadline);
  auto racing = server->drained.wait() || std::move(sleeping);
  auto raced = co_await std::move(racing);
  co_return raced.index() == 0;
}

// Each connection is touched only on its own strand.
void post_to_each(ServerState& server, void (*action)(Connection&)) {
  for (auto& connection : server.connections_to_stop()) act_on(connection, action);
}

// First pass: idle connections close, streams and sessions are told to stop, requests in
// flight run on and their connection closes after the answer.
void stop_gently(Connection& connection) {
  switch (connection.phase) {
    case Phase::Idle: close_socket(connection); break;
    case Phase::Streaming:
    case Phase::Taken: connection.token.cancel(); break;
    case Phase::Busy: break;
  }
}

// After the grace: everything left is cancelled and closed.
void stop_now(Connection& connection) {
  connection.token.cancel();
  if (connection.phase != Phase::Taken) close_socket(connection);
}

asio::awaitable<ServerEnd> shutdown_server(std::shared_ptr<ServerState> server,
                                           std::chrono::steady_clock::duration grace) {
  if (!server->stopping.exchange(true)) {
    co_await asio::post(server->acceptor.get_executor(), asio::use_awaitable);
    boost::system::error_code ignored;
    server->acceptor.close(ignored);
  }
  post_to_each(*server, stop_gently);
  auto draining = wait_drained(server, grace);
  bool drained = co_await std::move(draining);
  if (!drained) {
    post_to_each(*server, stop_now);
    // A handler that ignores its cancelled token and holds a taken connection cannot be closed
    // from here; it is left to the end of the process rather than holding up the shutdown.
    auto last_chance = wait_drained(server, 1s);
    co_await std::move(last_chance);
  }
  co_await server->task_ended.wait();
  co_return server->end;
}

}  // namespace

std::size_t connection_cap(std::size_t wanted, std::size_t open_files_limit) {
  return std::max<std::size_t>(1, std::min(wanted, open_files_limit / 2));
}

std::expected<HttpServer, std::error_code> HttpServer::bind_local(asio::any_io_executor executor,
                                                                  ServerLimits limits,
                                                                  std::shared_ptr<const base::time::Clock> clock,
                                                                  ServerThreads threads,
                                                                  std::vector<asio::any_io_executor> lanes) {
  rlimit files{};
  if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != RLIM_INFINITY)
    limits.connections = connection_cap(limits.connections, static_cast<std::size_t>(files.rlim_cur));
  auto state = std::make_shared<ServerState>(executor, limits, std::move(clock), threads, std::move(lanes));
  boost::system::error_code ec;
  tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), 0);
  state->acceptor.open(endpoint.protocol(), ec);
  if (!ec) state->acceptor.bind(endpoint, ec);
  if (!ec) state->acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return std::unexpected(std::error_code(ec.value(), std::system_category()));
  return HttpServer(std::move(state));
}

std::uint16_t HttpServer::port() const {
  boost::system::error_code ec;
  auto endpoint = state_->acceptor.local_endpoint(ec);
  return ec ? 0 : endpoint.port();
}

void HttpServer::start(std::shared_ptr<const Router> router) {
  state_->router = std::move(router);
  auto state = state_;
  asio::co_spawn(state->acceptor.get_executor(), accept_connections(state),
                 [state](std::exception_ptr failure) {
                   if (failure) {
                     try {
                       std::rethrow_exception(failure);
                     } catch (const std::exception& e) {
                       state->end = ServerEnd{ServerEnd::Kind::TaskFailed, e.what()};
                     } catch (...) {
                       state->end = ServerEnd{ServerEnd::Kind::TaskFailed, "unknown failure"};
                     }
                   }
                   state->task_ended.set();
                 });
}

void HttpServer::close() {
  state_->stopping.store(true);
  boost::system::error_code ignored;
  state_->acceptor.close(ignored);
}

asio::awaitable<ServerEnd> HttpServer::ended() const { return wait_task_ended(state_); }

asio::awaitable<ServerEnd> HttpServer::shutdown(std::chrono::steady_clock::duration grace) const {
  return shutdown_server(state_, grace);
}

}  // namespace kestrelyn::runtime
