/*
 * Bridges one WebSocket to one exec with three coroutines on a single strand. The reader turns
 * client frames into input writes and resizes. The output task forwards exec output, then the exit
 * code. The writer is the only one that sends on the socket. The reader and the output task feed
 * the writer through a CommandQueue built for two senders. ShutdownState is a flag every task
 * checks, and SessionLivenessState is the shared time the client was last heard from.
 * run_on_strand starts both senders, runs the writer itself, stops the others in order, closes the
 * attach and, unless the exec has ended, hangs up on its processes.
 */
#include "core/terminal/session.hpp"

#include <random>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket/rfc6455.hpp>

#include "core/async/cancellation.hpp"
#include "core/async/deadline.hpp"
#include "core/docker/client.hpp"
#include "base/error/try.hpp"
#include "core/terminal/command_queue.hpp"
#include "base/text/base64.hpp"
#include "ipc-types/codec/codec.hpp"
#include "ipc-types/terminal/terminal_client_message.hpp"

namespace kestrelyn::terminal {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;
using error::CoreError;
using Clock = std::chrono::steady_clock;

// With as_tuple, each awaited operation yields its error code as a tuple element instead of
// throwing, so every call site below checks `ec` itself.
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

// How long a session's end waits for the engine to start ending the session's processes; also
// while the daemon is shutting down.
constexpr auto kHangUpLimit = std::chrono::seconds(5);

// Setting `last` at construction counts the session's start as activity, so a client that never
// sends anything is judged from that moment rather than timed out at once.
SessionLivenessState::SessionLivenessState(std::shared_ptr<const base::time::Clock> clock)
    : clock_(std::move(clock)), state_(std::make_shared<State>()) {
  state_->last = clock_->steady_now();
}

// The clock is read before the lock is taken, so the critical section is one store. Copies share
// state_, so every copy of this object sees the update.
void SessionLivenessState::record_activity() {
  auto at = clock_->steady_now();
  std::lock_guard lock(state_->mutex);
  state_->last = at;
}

// With the defaults (interval 15 s, timeout 30 s), a silent client passes the checks at 15 s and
// at 30 s, because the test is strict, and fails the one at 45 s.
bool SessionLivenessState::is_timed_out(std::chrono::steady_clock::duration timeout) const {
  auto now = clock_->steady_now();
  std::lock_guard lock(state_->mutex);
  return now - state_->last > timeout;
}

ipc::TerminalServerMessage log_output_to_message(const docker::LogChunk& chunk) {
  auto data = base::text::base64_encode(chunk.data);
  if (chunk.kind == docker::StreamKind::Stderr) {
    return ipc::TerminalServerMessage{ipc::TerminalStderr{std::move(data)}};
  }
  return ipc::TerminalServerMessage{ipc::TerminalStdout{std::move(data)}};
}

namespace {

using SocketPtr = std::shared_ptr<WebSocket>;
using QueuePtr = std::shared_ptr<CommandQueue>;
using Result = std::expected<void, CoreError>;

// Copied for each message, but the queue, the shutdown flag and the liveness time hold their state
// by shared_ptr, so every copy acts on the same session.
struct ClientMessageContext {
  std::string exec_id;
  Clock::duration liveness_timeout;
  std::shared_ptr<docker::DockerClient> docker;
  QueuePtr queue;
  ShutdownState shutdown;
  SessionLivenessState liveness;
};

// Lets the queue know a sender is done, however its task ends.
class SenderRelease {
 public:
  explicit SenderRelease(QueuePtr queue) : queue_(std::move(queue)) {}
  SenderRelease(const SenderRelease&) = delete;
  SenderRelease& operator=(const SenderRelease&) = delete;
  // The queue is built for two senders, the reader and the output task. Each holds one of these
  // objects, and the destructor runs however its coroutine ends, including by cancellation. This
  // is how the writer's try_receive learns that both senders are gone.
  ~SenderRelease() { queue_->release_sender(); }

 private:
  QueuePtr queue_;
};

// The frame goes out within `limit`, or the session ends with the liveness time-out.
asio::awaitable<Result> send_socket_message(SocketPtr socket, std::string text, Clock::duration limit) {
  // Every message is JSON text, so the frame is marked as text before each write.
  socket->text(true);
  auto write = socket->async_write(asio::buffer(text), kTuple);
  // An empty result means the limit passed first, and that is reported as the liveness time-out.
  // An error code from the write becomes session_io_error.
  auto sent = co_await async::with_deadline(std::move(write), limit);
  if (!sent) co_return std::unexpected(map_timeout_error().to_core_error());
  auto [ec, written] = *sent;
  if (ec) co_return std::unexpected(session_io_error(ec.message()).to_core_error());
  co_return Result{};
}

// The ping carries no payload; a timed-out or failed ping is mapped the same way as in
// send_socket_message.
asio::awaitable<Result> send_ping(SocketPtr socket, Clock::duration limit) {
  auto ping = socket->async_ping(websocket::ping_data{}, kTuple);
  auto sent = co_await async::with_deadline(std::move(ping), limit);
  if (!sent) co_return std::unexpected(map_timeout_error().to_core_error());
  auto [ec] = *sent;
  if (ec) co_return std::unexpected(session_io_error(ec.message()).to_core_error());
  co_return Result{};
}

// A close frame without a code or reason; whatever happens to it is of no interest any more.
asio::awaitable<void> send_close(SocketPtr socket, Clock::duration limit) {
  auto close = socket->async_close(websocket::close_reason{}, kTuple);
  auto closed = co_await async::with_deadline(std::move(close), limit);
  base::ignore_error(closed, "the session ends either way");
}

// Always returns the error as a failure, whether or not the error frame or the close frame got
// out, so the session's result carries the code even when the client is gone.
asio::awaitable<Result> send_error_and_close(SocketPtr socket, TerminalSessionError error,
                                             Clock::duration limit) {
  auto text = ipc::to_compact(error.to_server_message());
  auto sent = co_await send_socket_message(socket, std::move(text), limit);
  base::ignore_error(sent, "the error is reported through the session's result as well");
  co_await send_close(socket, limit);
  co_return std::unexpected(error.to_core_error());
}

// Command: a command is queued or the queue is finished. Ping: next_ping has been reached. Check:
// next_check has been reached.
enum class WriterEvent { Command, Ping, Check };

asio::awaitable<Result> writer_loop(SocketPtr socket, QueuePtr queue, ShutdownState shutdown,
                                    SessionLivenessState liveness, TerminalSessionConfig config,
                                    async::CancellationToken stop) {
  using namespace asio::experimental::awaitable_operators;
  // Ping and check share one period and start together. Each advances by `interval` from its own
  // schedule, not from now, so with the defaults both stay due at 15 s, 30 s, 45 s even when a
  // send runs late.
  const auto interval = config.liveness_interval;
  const auto timeout = config.liveness_timeout;
  const auto& clock = *config.clock;
  auto next_ping = clock.steady_now() + interval;
  auto next_check = next_ping;
  std::minstd_rand random{std::random_device{}()};
  std::vector<WriterEvent> ready;

  for (;;) {
    // Cancelling `stop` (the daemon stopping) is noticed at the top of each turn. Close is flagged
    // first so the other tasks stop producing. The client then gets a plain close frame, and the
    // session counts as ended normally.
    if (stop.is_cancelled()) {
      shutdown.request_close();
      co_await send_close(socket, timeout);
      co_return Result{};
    }
    ready.clear();
    auto now = clock.steady_now();
    // finished() also counts as ready. Once both senders are released, try_receive below then
    // finds an empty, finished queue and the writer ends.
    if (queue->has_waiting() || queue->finished()) ready.push_back(WriterEvent::Command);
    if (now >= next_ping) ready.push_back(WriterEvent::Ping);
    if (now >= next_check) ready.push_back(WriterEvent::Check);
    if (ready.empty()) {
      // Woken early by the queue or the stop: the loop looks again.
      auto sleeping = clock.sleep_until(std::min(next_ping, next_check));
      // The `||` runs the three waits together and cancels the others when the first one
      // completes. What completed is ignored, because the next turn works out again what is ready.
      auto waking = queue->wait() || std::move(sleeping) || stop.cancelled();
      co_await std::move(waking);
      continue;
    }
    // Several ready at once are taken in a random order, so none starves the others.
    auto event = ready[random() % ready.size()];

    if (event == WriterEvent::Ping) {
      next_ping += interval;
      // Close was requested but no Close command will come: end here.
      if (shutdown.is_closed() && !queue->has_waiting()) {
        co_await send_close(socket, timeout);
        co_return Result{};
      }
      auto pinged = co_await send_ping(socket, timeout);
      if (!pinged) co_return pinged;
      continue;
    }

    if (event == WriterEvent::Check) {
      next_check += interval;
      // A timed-out client gets a session_liveness_timeout error frame and a close frame, and the
      // session fails with that error.
      if (!liveness.is_timed_out(timeout)) continue;
      auto ended = co_await send_error_and_close(socket, map_timeout_error(), timeout);
      co_return ended;
    }

    // This does not wait; it is reached only when Command was counted as ready.
    auto command = queue->try_receive();
    if (!command) {
      // Both senders are gone and nothing is left.
      co_await send_close(socket, timeout);
      co_return Result{};
    }
    // A Message is forwarded and the loop continues. A failed send ends the writer, and the
    // session returns that failure.
    if (auto* message = std::get_if<SessionCommand::Message>(&command->value)) {
      auto text = ipc::to_compact(message->message);
    auto sent = co_await send_socket_message(socket, std::move(text), timeout);
      if (!sent) co_return sent;
      continue;
    }
    // Fail and Close both end the session. Close is flagged before anything is sent, so the reader
    // and the output task stop at their next check.
    shutdown.request_close();
    if (auto* failure = std::get_if<SessionCommand::Fail>(&command->value)) {
      auto ended = co_await send_error_and_close(socket, std::move(failure->error), timeout);
      co_return ended;
    }
    co_await send_close(socket, timeout);
    co_return Result{};
  }
}

asio::awaitable<Result> write_session(SocketPtr socket, QueuePtr queue, ShutdownState shutdown,
                                      SessionLivenessState liveness, TerminalSessionConfig config,
                                      async::CancellationToken stop) {
  auto result = co_await writer_loop(socket, queue, shutdown, liveness, config, std::move(stop));
  // A sender blocked on a full queue must learn that nobody will read it.
  queue->close_receiver();
  co_return result;
}

// The send waits while the queue is full. Callers treat false as the writer being gone, after
// close_receiver.
asio::awaitable<bool> send_command(QueuePtr queue, SessionCommand command) {
  auto sent = co_await queue->send(std::move(command));
  co_return sent;
}

// The bool means "the client asked to close", so a successful write reports false. A deadline miss
// becomes the liveness time-out, and a failed write becomes session_io_error.
asio::awaitable<std::expected<bool, TerminalSessionError>> write_input(
    std::shared_ptr<docker::UpgradedConnection> input, std::string bytes, Clock::duration limit) {
  // Empty input writes nothing; the engine connection is unbuffered, so there is nothing to flush.
  if (bytes.empty()) co_return false;
  auto write = input->write(std::move(bytes));
  auto written = co_await async::with_deadline(std::move(write), limit);
  if (!written) co_return std::unexpected(map_timeout_error());
  if (!*written) co_return std::unexpected(session_io_error(docker::describe(written->error())));
  co_return false;
}

// Sends POST exec/{id}/resize with h as the rows and w as the cols, so a 24 x 80 terminal gives
// h=24 and w=80. The token is never cancelled, so only with_deadline bounds the call, to `limit`.
asio::awaitable<std::expected<bool, TerminalSessionError>> resize_exec(
    std::shared_ptr<docker::DockerClient> docker, std::string exec_id, ipc::TerminalResize size,
    Clock::duration limit) {
  auto request = docker::Request::post({"exec", exec_id, "resize"});
  request.with_query("h", std::to_string(size.rows));
  request.with_query("w", std::to_string(size.cols));
  async::CancellationToken unbounded;
  auto call = docker->call(std::move(request), unbounded);
  auto resized = co_await async::with_deadline(std::move(call), limit);
  if (!resized) co_return std::unexpected(map_timeout_error());
  if (!*resized) co_return std::unexpected(session_io_error(docker::describe(resized->error())));
  co_return false;
}

// True when the client asked to close.
asio::awaitable<std::expected<bool, TerminalSessionError>> handle_client_message(
    std::string text, std::shared_ptr<docker::UpgradedConnection> input,
    ClientMessageContext context) {
  // Text that does not parse, and input whose base64 does not decode, become session_io_error,
  // which ends the session. Any message kind other than input or resize yields true, which the
  // reader takes as the client closing.
  auto message = ipc::from_text<ipc::TerminalClientMessage>(text);
  if (!message) co_return std::unexpected(session_io_error(std::move(message).error()));
  if (auto* typed = std::get_if<ipc::TerminalInput>(&message->value)) {
    auto bytes = base::text::base64_decode(typed->data);
    if (!bytes) co_return std::unexpected(session_io_error(std::move(bytes).error()));
    auto written = co_await write_input(input, std::move(*bytes), context.liveness_timeout);
    co_return written;
  }
  if (auto* size = std::get_if<ipc::TerminalResize>(&message->value)) {
    auto resized = co_await resize_exec(context.docker, context.exec_id, *size, context.liveness_timeout);
    co_return resized;
  }
  co_return true;
}

asio::awaitable<void> read_client_messages(SocketPtr socket,
                                           std::shared_ptr<docker::UpgradedConnection> input,
                                           ClientMessageContext context) {
  SenderRelease release(context.queue);
  for (;;) {
    beast::flat_buffer buffer;
    // A fresh buffer on each turn holds exactly one whole message.
    auto [ec, size] = co_await socket->async_read(buffer, kTuple);
    if (ec) {
      // The client closed, went away or broke the protocol: only a close frame is attempted.
      context.shutdown.request_close();
      SessionCommand command{SessionCommand::Close{}};
      co_await send_command(context.queue, std::move(command));
      co_return;
    }
    // Any data frame counts as a sign of life, even one that fails below.
    context.liveness.record_peer_activity();
    if (socket->got_binary()) {
      context.shutdown.request_close();
      SessionCommand command{SessionCommand::Fail{session_io_error("binary websocket frames are not supported")}};
      co_await send_command(context.queue, std::move(command));
      co_return;
    }
    std::string text = beast::buffers_to_string(buffer.data());
    auto handled = co_await handle_client_message(std::move(text), input, context);
    if (!handled) {
      context.shutdown.request_close();
      SessionCommand command{SessionCommand::Fail{std::move(handled).error()}};
      co_await send_command(context.queue, std::move(command));
      co_return;
    }
    // After a handled message, a close already flagged by another task (exec output ended, writer
    // stopping) also ends the reader, which then queues a Close of its own.
    if (*handled || context.shutdown.is_closed()) {
      context.shutdown.request_close();
      SessionCommand command{SessionCommand::Close{}};
      co_await send_command(context.queue, std::move(command));
      co_return;
    }
  }
}

// Set once the engine said the exec is no longer running, so nothing is left to end.
using ExecEnded = std::shared_ptr<std::atomic<bool>>;

// Reads exec output until the attach reports end of stream. It then asks the engine for the exec's
// state and exit code, and queues a TerminalExit followed by a Close.
asio::awaitable<void> forward_docker_output(std::shared_ptr<docker::UpgradedConnection> output,
                                            std::shared_ptr<docker::DockerClient> docker,
                                            std::string exec_id, QueuePtr queue,
                                            ShutdownState shutdown, ExecEnded exec_ended) {
  SenderRelease release(queue);
  for (;;) {
    // Yields an error, an empty optional at end of stream, or the bytes read.
    auto some = co_await output->read_some();
    // Output that arrives once close was requested is nobody's business any more.
    if (shutdown.is_closed()) co_return;
    if (!some) {
      shutdown.request_close();
      SessionCommand command{SessionCommand::Fail{session_io_error(docker::describe(some.error()))}};
      co_await send_command(queue, std::move(command));
      co_return;
    }
    if (!*some) break;
    // A terminal exec's output is the console's bytes, never multiplexed.
    docker::LogChunk chunk{docker::StreamKind::Console, std::move(**some)};
    SessionCommand command{SessionCommand::Message{log_output_to_message(chunk)}};
    auto sent = co_await send_command(queue, std::move(command));
    if (!sent) {
      shutdown.request_close();
      co_return;
    }
  }

  // GET exec/{id}/json with a token that is never cancelled, so this has no deadline of its own.
  // It is stopped only through SessionTask::abort.
  auto inspect = docker::Request::get({"exec", exec_id, "json"});
  async::CancellationToken unbounded;
  auto inspected = co_await docker->call_json(std::move(inspect), unbounded);
  if (!inspected) {
    shutdown.request_close();
    SessionCommand command{SessionCommand::Fail{session_io_error(docker::describe(inspected.error()))}};
    co_await send_command(queue, std::move(command));
    co_return;
  }
  // Only an explicit "Running": false marks the exec as ended. A missing or non-boolean field
  // leaves it unmarked, so the session's end still hangs up on the processes.
  auto running = inspected->find("Running");
  if (running != inspected->end() && running->is_boolean() && !running->get<bool>()) exec_ended->store(true);
  // ExitCode falls back to 0 when it is missing or not an integer, so a reply of just
  // {"Running":false} reports exit code 0.
  std::int64_t code = 0;
  auto exit_code = inspected->find("ExitCode");
  if (exit_code != inspected->end() && exit_code->is_number_integer()) code = exit_code->get<std::int64_t>();
  SessionCommand exit{SessionCommand::Message{ipc::TerminalServerMessage{ipc::TerminalExit{code}}}};
  auto sent = co_await send_command(queue, std::move(exit));
  // Close is flagged only after the exit message is queued, so the reader stops at its next check.
  // When queueing fails the writer is already gone, so no Close is queued.
  shutdown.request_close();
  if (!sent) co_return;
  SessionCommand close{SessionCommand::Close{}};
  co_await send_command(queue, std::move(close));
}

// A task of the session that can be stopped and waited for.
class SessionTask {
 public:
  // The work starts at once on the executor. The completion handler runs however the work ends
  // (value, exception or cancellation) and marks Done. Done is shared with that handler, so it
  // outlives the handler's use.
  SessionTask(asio::any_io_executor executor, asio::awaitable<void> work)
      : done_(std::make_shared<Done>(executor)) {
    asio::co_spawn(executor, guarded(std::move(work), token_),
                   [done = done_](std::exception_ptr) { done->finish(); });
  }

  // Cancels the task and waits until it has stopped; how it ended does not matter.
  asio::awaitable<void> abort() {
    // The flag is checked before each wait, so a task that has already finished returns at once.
    // The channel buffers one signal, so a finish that lands between the check and the receive is
    // not lost.
    token_.cancel();
    while (!done_->finished.load()) {
      auto [ec] = co_await done_->signal.async_receive(kTuple);
      (void)ec;
    }
  }

 private:
  struct Done {
    explicit Done(asio::any_io_executor executor) : signal(executor, 1) {}
    void finish() {
      finished.store(true);
      signal.try_send(boost::system::error_code{});
    }
    std::atomic<bool> finished{false};
    asio::experimental::concurrent_channel<void(boost::system::error_code)> signal;
  };

  static asio::awaitable<void> guarded(asio::awaitable<void> work, async::CancellationToken token) {
    using namespace asio::experimental::awaitable_operators;
    // Racing the work against the token lets abort cancel a task stuck in an await. The `||`
    // completes only once the work has stopped, which is why the socket's read is cancelled before
    // the reader is aborted.
    co_await (std::move(work) || token.cancelled());
  }

  async::CancellationToken token_;
  std::shared_ptr<Done> done_;
};

asio::awaitable<Result> run_on_strand(SocketPtr socket, DockerTerminalAttach attach,
                                      TerminalSessionConfig config, async::CancellationToken stop) {
  // This is the strand from run_terminal_session; every task spawned here runs on it.
  auto executor = co_await asio::this_coro::executor;
  ShutdownState shutdown;
  SessionLivenessState liveness(config.clock);
  // Pings and pongs are frames from a live client too; Beast answers pings itself.
  socket->control_callback([liveness](websocket::frame_type, beast::string_view) mutable {
    liveness.record_peer_activity();
  });
  // The 2 is the number of senders, the output task and the reader, each released by its
  // SenderRelease.
  auto queue = std::make_shared<CommandQueue>(executor, config.channel_capacity, 2);

  auto exec_ended = std::make_shared<std::atomic<bool>>(false);
  SessionTask output(executor, forward_docker_output(attach.connection, attach.docker, attach.exec_id,
                                                     queue, shutdown, exec_ended));
  ClientMessageContext context{attach.exec_id, config.liveness_timeout, attach.docker, queue, shutdown,
                               liveness};
  SessionTask reader(executor, read_client_messages(socket, attach.connection, std::move(context)));

  // The writer runs in this coroutine, and its outcome is the session's result. After it, the
  // output task is stopped first. The socket read is then cancelled so the reader can stop, and
  // only then is the attach closed, once no task can still use the connection.
  auto result = co_await write_session(socket, queue, shutdown, liveness, config, std::move(stop));
  shutdown.request_close();
  co_await output.abort();
  // A read the socket layer cannot cancel ends when its connection does.
  boost::system::error_code ignored;
  // The error is ignored because the socket may already be closed.
  beast::get_lowest_layer(*socket).socket().cancel(ignored);
  co_await reader.abort();
  attach.connection->close();
  // Closing the attach leaves the shell running in the container (the engine keeps its
  // terminal open), so a session that ends any other way than by its shell ending ends it.
  if (!exec_ended->load()) {
    auto hung_up = co_await end_terminal_processes(std::move(attach), kHangUpLimit);
    base::ignore_error(hung_up, "the session is over either way; the engine may be gone");
  }
  co_return result;
}

}  // namespace

asio::awaitable<std::expected<void, CoreError>> run_terminal_session(WebSocket socket,
                                                                     DockerTerminalAttach attach,
                                                                     TerminalSessionConfig config,
                                                                     async::CancellationToken stop) {
  // Every task of the session touches the socket and the attach only on this strand.
  auto strand = asio::make_strand(socket.get_executor());
  // The shared_ptr lets the writer, the reader and the strand-bound coroutines use one stream
  // object.
  auto shared = std::make_shared<WebSocket>(std::move(socket));
  auto session = run_on_strand(shared, std::move(attach), config, std::move(stop));
  // The caller waits here until the whole session, spawned on the strand, has finished.
  auto result = co_await asio::co_spawn(strand, std::move(session), asio::use_awaitable);
  co_return result;
}

}  // namespace kestrelyn::terminal
