#include "core/docker/client.hpp"

#include <algorithm>
#include <filesystem>
#include <limits>
#include <mutex>
#include <shared_mutex>
#include <type_traits>
#include <vector>

#include <poll.h>
#include <unistd.h>

#include <atomic>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/chunk_encode.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/serializer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/url/parse.hpp>
#include <nlohmann/json.hpp>

#include "base/sync/adaptive_mutex.hpp"
#include "core/async/deadline.hpp"
#include "core/docker/connection.hpp"

namespace kestrelyn::docker {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
using detail::Connection;
using detail::Socket;
using detail::kTuple;

struct DockerClient::Impl {
  enum class Transport { Unix, Tcp };
  Transport transport{Transport::Unix};
  std::string address;
  std::string socket_path;
  std::string host;
  std::string port;
  std::string host_header;
  ClientOptions options;

  // Clock ticks of the latest answer's head; kNoAnswer before the first.
  static constexpr std::int64_t kNoAnswer = std::numeric_limits<std::int64_t>::min();
  std::atomic<std::int64_t> last_answer{kNoAnswer};
  // The order of answers and lost connections, which the clock may not tell apart.
  std::atomic<std::uint64_t> events{0};
  std::atomic<std::uint64_t> answer_event{0};
  std::atomic<std::uint64_t> loss_event{0};

  // The version is read by every call and written by every ping; its own lock keeps calls on
  // several threads from waiting on one another, or on the pool's lock.
  std::shared_mutex version_mutex;
  std::string version;
  std::atomic<bool> negotiated{false};

  base::sync::AdaptiveMutex mutex;
  // Idle keep-alive connections. One stays a socket of the io_context that made it, still
  // known to that context's reactor, so that taking it again on the same context costs no
  // system call; a cached client may outlive that context, and when the context ends its
  // sockets become bare descriptors that any context can adopt.
  struct Idle {
    asio::generic::stream_protocol protocol;
    std::optional<Socket> socket;
    int fd{-1};  // only without a socket
    // The connection's read buffer, emptied but kept: a fresh one per call cost an allocation
    // and a free of its 64 KiB.
    beast::flat_buffer buffer;
    // Tells this stay in the pool from a later one of the same descriptor.
    std::uint64_t serial{0};

    int descriptor() { return socket ? socket->native_handle() : fd; }
    const asio::execution_context* context() {
      return socket ? &asio::query(socket->get_executor(), asio::execution::context) : nullptr;
    }
    // Leaves a bare descriptor; false when the socket could not let go of it.
    bool let_go() {
      if (!socket) return true;
      boost::system::error_code ec;
      fd = socket->release(ec);
      socket.reset();
      return !ec;
    }
    void close() {
      boost::system::error_code ignored;
      if (socket) {
        socket->close(ignored);
      } else {
        ::close(fd);
      }
    }
  };
  std::vector<Idle> idle;
  std::uint64_t next_serial{0};
  // The io_contexts whose keeper turns this client's sockets back into descriptors as they end.
  std::vector<const asio::execution_context*> kept_in;

  ~Impl() {
    for (const auto& entry : idle)
      if (!entry.socket) ::close(entry.fd);
  }
};

namespace {

using Impl = DockerClient::Impl;
constexpr std::size_t kMaxFailureBody = 1024 * 1024;
constexpr std::size_t kAnswerReadSize = 64 * 1024;

http::verb verb_of(Method method) {
  switch (method) {
    case Method::Get: return http::verb::get;
    case Method::Head: return http::verb::head;
    case Method::Post: return http::verb::post;
    case Method::Put: return http::verb::put;
    case Method::Delete: return http::verb::delete_;
  }
  return http::verb::get;
}

std::string current_version(Impl& impl) {
  std::shared_lock lock(impl.version_mutex);
  return impl.version;
}

void settle_version(Impl& impl, std::string_view engines) {
  auto version = negotiate_api_version(impl.options.api_version, engines);
  std::unique_lock lock(impl.version_mutex);
  impl.version = std::move(version);
  impl.negotiated.store(true);
}

void note_answer(Impl& impl) {
  impl.last_answer.store(impl.options.clock->steady_now().time_since_epoch().count(), std::memory_order_relaxed);
  impl.answer_event.store(impl.events.fetch_add(1) + 1);
}

// A connection failed before the engine answered on it: it may be gone.
void note_loss(Impl& impl) { impl.loss_event.store(impl.events.fetch_add(1) + 1); }

bool is_negotiated(Impl& impl) { return impl.negotiated.load(); }

// Turns the pooled sockets of an io_context into bare descriptors as the context ends, while
// its reactor can still let them go; the clients that pooled them may live on.
class IdleSocketKeeper : public asio::execution_context::service {
 public:
  using key_type = IdleSocketKeeper;
  static inline asio::execution_context::id id;

  explicit IdleSocketKeeper(asio::execution_context& context) : service(context) {}

  void keep(const std::shared_ptr<Impl>& impl) {
    std::lock_guard lock(mutex_);
    std::erase_if(pools_, [](const std::weak_ptr<Impl>& pool) { return pool.expired(); });
    for (const auto& pool : pools_)
      if (pool.lock() == impl) return;
    pools_.push_back(impl);
  }

 private:
  void shutdown() override {
    std::vector<std::weak_ptr<Impl>> pools;
    {
      std::lock_guard lock(mutex_);
      pools.swap(pools_);
    }
    for (const auto& weak : pools) {
      auto impl = weak.lock();
      if (!impl) continue;
      std::lock_guard lock(impl->mutex);
      std::erase(impl->kept_in, &context());
      std::erase_if(impl->idle,
                    [&](Impl::Idle& entry) { return entry.context() == &context() && !entry.let_go(); });
    }
  }

  std::mutex mutex_;
  std::vector<std::weak_ptr<Impl>> pools_;
};

std::optional<Connection> take_idle(Impl& impl, const asio::any_io_executor& executor) {
  const auto* context = &asio::query(executor, asio::execution::context);
  std::optional<Impl::Idle> entry;
  {
    std::lock_guard lock(impl.mutex);
    if (impl.idle.empty()) return std::nullopt;
    // Newest first, and one of this context's own before any other.
    auto own = std::find_if(impl.idle.rbegin(), impl.idle.rend(),
                            [&](Impl::Idle& idle) { return idle.context() == context; });
    auto chosen = own != impl.idle.rend() ? std::prev(own.base()) : std::prev(impl.idle.end());
    entry = std::move(*chosen);
    impl.idle.erase(chosen);
    // Another context's socket is let go under the lock: that context's keeper takes the same
    // lock as the context ends, so its reactor is still there.
    if (entry->context() != context && !entry->let_go()) return std::nullopt;
  }
  if (entry->socket) return Connection{std::move(*entry->socket), std::move(entry->buffer), true};
  boost::system::error_code ec;
  Socket socket(executor);
  socket.assign(entry->protocol, entry->fd, ec);
  if (ec) {
    ::close(entry->fd);
    return std::nullopt;
  }
  return Connection{std::move(socket), std::move(entry->buffer), true};
}

void give_back(const std::shared_ptr<Impl>& impl, Connection connection) {
  // Bytes left over after a whole answer mean the exchange went wrong; never reuse that.
  if (connection.buffer.size() != 0 || !connection.socket.is_open()) return;
  auto& context = asio::query(connection.socket.get_executor(), asio::execution::context);
  boost::system::error_code ec;
  // A Unix socket's protocol is known without asking the kernel.
  auto protocol = impl->transport == Impl::Transport::Unix
                      ? asio::generic::stream_protocol(AF_UNIX, 0)
                      : connection.socket.local_endpoint(ec).protocol();
  if (ec) return;
  auto keep = [&] {
    impl->idle.push_back(
        Impl::Idle{protocol, std::move(connection.socket), -1, std::move(connection.buffer), ++impl->next_serial});
  };
  {
    std::lock_guard lock(impl->mutex);
    if (impl->idle.size() >= impl->options.max_idle_connections) return;
    if (std::ranges::find(impl->kept_in, &context) != impl->kept_in.end()) {
      keep();
      return;
    }
  }
  // Once per client and context, not on every call; the keeper takes its own lock and then
  // the pool's, so it is asked outside the pool's lock.
  asio::use_service<IdleSocketKeeper>(context).keep(impl);
  std::lock_guard lock(impl->mutex);
  if (std::ranges::find(impl->kept_in, &context) == impl->kept_in.end()) impl->kept_in.push_back(&context);
  if (impl->idle.size() < impl->options.max_idle_connections) keep();
}

// Stops an exchange from outside it: its time limit or its caller's token. It cancels whatever
// socket or name lookup the exchange waits on, and the exchange looks at `stopped()` after each
// wait. Cheaper than racing the exchange as a task of its own, which cost a call a seventh of
// its time. The stop comes on the exchange's executor; the lock is for an executor of several
// threads, and the shutdown for a read that such a thread starts just after the stop.
class Stopper {
 public:
  enum class Reason { None, TimedOut, Cancelled };

  void stop(Reason why) {
    std::lock_guard lock(mutex_);
    if (reason_ != Reason::None) return;
    reason_ = why;
    boost::system::error_code ignored;
    if (socket_) {
      socket_->cancel(ignored);
      socket_->shutdown(asio::socket_base::shutdown_both, ignored);
    }
    if (resolver_) resolver_->cancel();
  }
  Reason reason() {
    std::lock_guard lock(mutex_);
    return reason_;
  }
  bool stopped() { return reason() != Reason::None; }

  // Points the stopper at what the exchange waits on for as long as it waits there.
  template <class Target>
  class Watching {
   public:
    Watching(Stopper* stopper, Target& target) : stopper_(stopper) { set(&target); }
    ~Watching() { set(nullptr); }
    Watching(const Watching&) = delete;
    Watching& operator=(const Watching&) = delete;

   private:
    void set(Target* target) {
      if (!stopper_) return;
      std::lock_guard lock(stopper_->mutex_);
      if constexpr (std::is_same_v<Target, Socket>) {
        stopper_->socket_ = target;
      } else {
        stopper_->resolver_ = target;
      }
    }
    Stopper* stopper_;
  };

 private:
  std::mutex mutex_;
  Reason reason_{Reason::None};
  Socket* socket_{nullptr};
  asio::ip::tcp::resolver* resolver_{nullptr};
};

template <class Target>
using Watching = Stopper::Watching<Target>;

// After a stop the exchange ends with the cancelled error; what the stop means for the call (its
// time limit or its caller) is said by bounded_exchange, which made the stopper.
bool stopped(Stopper* stopper) { return stopper && stopper->stopped(); }

asio::awaitable<std::expected<Connection, DockerError>> connect(std::shared_ptr<Impl> impl,
                                                                Stopper* stopper) {
  auto executor = co_await asio::this_coro::executor;
  if (impl->transport == Impl::Transport::Unix) {
    Socket socket(executor);
    asio::generic::stream_protocol::endpoint endpoint(
        asio::local::stream_protocol::endpoint(impl->socket_path));
    boost::system::error_code ec;
    {
      Watching<Socket> watch(stopper, socket);
      auto [connected] = co_await socket.async_connect(endpoint, kTuple);
      ec = connected;
    }
    if (stopped(stopper)) co_return std::unexpected(detail::cancelled_error());
    if (ec) {
      note_loss(*impl);
      co_return std::unexpected(DockerError{DockerErrorKind::Connect, ec.message()});
    }
    co_return Connection{std::move(socket), {}, false};
  }

  asio::ip::tcp::resolver resolver(executor);
  boost::system::error_code resolve_ec;
  asio::ip::tcp::resolver::results_type results;
  {
    Watching<asio::ip::tcp::resolver> watch(stopper, resolver);
    auto [resolved_ec, resolved] = co_await resolver.async_resolve(impl->host, impl->port, kTuple);
    resolve_ec = resolved_ec;
    results = std::move(resolved);
  }
  if (stopped(stopper)) co_return std::unexpected(detail::cancelled_error());
  if (resolve_ec) {
    co_return std::unexpected(DockerError{DockerErrorKind::Connect, resolve_ec.message()});
  }
  boost::system::error_code last = asio::error::host_not_found;
  for (const auto& entry : results) {
    Socket socket(executor);
    asio::generic::stream_protocol::endpoint endpoint(entry.endpoint());
    boost::system::error_code ec;
    {
      Watching<Socket> watch(stopper, socket);
      auto [connected] = co_await socket.async_connect(endpoint, kTuple);
      ec = connected;
    }
    if (stopped(stopper)) co_return std::unexpected(detail::cancelled_error());
    if (ec) {
      last = ec;
      continue;
    }
    boost::system::error_code ignored;
    socket.set_option(asio::ip::tcp::no_delay(true), ignored);
    co_return Connection{std::move(socket), {}, false};
  }
  note_loss(*impl);
  co_return std::unexpected(DockerError{DockerErrorKind::Connect, last.message()});
}

asio::awaitable<std::expected<Connection, DockerError>> acquire(std::shared_ptr<Impl> impl,
                                                                bool fresh, Stopper* stopper) {
  auto executor = co_await asio::this_coro::executor;
  if (!fresh) {
    auto pooled = take_idle(*impl, executor);
    if (pooled) co_return std::move(*pooled);
  }
  auto made = co_await connect(impl, stopper);
  co_return made;
}

// The request line and the headers every request carries, with the caller's own headers
// refused when they could split the head.
template <class Body>
std::expected<http::request<Body>, DockerError> request_head(const Impl& impl, const Request& request,
                                                            const std::string& version) {
  auto target = request_target(request, version);
  if (!target) return std::unexpected(target.error());
  http::request<Body> message{verb_of(request.method), *target, 11};
  message.set(http::field::host, impl.host_header);
  message.set(http::field::user_agent, "kestrelyn");
  for (const auto& [name, value] : request.headers) {
    if (name.find_first_of("\r\n:") != std::string::npos ||
        value.find_first_of("\r\n") != std::string::npos) {
      return std::unexpected(
          DockerError{DockerErrorKind::InvalidRequest, "header '" + name + "' is not allowed"});
    }
    message.set(name, value);
  }
  return message;
}

std::expected<http::request<http::string_body>, DockerError> build(const Impl& impl,
                                                                   const Request& request,
                                                                   const std::string& version) {
  auto message = request_head<http::string_body>(impl, request, version);
  if (!message) return message;
  if (request.body) {
    message->set(http::field::content_type, request.content_type);
    message->body() = *request.body;
  }
  message->keep_alive(true);
  message->prepare_payload();
  return message;
}

// The head of a chunked upload; the body follows in pieces.
std::expected<http::request<http::empty_body>, DockerError> build_upload_head(
    const Impl& impl, const Request& request, const std::string& version) {
  auto message = request_head<http::empty_body>(impl, request, version);
  if (!message) return message;
  message->set(http::field::content_type, request.content_type);
  message->chunked(true);
  message->keep_alive(false);
  return message;
}

template <class Fields>
std::vector<std::pair<std::string, std::string>> header_list(const Fields& fields) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& field : fields) {
    out.emplace_back(std::string(field.name_string()), std::string(field.value()));
  }
  return out;
}

template <class T>
asio::awaitable<std::expected<T, DockerError>> within(asio::awaitable<std::expected<T, DockerError>> op,
                                                      std::chrono::milliseconds limit) {
  auto timed = co_await async::with_deadline(std::move(op), limit);
  if (!timed) {
    co_return std::unexpected(
        DockerError{DockerErrorKind::TimedOut, {}, static_cast<std::uint64_t>(limit.count())});
  }
  co_return std::move(*timed);
}

template <class Parser>
using Sent = std::pair<Connection, std::unique_ptr<Parser>>;

// Writes the request and reads the answer (whole, or only its head), retrying once on a new
// connection when a reused one turns out to be closed before the answer began.
template <class Parser>
asio::awaitable<std::expected<Sent<Parser>, DockerError>> send(
    std::shared_ptr<Impl> impl, http::request<http::string_body> message, bool whole,
    std::size_t limit, Stopper* stopper = nullptr) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto acquired = co_await acquire(impl, attempt > 0, stopper);
    if (!acquired) co_return std::unexpected(acquired.error());
    Connection connection = std::move(*acquired);
    Watching<Socket> watch(stopper, connection.socket);

    auto [write_ec, written] = co_await http::async_write(connection.socket, message, kTuple);
    if (stopped(stopper)) co_return std::unexpected(detail::cancelled_error());
    if (write_ec) {
      note_loss(*impl);
      if (connection.reused && attempt == 0) continue;
      co_return std::unexpected(detail::io_error(write_ec));
    }

    auto parser = std::make_unique<Parser>();
    if (whole) {
      parser->body_limit(limit);
    } else {
      parser->body_limit(boost::none);
    }
    if (message.method() == http::verb::head) parser->skip(true);

    boost::system::error_code read_ec;
    std::size_t consumed = 0;
    if (whole) {
      // The parser moves every byte read into the body, so a buffer that starts empty stays at
      // its first 512 bytes: a listing would take a system call (and a wake-up) per half kilobyte.
      connection.buffer.reserve(kAnswerReadSize);
      auto [ec, n] = co_await http::async_read(connection.socket, connection.buffer, *parser, kTuple);
      read_ec = ec;
      consumed = n;
    } else {
      auto [ec, n] =
          co_await http::async_read_header(connection.socket, connection.buffer, *parser, kTuple);
      read_ec = ec;
      consumed = n;
    }
    if (stopped(stopper)) co_return std::unexpected(detail::cancelled_error());
    if (read_ec) {
      note_loss(*impl);
      if (connection.reused && attempt == 0 && consumed == 0) continue;
      if (read_ec == http::error::body_limit) {
        co_return std::unexpected(DockerError{DockerErrorKind::TooLarge, "response body", limit});
      }
      co_return std::unexpected(detail::io_error(read_ec));
    }
    note_answer(*impl);
    co_return Sent<Parser>{std::move(connection), std::move(parser)};
  }
  co_return std::unexpected(DockerError{DockerErrorKind::Io, "the engine closed the connection"});
}

asio::awaitable<std::expected<Response, DockerError>> exchange(
    std::shared_ptr<Impl> impl, http::request<http::string_body> message, std::size_t limit,
    Stopper& stopper) {
  using Parser = http::response_parser<http::string_body>;
  auto sent = co_await send<Parser>(impl, std::move(message), true, limit, &stopper);
  if (!sent) co_return std::unexpected(sent.error());
  auto& [connection, parser] = *sent;
  Response response;
  response.status = parser->get().result_int();
  response.headers = header_list(parser->get().base());
  response.body = std::move(parser->get().body());
  if (parser->is_done() && parser->keep_alive()) give_back(impl, std::move(connection));
  co_return response;
}

// Reads what is left of a failed answer for the engine's message.
asio::awaitable<DockerError> failure_of(Connection& connection, detail::BodyParser& parser) {
  unsigned status = parser.get().result_int();
  auto body = co_await detail::read_rest(connection, parser, kMaxFailureBody);
  if (!body) co_return status_error(status, {});
  co_return status_error(status, failure_message(*body));
}

asio::awaitable<std::expected<std::unique_ptr<detail::StreamState>, DockerError>> open_stream(
    std::shared_ptr<Impl> impl, http::request<http::string_body> message) {
  auto sent = co_await send<detail::BodyParser>(impl, std::move(message), false, 0);
  if (!sent) co_return std::unexpected(sent.error());
  auto& [connection, parser] = *sent;
  if (!is_success_status(parser->get().result_int())) {
    auto failure = co_await failure_of(connection, *parser);
    co_return std::unexpected(std::move(failure));
  }
  auto state = std::make_unique<detail::StreamState>(
      detail::StreamState{std::move(connection), std::move(parser), {}, {}, false, LogDecoder{}});
  co_return state;
}

asio::awaitable<std::expected<std::unique_ptr<detail::StreamState>, DockerError>> open_upload(
    std::shared_ptr<Impl> impl, http::request<http::empty_body> message, RequestBodySource& body) {
  auto acquired = co_await acquire(impl, true, nullptr);
  if (!acquired) co_return std::unexpected(acquired.error());
  Connection connection = std::move(*acquired);
  http::request_serializer<http::empty_body> serializer(message);
  auto [head_ec, head_n] = co_await http::async_write_header(connection.socket, serializer, kTuple);
  if (head_ec) co_return std::unexpected(detail::io_error(head_ec));
  // An engine that refuses the body answers and closes while we still send; its answer says
  // more than the broken write, so the answer is read either way.
  bool writable = true;
  while (writable) {
    auto piece = co_await body.next();
    if (!piece) break;
    if (piece->empty()) continue;
    auto [ec, n] = co_await asio::async_write(connection.socket,
                                              http::make_chunk(asio::buffer(*piece)), kTuple);
    if (ec) writable = false;
  }
  if (writable) {
    auto [ec, n] = co_await asio::async_write(connection.socket, http::make_chunk_last(), kTuple);
    (void)ec;
  }
  auto parser = std::make_unique<detail::BodyParser>();
  parser->body_limit(boost::none);
  auto [read_ec, consumed] =
      co_await http::async_read_header(connection.socket, connection.buffer, *parser, kTuple);
  if (read_ec) co_return std::unexpected(detail::io_error(read_ec));
  note_answer(*impl);
  if (!is_success_status(parser->get().result_int())) {
    auto failure = co_await failure_of(connection, *parser);
    co_return std::unexpected(std::move(failure));
  }
  auto state = std::make_unique<detail::StreamState>(
      detail::StreamState{std::move(connection), std::move(parser), {}, {}, false, LogDecoder{}});
  co_return state;
}

asio::awaitable<std::expected<std::unique_ptr<detail::UpgradedState>, DockerError>> open_upgrade(
    std::shared_ptr<Impl> impl, http::request<http::string_body> message) {
  auto sent = co_await send<detail::BodyParser>(impl, std::move(message), false, 0);
  if (!sent) co_return std::unexpected(sent.error());
  auto& [connection, parser] = *sent;
  unsigned status = parser->get().result_int();
  if (!is_success_status(status)) {
    auto failure = co_await failure_of(connection, *parser);
    co_return std::unexpected(std::move(failure));
  }
  auto state = std::make_unique<detail::UpgradedState>(
      detail::UpgradedState{std::move(connection), status, {}, false});
  co_return state;
}

// One exchange within its time limit and until its caller's token is cancelled.
asio::awaitable<std::expected<Response, DockerError>> bounded_exchange(
    std::shared_ptr<Impl> impl, http::request<http::string_body> message, std::size_t max_body,
    std::chrono::milliseconds limit, async::CancellationToken token) {
  if (token.is_cancelled()) co_return std::unexpected(detail::cancelled_error());
  auto executor = co_await asio::this_coro::executor;
  auto stopper = std::make_shared<Stopper>();
  asio::steady_timer timer(executor, limit);
  timer.async_wait([stopper](boost::system::error_code ec) {
    if (!ec) stopper->stop(Stopper::Reason::TimedOut);
  });
  // A cancel can come from any thread; the stop itself waits for the exchange's executor.
  auto registration = token.on_cancel([stopper, executor] {
    asio::post(executor, [stopper] { stopper->stop(Stopper::Reason::Cancelled); });
  });
  auto answered = co_await exchange(impl, std::move(message), max_body, *stopper);
  timer.cancel();
  // An answer that came before the stop stands.
  if (answered) co_return answered;
  switch (stopper->reason()) {
    case Stopper::Reason::TimedOut:
      co_return std::unexpected(
          DockerError{DockerErrorKind::TimedOut, {}, static_cast<std::uint64_t>(limit.count())});
    case Stopper::Reason::Cancelled:
      co_return std::unexpected(detail::cancelled_error());
    case Stopper::Reason::None:
      break;
  }
  // Our own caller gave up on the call: what the exchange saw of that is no answer.
  auto state = co_await asio::this_coro::cancellation_state;
  if (state.cancelled() != asio::cancellation_type::none) {
    co_return std::unexpected(detail::cancelled_error());
  }
  co_return answered;
}

asio::awaitable<std::expected<Response, DockerError>> send_checked(std::shared_ptr<Impl> impl,
                                                                   Request request,
                                                                   std::string version,
                                                                   async::CancellationToken token) {
  auto message = build(*impl, request, version);
  if (!message) co_return std::unexpected(message.error());
  auto limit = request.timeout.value_or(impl->options.request_timeout);
  auto answered = co_await bounded_exchange(impl, std::move(*message), request.max_body, limit, token);
  if (!answered) co_return std::unexpected(answered.error());
  if (!is_success_status(answered->status)) {
    co_return std::unexpected(status_error(answered->status, failure_message(answered->body)));
  }
  co_return std::move(*answered);
}

asio::awaitable<std::expected<void, DockerError>> ping_engine(std::shared_ptr<Impl> impl,
                                                              async::CancellationToken token) {
  auto ping = Request::get({"_ping"});
  ping.versioned = false;
  ping.max_body = 64 * 1024;
  auto answered = co_await send_checked(impl, std::move(ping), {}, token);
  if (!answered) co_return std::unexpected(answered.error());
  auto engines = answered->header("Api-Version");
  if (engines && !engines->empty()) {
    settle_version(*impl, *engines);
    co_return std::expected<void, DockerError>{};
  }
  if (is_negotiated(*impl)) co_return std::expected<void, DockerError>{};

  // An engine that does not name its version in the ping answer still names it in /version.
  auto version = Request::get({"version"});
  version.versioned = false;
  auto described = co_await send_checked(impl, std::move(version), {}, token);
  if (!described) co_return std::unexpected(described.error());
  auto body = described->json();
  if (!body) co_return std::unexpected(body.error());
  std::string reported;
  if (body->is_object()) {
    auto found = body->find("ApiVersion");
    if (found != body->end() && found->is_string()) reported = found->get<std::string>();
  }
  settle_version(*impl, reported);
  co_return std::expected<void, DockerError>{};
}

asio::awaitable<std::expected<void, DockerError>> ensure_negotiated(std::shared_ptr<Impl> impl,
                                                                    async::CancellationToken token) {
  if (is_negotiated(*impl)) co_return std::expected<void, DockerError>{};
  auto pinged = co_await ping_engine(impl, token);
  co_return pinged;
}

}  // namespace

DockerClient::DockerClient(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
DockerClient::~DockerClient() = default;

std::expected<std::shared_ptr<DockerClient>, DockerError> DockerClient::open_unix(
    std::string socket_path, ClientOptions options) {
  std::error_code ec;
  if (socket_path.empty() || !std::filesystem::exists(socket_path, ec)) {
    return std::unexpected(DockerError{DockerErrorKind::SocketNotFound, socket_path});
  }
  try {
    asio::local::stream_protocol::endpoint check(socket_path);
  } catch (const std::exception& error) {
    return std::unexpected(
        DockerError{DockerErrorKind::InvalidAddress, socket_path + ": " + error.what()});
  }
  auto impl = std::make_shared<Impl>();
  impl->transport = Impl::Transport::Unix;
  impl->address = socket_path;
  impl->socket_path = std::move(socket_path);
  impl->host_header = "localhost";
  impl->version = options.api_version;
  impl->options = std::move(options);
  return std::shared_ptr<DockerClient>(new DockerClient(std::move(impl)));
}

std::expected<std::shared_ptr<DockerClient>, DockerError> DockerClient::open_http(
    std::string url, ClientOptions options) {
  auto parsed = boost::urls::parse_uri(url);
  if (!parsed) {
    return std::unexpected(
        DockerError{DockerErrorKind::InvalidAddress, url + ": " + parsed.error().message()});
  }
  if (parsed->scheme_id() != boost::urls::scheme::http) {
    return std::unexpected(
        DockerError{DockerErrorKind::InvalidAddress, url + ": only http:// engine URLs are supported"});
  }
  std::string host;
  if (parsed->host_type() == boost::urls::host_type::ipv6) {
    host = parsed->host_ipv6_address().to_string();
  } else {
    host = std::string(parsed->host_address());
  }
  if (host.empty()) {
    return std::unexpected(DockerError{DockerErrorKind::InvalidAddress, url + ": no host"});
  }
  auto impl = std::make_shared<Impl>();
  impl->transport = Impl::Transport::Tcp;
  impl->host = std::move(host);
  impl->port = parsed->has_port() ? std::string(parsed->port()) : std::string("80");
  impl->host_header = std::string(parsed->encoded_host_and_port());
  impl->address = std::move(url);
  impl->version = options.api_version;
  impl->options = std::move(options);
  return std::shared_ptr<DockerClient>(new DockerClient(std::move(impl)));
}

const std::string& DockerClient::address() const { return impl_->address; }

std::string DockerClient::api_version() const { return current_version(*impl_); }

std::optional<base::time::Clock::SteadyTime> DockerClient::last_answer() const {
  auto ticks = impl_->last_answer.load(std::memory_order_relaxed);
  if (ticks == Impl::kNoAnswer) return std::nullopt;
  return base::time::Clock::SteadyTime(base::time::Clock::SteadyTime::duration(ticks));
}

bool DockerClient::connections_intact() {
  if (impl_->loss_event.load() > impl_->answer_event.load()) return false;
  // A kept connection the engine closed reads as its end (or an error); one with bytes waiting
  // has been sent something outside any exchange. Either way it is of no further use.
  std::vector<pollfd> probes;
  std::vector<std::uint64_t> serials;
  {
    std::lock_guard lock(impl_->mutex);
    if (impl_->idle.empty()) return true;
    probes.reserve(impl_->idle.size());
    serials.reserve(impl_->idle.size());
    for (auto& entry : impl_->idle) {
      probes.push_back(pollfd{entry.descriptor(), POLLIN | POLLRDHUP, 0});
      serials.push_back(entry.serial);
    }
  }
  // One look at them all, outside the lock, which every call on every thread takes. A
  // connection taken meanwhile is another call's to judge; a descriptor closed and reused
  // meanwhile is only looked at. A failed look leaves them to the exchange's own retry.
  if (::poll(probes.data(), probes.size(), 0) <= 0) return true;
  std::vector<std::uint64_t> gone;
  for (std::size_t at = 0; at < probes.size(); ++at)
    if (probes[at].revents != 0) gone.push_back(serials[at]);
  std::lock_guard lock(impl_->mutex);
  std::erase_if(impl_->idle, [&](Impl::Idle& entry) {
    bool closed = std::ranges::find(gone, entry.serial) != gone.end();
    if (closed) entry.close();
    return closed;
  });
  return false;
}

asio::awaitable<std::expected<void, DockerError>> DockerClient::ping(async::CancellationToken token) {
  auto pinged = co_await ping_engine(impl_, std::move(token));
  co_return pinged;
}

asio::awaitable<std::expected<Response, DockerError>> DockerClient::call(
    Request request, async::CancellationToken token) {
  auto impl = impl_;
  auto ready = co_await ensure_negotiated(impl, token);
  if (!ready) co_return std::unexpected(ready.error());
  auto answered = co_await send_checked(impl, std::move(request), current_version(*impl), token);
  co_return answered;
}

asio::awaitable<std::expected<nlohmann::json, DockerError>> DockerClient::call_json(
    Request request, async::CancellationToken token) {
  auto answered = co_await call(std::move(request), std::move(token));
  if (!answered) co_return std::unexpected(answered.error());
  co_return answered->json();
}

asio::awaitable<std::expected<ResponseStream, DockerError>> DockerClient::stream(
    Request request, async::CancellationToken token) {
  auto impl = impl_;
  auto ready = co_await ensure_negotiated(impl, token);
  if (!ready) co_return std::unexpected(ready.error());
  auto message = build(*impl, request, current_version(*impl));
  if (!message) co_return std::unexpected(message.error());
  auto limit = request.timeout.value_or(impl->options.request_timeout);
  auto opened =
      co_await detail::until_cancelled(within(open_stream(impl, std::move(*message)), limit), token);
  if (!opened) co_return std::unexpected(opened.error());
  auto state = std::move(*opened);
  state->token = std::move(token);
  co_return detail::StreamState::make(std::move(state));
}

asio::awaitable<std::expected<ResponseStream, DockerError>> DockerClient::stream_upload(
    Request request, RequestBodySource& body, async::CancellationToken token) {
  auto impl = impl_;
  auto ready = co_await ensure_negotiated(impl, token);
  if (!ready) co_return std::unexpected(ready.error());
  auto message = build_upload_head(*impl, request, current_version(*impl));
  if (!message) co_return std::unexpected(message.error());
  auto limit = request.timeout.value_or(impl->options.request_timeout);
  auto opened = co_await detail::until_cancelled(
      within(open_upload(impl, std::move(*message), body), limit), token);
  if (!opened) co_return std::unexpected(opened.error());
  auto state = std::move(*opened);
  state->token = std::move(token);
  co_return detail::StreamState::make(std::move(state));
}

asio::awaitable<std::expected<UpgradedConnection, DockerError>> DockerClient::upgrade(
    Request request, async::CancellationToken token) {
  auto impl = impl_;
  auto ready = co_await ensure_negotiated(impl, token);
  if (!ready) co_return std::unexpected(ready.error());
  auto message = build(*impl, request, current_version(*impl));
  if (!message) co_return std::unexpected(message.error());
  message->set(http::field::connection, "Upgrade");
  message->set(http::field::upgrade, "tcp");
  auto limit = request.timeout.value_or(impl->options.request_timeout);
  auto opened =
      co_await detail::until_cancelled(within(open_upgrade(impl, std::move(*message)), limit), token);
  if (!opened) co_return std::unexpected(opened.error());
  auto state = std::move(*opened);
  state->token = std::move(token);
  co_return detail::UpgradedState::make(std::move(state));
}

}  // namespace kestrelyn::docker
