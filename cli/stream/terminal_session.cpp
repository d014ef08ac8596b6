/*
 * Runs an interactive terminal session with the daemon over a WebSocket. run_terminal checks for a
 * tty, loads the discovery data, builds the URL and upgrade request, connects, switches the
 * terminal to raw mode and hands the socket to relay_terminal_session. The relay spawns coroutines
 * on one executor: a writer that drains an OutgoingQueue to the socket; stdin and resize
 * forwarders and the socket reader, which push into that queue through Sender copies; and an
 * interrupt watcher. Each task's end cancels a shared Wakeup timer. The first of reader,
 * interrupt, stdin and resize to end decides the outcome. The rest are then cancelled and joined
 * in a fixed order, so the close frame is written before the reader is cut off.
 */
#include "cli/stream/terminal_session.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <exception>
#include <limits>
#include <memory>
#include <random>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket.hpp>
#include <fmt/format.h>

#include "cli/discovery/discovery.hpp"
#include "base/text/base64.hpp"
#include "cli/stream/raw_mode.hpp"
#include "cli/stream/signals.hpp"
#include "cli/stream/terminal_connect.hpp"
#include "cli/stream/terminal_message.hpp"
#include "cli/terminal/tty.hpp"
#include "ipc-types/codec/codec.hpp"
#include "ipc-types/terminal/terminal_client_message.hpp"

namespace kestrelyn::cli::stream::terminal {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using asio::as_tuple;
using asio::use_awaitable;
using error::CliError;

namespace {

using WebSocket = websocket::stream<beast::tcp_stream>;
using Executor = asio::any_io_executor;
using Clock = asio::steady_timer::clock_type;

// Each read becomes one TerminalInput message; base64 turns a full 8192-byte chunk into 10924
// characters.
constexpr std::size_t input_chunk = 8192;
// The terminal size is polled on this period rather than followed by signal.
constexpr auto resize_poll = std::chrono::milliseconds(250);
// Our close frame is answered by the daemon's; a daemon that never answers is not waited for
// without end.
constexpr auto close_handshake_limit = std::chrono::seconds(5);

// ---- The outgoing queue: every producer's messages reach the socket through the one writer ----
// Everything below runs on the session's one strand, so the queue needs no lock.

struct OutgoingMessage {
  // A Close item carries no text; the writer ends after sending it.
  enum class Kind { Text, Close } kind = Kind::Text;
  std::string text;
};

struct OutgoingQueue {
  // The timer is set to never expire, so a wait on it ends only when a sender cancels it.
  explicit OutgoingQueue(const Executor& executor) : wake(executor, Clock::time_point::max()) {}
  std::deque<OutgoingMessage> items;
  // Counts live Sender handles. Receiver::next reports the end only when this is zero and items is
  // empty.
  int senders = 0;
  // Set by the Receiver's destructor, after which every push fails.
  bool receiver_gone = false;
  asio::steady_timer wake;
};

class Sender {
 public:
  // Every Sender that holds the queue adds one to senders, and release takes that one away again.
  explicit Sender(std::shared_ptr<OutgoingQueue> queue) : queue_(std::move(queue)) { ++queue_->senders; }
  Sender(const Sender& other) : queue_(other.queue_) {
    if (queue_) ++queue_->senders;
  }
  // The moved-from Sender has no queue, so its later release and destructor do nothing and the
  // count stays the same.
  Sender(Sender&& other) noexcept : queue_(std::move(other.queue_)) {}
  Sender& operator=(const Sender&) = delete;
  Sender& operator=(Sender&&) = delete;
  ~Sender() { release(); }

  // Cancelling wake lets a waiting receiver recheck senders. A second call returns early, so the
  // count drops only once.
  void release() {
    if (!queue_) return;
    --queue_->senders;
    queue_->wake.cancel();
    queue_.reset();
  }
  // Returns false, dropping the message, once this handle is released or the writer is gone;
  // callers turn false into "terminal session closed".
  bool push(OutgoingMessage message) {
    if (!queue_ || queue_->receiver_gone) return false;
    queue_->items.push_back(std::move(message));
    queue_->wake.cancel();
    return true;
  }

 private:
  std::shared_ptr<OutgoingQueue> queue_;
};

class Receiver {
 public:
  explicit Receiver(std::shared_ptr<OutgoingQueue> queue) : queue_(std::move(queue)) {}
  Receiver(Receiver&& other) noexcept : queue_(std::move(other.queue_)) {}
  Receiver(const Receiver&) = delete;
  // Marks the queue so that every Sender::push after the writer has ended fails.
  ~Receiver() {
    if (queue_) queue_->receiver_gone = true;
  }

  // The next message, or nothing once every sender is gone and the queue is empty.
  asio::awaitable<std::optional<OutgoingMessage>> next() {
    while (true) {
      if (!queue_->items.empty()) {
        OutgoingMessage message = std::move(queue_->items.front());
        queue_->items.pop_front();
        co_return message;
      }
      if (queue_->senders == 0) co_return std::nullopt;
      // The timer is re-armed before each wait; the cancel that ends the wait comes back as
      // operation_aborted and is ignored, and the loop checks the queue again.
      queue_->wake.expires_at(Clock::time_point::max());
      auto [ec] = co_await queue_->wake.async_wait(as_tuple(use_awaitable));
      (void)ec;  // woken by a push or a sender leaving
    }
  }

 private:
  std::shared_ptr<OutgoingQueue> queue_;
};

std::expected<void, CliError> send_close(Sender& sender) {
  if (!sender.push({OutgoingMessage::Kind::Close, {}})) return std::unexpected(CliError::other("terminal session closed"));
  return {};
}

// A close that cannot be queued means the writer has already ended, which ends the session too.
void ignore_close(const std::expected<void, CliError>&) {}

// The message is written as compact JSON and sent as one text frame.
std::expected<void, CliError> send_client_message(Sender& sender, ipc::TerminalClientMessage message) {
  std::string text;
  text.reserve(128);
  ipc::write_compact(text, message);
  if (!sender.push({OutgoingMessage::Kind::Text, std::move(text)})) {
    return std::unexpected(CliError::other("terminal session closed"));
  }
  return {};
}

// ---- Tasks ----

template <class R>
struct TaskState {
  // Set only when the task returned without throwing.
  std::optional<R> result;
  std::optional<std::string> failure;  // the task threw
  bool done = false;
  // Bound to the task's completion handler, so emitting it cancels the operation the task is
  // awaiting.
  asio::cancellation_signal cancel;
};

// Any task's end wakes the session, which then looks at what has finished.
struct Wakeup {
  explicit Wakeup(const Executor& executor) : timer(executor, Clock::time_point::max()) {}
  asio::steady_timer timer;
};

// The completion handler records the result, or the message of what the task threw, then marks the
// task done and cancels the wakeup timer. The state is shared between that handler and the
// session, and is returned so the session can poll done, cancel the task and read its result.
template <class R>
std::shared_ptr<TaskState<R>> spawn_task(const Executor& executor, asio::awaitable<R> work,
                                         std::shared_ptr<Wakeup> wakeup) {
  auto state = std::make_shared<TaskState<R>>();
  auto finished = [state, wakeup](std::exception_ptr thrown, R result) {
    if (thrown) {
      try {
        std::rethrow_exception(thrown);
      } catch (const std::exception& e) {
        state->failure = e.what();
      } catch (...) {
        state->failure = "unknown failure";
      }
    } else {
      state->result = std::move(result);
    }
    state->done = true;
    wakeup->timer.cancel();
  };
  asio::co_spawn(executor, std::move(work), asio::bind_cancellation_slot(state->cancel.slot(), std::move(finished)));
  return state;
}

asio::awaitable<void> wait_wakeup(std::shared_ptr<Wakeup> wakeup) {
  // A cancel that comes while no one is waiting is lost, so callers always check done before
  // waiting here and check again after.
  wakeup->timer.expires_at(Clock::time_point::max());
  auto [ec] = co_await wakeup->timer.async_wait(as_tuple(use_awaitable));
  (void)ec;  // a task ended
}

template <class R>
asio::awaitable<void> join(std::shared_ptr<TaskState<R>> task, std::shared_ptr<Wakeup> wakeup) {
  while (!task->done) co_await wait_wakeup(wakeup);
}

template <class R>
void cancel(const std::shared_ptr<TaskState<R>>& task) {
  // Terminal cancellation is sent only to tasks still running; a finished task has nothing to
  // receive it.
  if (!task->done) task->cancel.emit(asio::cancellation_type::terminal);
}

using TaskResult = std::expected<void, CliError>;
using SessionResult = std::expected<SessionOutcome, CliError>;

// Maps a forwarder's end to the session result: a throw or a missing result becomes an error
// naming the task, an error is passed on, and success, such as stdin reaching its end, becomes
// Closed.
SessionResult background_task_result(std::string_view name, const TaskState<TaskResult>& task) {
  if (task.failure) return std::unexpected(CliError::other(fmt::format("{} task failed: {}", name, *task.failure)));
  if (!task.result) return std::unexpected(CliError::other(fmt::format("{} task failed: no result", name)));
  if (!*task.result) return std::unexpected(task.result->error());
  return Closed{};
}

// Keeps the file status flags of standard input as they were: reading it asynchronously makes
// its open file description non-blocking, which the user's shell shares.
class StdinFlagsGuard {
 public:
  // If reading the flags fails, flags_ is -1 and the destructor restores nothing.
  StdinFlagsGuard() : flags_(::fcntl(STDIN_FILENO, F_GETFL)) {}
  ~StdinFlagsGuard() {
    if (flags_ >= 0) (void)::fcntl(STDIN_FILENO, F_SETFL, flags_);
  }
  StdinFlagsGuard(const StdinFlagsGuard&) = delete;
  StdinFlagsGuard& operator=(const StdinFlagsGuard&) = delete;

 private:
  int flags_;
};

// A terminal is read through a description of its own, so nothing the reading changes reaches
// the shell that started us; anything else through a duplicate of standard input.
int open_input() {
  // The terminal is reopened by name with O_NOCTTY, so opening it cannot make it the controlling
  // terminal. If the name or open fails, a duplicate of stdin is used; -1 from either leads to an
  // io error built from errno.
  if (::isatty(STDIN_FILENO)) {
    if (const char* name = ::ttyname(STDIN_FILENO)) {
      const int fd = ::open(name, O_RDONLY | O_NOCTTY | O_CLOEXEC);
      if (fd >= 0) return fd;
    }
  }
  return ::fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 0);
}

// The Sender is taken by value, so this task counts as a sender until its coroutine frame ends.
asio::awaitable<TaskResult> forward_stdin(Sender sender) {
  StdinFlagsGuard flags;
  const int fd = open_input();
  if (fd < 0) co_return std::unexpected(CliError::io(std::strerror(errno)));
  asio::posix::stream_descriptor input(co_await asio::this_coro::executor);
  boost::system::error_code assign_ec;
  // On success the stream_descriptor owns fd and closes it. On failure fd stays raw, which is why
  // the direct-read branch closes it on every exit.
  input.assign(fd, assign_ec);
  std::array<char, input_chunk> buffer{};
  if (assign_ec) {
    // A regular file cannot be waited on; its reads never block, so they are made directly.
    while (true) {
      const ssize_t got = ::read(fd, buffer.data(), buffer.size());
      // An interrupted read is retried rather than ending input.
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) {
        auto failure = CliError::io(std::strerror(errno));
        ::close(fd);
        co_return std::unexpected(std::move(failure));
      }
      if (got == 0) break;
      auto sent = send_client_message(
          sender, {ipc::TerminalInput{base::text::base64_encode(std::string_view(buffer.data(), static_cast<std::size_t>(got)))}});
      if (!sent) {
        ::close(fd);
        co_return sent;
      }
    }
    ::close(fd);
  } else {
    while (true) {
      auto [ec, got] = co_await input.async_read_some(asio::buffer(buffer), as_tuple(use_awaitable));
      // End of file, or a read of zero bytes, ends input normally.
      if (ec == asio::error::eof || (!ec && got == 0)) break;
      // Cancellation at the session's end returns success without queuing a close.
      if (ec == asio::error::operation_aborted) co_return TaskResult{};
      if (ec) co_return std::unexpected(CliError::io(ec.message()));
      auto sent = send_client_message(sender, {ipc::TerminalInput{base::text::base64_encode(std::string_view(buffer.data(), got))}});
      if (!sent) co_return sent;
    }
  }
  // The end of input ends the session: the daemon is told with a close frame.
  ignore_close(send_close(sender));
  co_return TaskResult{};
}

asio::awaitable<TaskResult> forward_resizes(Sender sender) {
  asio::steady_timer tick(co_await asio::this_coro::executor);
  // The first size is only a baseline for comparison; the URL already carried it to the daemon.
  auto last = session_terminal_size();
  if (!last) co_return std::unexpected(std::move(last).error());
  // The first tick fires at once. Later deadlines advance from the previous deadline rather than
  // from now, keeping a fixed 250 ms schedule.
  auto next_tick = Clock::now();
  while (true) {
    tick.expires_at(next_tick);
    auto [ec] = co_await tick.async_wait(as_tuple(use_awaitable));
    // Any wait error, not only cancellation, ends polling with success.
    if (ec) co_return TaskResult{};  // cancelled at the session's end
    next_tick += resize_poll;
    auto size = session_terminal_size();
    if (!size) co_return std::unexpected(std::move(size).error());
    // An unchanged size sends nothing.
    if (*size == *last) continue;
    last = size;
    auto sent = send_client_message(sender, {ipc::TerminalResize{size->cols, size->rows}});
    if (!sent) co_return sent;
  }
}

// Ends when the queue reports no more messages, after sending a Close, or on a write error.
asio::awaitable<TaskResult> write_socket_messages(std::shared_ptr<WebSocket> socket, Receiver queue) {
  while (true) {
    auto message = co_await queue.next();
    if (!message) co_return TaskResult{};
    if (message->kind == OutgoingMessage::Kind::Close) {
      auto [ec] = co_await socket->async_close(websocket::close_reason{}, as_tuple(use_awaitable));
      // The daemon closing first, or the close exchange running out, leaves nothing to report.
      if (ec && ec != websocket::error::closed && ec != beast::error::timeout) {
        co_return std::unexpected(CliError::other("terminal write failed: " + ec.message()));
      }
      co_return TaskResult{};
    }
    // Frames are marked as text before every write, since all queued payloads are JSON.
    socket->text(true);
    auto [ec, written] = co_await socket->async_write(asio::buffer(message->text), as_tuple(use_awaitable));
    (void)written;
    if (ec) co_return std::unexpected(CliError::other("terminal write failed: " + ec.message()));
  }
}

// Flushing after every chunk makes output appear at once. Clearing the failed state keeps the
// stream usable for later writes, while the failure is still returned.
std::expected<void, CliError> write_output(std::ostream& stream, std::string_view data) {
  stream.write(data.data(), static_cast<std::streamsize>(data.size()));
  stream.flush();
  if (!stream) {
    stream.clear();
    return std::unexpected(CliError::io("failed to write terminal output"));
  }
  return {};
}

asio::awaitable<SessionResult> read_terminal_messages(std::shared_ptr<WebSocket> socket, Sender sender,
                                                      output::Output output) {
  beast::flat_buffer buffer;
  while (true) {
    // async_read collects one complete WebSocket message into buffer, however many frames carry
    // it.
    auto [ec, got] = co_await socket->async_read(buffer, as_tuple(use_awaitable));
    (void)got;
    // The daemon closing, or the connection ending, is a normal end of the session.
    if (ec == websocket::error::closed || ec == asio::error::eof || ec == beast::http::error::end_of_stream) {
      co_return Closed{};
    }
    if (ec) co_return std::unexpected(CliError::other("terminal read failed: " + ec.message()));
    if (!socket->got_text()) co_return std::unexpected(CliError::other("binary websocket frames are not supported"));
    const std::string text = beast::buffers_to_string(buffer.data());
    // The buffer is emptied so the next message does not start with this one's bytes.
    buffer.consume(buffer.size());
    auto message = read_server_message(text);
    if (!message) co_return std::unexpected(CliError::json(std::move(message).error()));

    // On exit a close frame is queued, and the remote code is turned into a 32-bit value by
    // session_exit_code.
    if (const auto* exit = std::get_if<ipc::TerminalExit>(&message->value)) {
      ignore_close(send_close(sender));
      co_return Exited{session_exit_code(exit->code)};
    }
    if (const auto* failure = std::get_if<ipc::TerminalError>(&message->value)) {
      co_return std::unexpected(CliError::stream_error(failure->code, failure->message));
    }
    // The only variants left are stdout and stderr; their base64 payload is decoded and the bytes
    // go to the matching stream.
    const bool to_stdout = std::holds_alternative<ipc::TerminalStdout>(message->value);
    const std::string& data = to_stdout ? std::get<ipc::TerminalStdout>(message->value).data
                                        : std::get<ipc::TerminalStderr>(message->value).data;
    auto bytes = base::text::base64_decode(data);
    if (!bytes) co_return std::unexpected(CliError::other("invalid terminal payload: " + bytes.error()));
    auto written = write_output(to_stdout ? output.out() : output.err(), *bytes);
    if (!written) co_return std::unexpected(std::move(written).error());
  }
}

// ---- The session ----

asio::awaitable<SessionResult> relay_terminal_session(std::shared_ptr<WebSocket> socket, output::Output output) {
  const Executor executor = co_await asio::this_coro::executor;
  auto queue = std::make_shared<OutgoingQueue>(executor);
  auto wakeup = std::make_shared<Wakeup>(executor);
  // The session keeps its own Sender so senders cannot reach zero while tasks are still starting;
  // each task gets a copy.
  Sender relay_sender(queue);

  // The writer takes no part in choosing the winner; it is joined only after the close has been
  // queued.
  auto writer = spawn_task(executor, write_socket_messages(socket, Receiver(queue)), wakeup);
  auto input = spawn_task(executor, forward_stdin(relay_sender), wakeup);
  auto resizes = spawn_task(executor, forward_resizes(relay_sender), wakeup);
  auto reader = spawn_task(executor, read_terminal_messages(socket, relay_sender, output), wakeup);
  auto interrupt = spawn_task(executor, signals::interrupt_code(), wakeup);

  // Whichever of the four ends first decides; when several have ended by the time we look, a
  // random one of them does, so none can starve the others.
  std::array<std::function<bool()>, 4> finished = {
      [&] { return reader->done; }, [&] { return interrupt->done; }, [&] { return input->done; },
      [&] { return resizes->done; }};
  // Indexes into finished: 0 reader, 1 interrupt, 2 stdin, 3 resize polling.
  int winner = -1;
  // Seeded once per thread and reused by later sessions on that thread.
  thread_local std::minstd_rand random(std::random_device{}());
  while (winner < 0) {
    // The scan starts at a random index and wraps: start 2 checks 2, 3, 0, 1.
    const auto start = static_cast<int>(random() % finished.size());
    for (int k = 0; k < 4 && winner < 0; ++k) {
      if (finished[(start + k) % 4]()) winner = (start + k) % 4;
    }
    if (winner < 0) co_await wait_wakeup(wakeup);
  }

  SessionResult result = Closed{};
  switch (winner) {
    case 0:
      result = reader->failure ? SessionResult(std::unexpected(CliError::other("terminal reader failed: " + *reader->failure)))
                               : std::move(*reader->result);
      break;
    case 1: {
      // 130 is used when the interrupt task threw and so left no result.
      const int code = interrupt->result.value_or(130);
      ignore_close(send_close(relay_sender));
      result = Exited{code};
      break;
    }
    case 2: result = background_task_result("stdin forwarding", *input); break;
    default: result = background_task_result("terminal resize polling", *resizes); break;
  }
  // A failed session still tells the daemon it is leaving; the interrupt case has already queued
  // its close.
  if (!result && winner != 1) ignore_close(send_close(relay_sender));

  // After this, and once the forwarders and the reader have dropped their copies, senders reaches
  // zero, so the writer ends even without a Close item.
  relay_sender.release();
  // The forwarders go first so that no input or resize message is queued behind the close.
  cancel(input);
  cancel(resizes);
  co_await join(input, wakeup);
  co_await join(resizes, wakeup);
  cancel(interrupt);
  co_await join(interrupt, wakeup);
  // The writer ends after its close exchange, which the handshake timeout set in connect_terminal
  // bounds.
  co_await join(writer, wakeup);
  // Stays a success when the writer left neither a failure nor a result.
  TaskResult written = TaskResult{};
  if (writer->failure) {
    written = std::unexpected(CliError::other("terminal writer task failed: " + *writer->failure));
  } else if (writer->result) {
    written = std::move(*writer->result);
  }
  // The receiving side goes last: it has seen the daemon's answer to our close frame by now, or
  // is cut off here.
  cancel(reader);
  co_await join(reader, wakeup);

  // The session's own error takes precedence over a writer error.
  if (!result) co_return result;
  if (!written) co_return std::unexpected(std::move(written).error());
  co_return result;
}

asio::awaitable<std::expected<std::shared_ptr<WebSocket>, CliError>> connect_terminal(std::uint16_t port,
                                                                                      TerminalRequest request) {
  auto socket = std::make_shared<WebSocket>(co_await asio::this_coro::executor);
  // The connection always goes to IPv4 loopback on the discovery port; request.host is used only
  // as the Host header value.
  const asio::ip::tcp::endpoint daemon(asio::ip::make_address_v4("127.0.0.1"), port);
  auto [connect_ec] = co_await beast::get_lowest_layer(*socket).async_connect(daemon, as_tuple(use_awaitable));
  if (connect_ec) co_return std::unexpected(map_connect_error({ConnectFailure::Stage::Connect, connect_ec, {}}));

  // The connection and handshake wait as long as the daemon takes.
  socket->set_option(websocket::stream_base::timeout{websocket::stream_base::none(), websocket::stream_base::none(), false});
  // The decorator holds its own copy of request, since it runs later, while the handshake request
  // is built.
  socket->set_option(websocket::stream_base::decorator([request](websocket::request_type& upgrade) {
    upgrade.set(beast::http::field::authorization, request.authorization);
    if (request.kestrelyn_host) upgrade.set("X-Kestrelyn-Host", *request.kestrelyn_host);
  }));
  websocket::response_type reply;
  auto [handshake_ec] =
      co_await socket->async_handshake(reply, request.host, request.target, as_tuple(use_awaitable));
  if (handshake_ec) {
    ConnectFailure failure{ConnectFailure::Stage::Handshake, handshake_ec, {}};
    // Only a declined upgrade carries the daemon's HTTP reply, whose status and body
    // map_connect_error reads.
    if (handshake_ec == websocket::error::upgrade_declined) failure.refusal = UpgradeRefusal{reply.result_int(), reply.body()};
    co_return std::unexpected(map_connect_error(std::move(failure)));
  }
  // After the handshake, the handshake timeout is set to close_handshake_limit and so applies to
  // the closing handshake; idle connections still never time out.
  socket->set_option(websocket::stream_base::timeout{close_handshake_limit, websocket::stream_base::none(), false});
  co_return socket;
}

}  // namespace

// Values outside the int32 range become 1, e.g. 4294967296 gives 1, while -5 stays -5.
std::int32_t session_exit_code(std::int64_t code) {
  if (code < std::numeric_limits<std::int32_t>::min() || code > std::numeric_limits<std::int32_t>::max()) return 1;
  return static_cast<std::int32_t>(code);
}

// Any outcome other than Exited gives 0; an Exited code outside 0..255 gives 1, e.g. -1 or 300.
int exit_status(const SessionOutcome& outcome) {
  const auto* exited = std::get_if<Exited>(&outcome);
  if (!exited) return 0;
  if (exited->code < 0 || exited->code > 255) return 1;
  return exited->code;
}

asio::awaitable<std::expected<SessionOutcome, CliError>> run_terminal(TerminalTarget target, output::Output output) {
  if (!cli::terminal::stdin_stdout_is_tty()) co_return std::unexpected(CliError::terminal_requires_tty());
  auto discovery = discovery::load_daemon_discovery();
  if (!discovery) co_return std::unexpected(std::move(discovery).error());
  // The size is read before connecting because the URL carries the starting columns and rows.
  auto size = session_terminal_size();
  if (!size) co_return std::unexpected(std::move(size).error());

  std::optional<std::string_view> user;
  if (target.user) user = *target.user;
  auto url = build_terminal_url(discovery->port, target.container, target.shell, user, size->cols, size->rows);
  if (!url) co_return std::unexpected(std::move(url).error());
  std::optional<std::string_view> host;
  if (target.host) host = *target.host;
  auto request = build_terminal_request(*url, discovery->token, host);
  if (!request) co_return std::unexpected(std::move(request).error());

  auto socket = co_await connect_terminal(discovery->port, std::move(*request));
  if (!socket) co_return std::unexpected(std::move(socket).error());

  // Raw mode is turned on only after the connection succeeds, so every earlier failure returns
  // with the terminal mode untouched; raw is kept alive until the relay has returned.
  auto raw = RawModeGuard::enable();
  if (!raw) co_return std::unexpected(std::move(raw).error());
  auto outcome = co_await relay_terminal_session(std::move(*socket), output);
  co_return outcome;
}

}  // namespace kestrelyn::cli::stream::terminal
