/*
 * Serves a local Unix listening socket by relaying each accepted connection over its own SSH
 * channel to a Unix socket on the SSH host. create_socket_forward runs the whole life on the
 * calling thread: it connects, authenticates, binds the listener, proves that one channel to the
 * remote socket opens, then serves until a close request or a lost session. serve is a single poll
 * loop over the wake pipe, the listener, the session socket and every connection, stepping each
 * Connection once per turn. Progress reaches other threads through ForwardShared, which queues
 * status items, keeps the latest state and wakes serve through its pipe.
 */
#include "forward/ssh/socket_forward.hpp"

#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <libssh/libssh.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "forward/session_threads.hpp"
#include "forward/ssh/session.hpp"

namespace kestrelyn::forward::detail {

namespace {

using error::ForwardError;
using error::ForwardErrorKind;
using status::ForwardStatus;
using Clock = std::chrono::steady_clock;

// Each read or write moves at most 8192 bytes from either side.
constexpr std::size_t kBufferSize = 8192;
// Chunks one connection may move per direction in one turn, so a busy one cannot starve the
// others; a connection that still has work makes the next wait a zero one.
constexpr int kChunksPerTurn = 8;

void set_nonblocking(int fd) {
  int flags = ::fcntl(fd, F_GETFL, 0);
  // O_NONBLOCK is added to the status flags. The descriptor flags are replaced by FD_CLOEXEC
  // alone, so the fd is not inherited across exec.
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  ::fcntl(fd, F_SETFD, FD_CLOEXEC);
}

// Where SO_NOSIGPIPE exists, it stops writes to a closed peer from raising SIGPIPE. Elsewhere
// kSendFlags does the same on each send.
void disable_sigpipe([[maybe_unused]] int fd) {
#ifdef SO_NOSIGPIPE
  int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_NOSIGPIPE, &on, sizeof on);
#endif
}

#ifdef MSG_NOSIGNAL
constexpr int kSendFlags = MSG_NOSIGNAL;
#else
constexpr int kSendFlags = 0;
#endif

std::string errno_text(int code) { return std::strerror(code); }

// The listener, owner-only; its directory is owner-only too, so the moment between bind and
// chmod exposes nothing.
std::expected<int, std::string> bind_local_socket(const std::filesystem::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string& text = path.native();
  // The path needs room for its terminating null: with a 108-byte sun_path, the longest usable
  // path has 107 characters.
  if (text.size() >= sizeof address.sun_path) return std::unexpected(std::string("path too long for a Unix socket"));
  std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  if (fd < 0) return std::unexpected(errno_text(errno));
  set_nonblocking(fd);
  // Bind, restrict the socket to the owner, then listen with a backlog of 64. The first step that
  // fails closes the socket.
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::chmod(text.c_str(), 0600) != 0 || ::listen(fd, 64) != 0) {
    // errno is saved first because close may overwrite it.
    int code = errno;
    ::close(fd);
    return std::unexpected(errno_text(code));
  }
  return fd;
}

struct ChannelFree {
  void operator()(ssh_channel channel) const {
    if (ssh_channel_is_open(channel) != 0) ssh_channel_close(channel);
    ssh_channel_free(channel);
  }
};
using ChannelHandle = std::unique_ptr<ssh_channel_struct, ChannelFree>;

// One byte buffer of a direction, refilled only once it has been passed on completely.
struct Chunk {
  // Bytes between begin and end are still to be passed on. Reads always fill from offset 0, which
  // holds because they happen only on an empty chunk.
  std::array<char, kBufferSize> bytes{};
  std::size_t begin{0};
  std::size_t end{0};

  bool empty() const { return begin == end; }
  const char* data() const { return bytes.data() + begin; }
  std::size_t size() const { return end - begin; }
  // After a read of 8192 bytes, a send of 5000 leaves begin at 5000 and size at 3192. Sending
  // those 3192 resets both to 0.
  void consumed(std::size_t count) {
    begin += count;
    if (begin == end) begin = end = 0;
  }
};

enum class OpenOutcome { Opened, Pending, Failed, TimedOut };

// Makes one attempt at opening the channel. The deadline is consulted only while libssh still
// answers SSH_AGAIN, and thread shutdown counts as a timeout.
OpenOutcome open_step(ssh_channel channel, const std::string& remote_path, Clock::time_point deadline) {
  int rc = ssh_channel_open_forward_unix(channel, remote_path.c_str(), "127.0.0.1", 0);
  if (rc == SSH_OK) return OpenOutcome::Opened;
  if (rc != SSH_AGAIN) return OpenOutcome::Failed;
  if (Clock::now() >= deadline || session_threads_stopping()) return OpenOutcome::TimedOut;
  return OpenOutcome::Pending;
}

class Connection {
 public:
  Connection(int fd, ChannelHandle channel, Clock::time_point open_deadline)
      : fd_(fd), channel_(std::move(channel)), open_deadline_(open_deadline) {}
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  // The connection owns its local fd; the channel handle closes and frees the channel afterwards.
  ~Connection() { ::close(fd_); }

  int fd() const { return fd_; }
  bool opening() const { return opening_; }
  bool finished() const { return finished_; }
  bool busy() const { return busy_; }
  Clock::time_point open_deadline() const { return open_deadline_; }

  // Events are for the local fd only: none while opening or finished. POLLIN is asked for only
  // once the last chunk to the remote is gone, so a slow channel throttles reading, and POLLOUT
  // while bytes wait for the local peer. Channel data shows up on the session socket instead.
  short wanted_events() const {
    if (opening_ || finished_) return 0;
    short events = 0;
    if (to_remote_.empty() && !local_eof_) events |= POLLIN;
    if (!to_local_.empty()) events |= POLLOUT;
    return events;
  }

  // One turn: finish opening, then move what can move without waiting.
  void step(const std::string& remote_path) {
    // busy_ is recomputed every turn and ends up true when either direction used all its chunks.
    busy_ = false;
    if (opening_) {
      switch (open_step(channel_.get(), remote_path, open_deadline_)) {
        case OpenOutcome::Opened: opening_ = false; break;
        case OpenOutcome::Pending: return;
        // One refused or slow channel ends this connection only; the forward serves on.
        case OpenOutcome::Failed:
        case OpenOutcome::TimedOut: finished_ = true; return;
      }
    }
    // Remote-to-local runs first, so bytes already read from the channel are flushed before the
    // local side is read.
    remote_to_local();
    if (!finished_) local_to_remote();
    // A clean end: both sides reached EOF, the remote EOF has been passed on, and EOF has been
    // sent to the remote.
    if (!finished_ && remote_eof_ && to_local_.empty() && local_eof_ && eof_sent_) finished_ = true;
    // After the remote closed the channel, the connection ends once nothing is left to deliver
    // locally and the channel holds no unread data.
    if (!finished_ && ssh_channel_is_closed(channel_.get()) != 0 && to_local_.empty() &&
        ssh_channel_poll(channel_.get(), 0) <= 0) {
      finished_ = true;
    }
  }

 private:
  void remote_to_local() {
    for (int turn = 0; turn < kChunksPerTurn; ++turn) {
      if (!to_local_.empty()) {
        // A partial send keeps the rest in the chunk and stops this direction until the next turn.
        ssize_t sent = ::send(fd_, to_local_.data(), to_local_.size(), kSendFlags);
        if (sent < 0) {
          // EAGAIN, EWOULDBLOCK and EINTR mean try again next turn. Any other error, EPIPE
          // included, ends the connection.
          if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return;
          finished_ = true;
          return;
        }
        to_local_.consumed(static_cast<std::size_t>(sent));
        if (!to_local_.empty()) return;
      }
      // After remote EOF and a fully flushed chunk, the local write side is shut once, so the
      // local peer sees end of stream while it can still send.
      if (remote_eof_) {
        if (!local_shut_) {
          ::shutdown(fd_, SHUT_WR);
          local_shut_ = true;
        }
        return;
      }
      int read = ssh_channel_read_nonblocking(channel_.get(), to_local_.bytes.data(), kBufferSize, 0);
      if (read > 0) {
        to_local_.end = static_cast<std::size_t>(read);
        continue;
      }
      // EOF arrives either as SSH_EOF or as a zero read on a channel marked EOF. A zero read
      // without EOF just means no data yet.
      if (read == SSH_EOF || (read == 0 && ssh_channel_is_eof(channel_.get()) != 0)) {
        remote_eof_ = true;
        continue;
      }
      if (read == SSH_ERROR) finished_ = true;
      return;
    }
    // All eight chunks were used, so more may be waiting, and the next poll must not sleep.
    busy_ = true;
  }

  void local_to_remote() {
    for (int turn = 0; turn < kChunksPerTurn; ++turn) {
      if (!to_remote_.empty()) {
        // Writes stay within the remote window: with 8192 bytes queued and a window of 3000, 3000
        // are written and the rest waits for a later turn.
        std::uint32_t window = ssh_channel_window_size(channel_.get());
        if (window == 0) return;
        auto count = static_cast<std::uint32_t>(std::min<std::size_t>(to_remote_.size(), window));
        int written = ssh_channel_write(channel_.get(), to_remote_.data(), count);
        if (written == SSH_ERROR) {
          finished_ = true;
          return;
        }
        to_remote_.consumed(static_cast<std::size_t>(written));
        if (!to_remote_.empty()) return;
      }
      if (local_eof_) {
        if (!eof_sent_) {
          // The remote gets EOF only after every buffered local byte has been written.
          ssh_channel_send_eof(channel_.get());
          eof_sent_ = true;
        }
        return;
      }
      ssize_t read = ::recv(fd_, to_remote_.bytes.data(), kBufferSize, 0);
      if (read > 0) {
        to_remote_.end = static_cast<std::size_t>(read);
        continue;
      }
      // A zero recv is the local peer's EOF.
      if (read == 0) {
        local_eof_ = true;
        continue;
      }
      if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) finished_ = true;
      return;
    }
    busy_ = true;
  }

  int fd_;
  ChannelHandle channel_;
  Clock::time_point open_deadline_;
  bool opening_{true};
  bool finished_{false};
  bool busy_{false};
  Chunk to_local_;
  Chunk to_remote_;
  bool remote_eof_{false};
  bool local_eof_{false};
  bool eof_sent_{false};
  bool local_shut_{false};
};

// Proves that the remote socket answers before anyone is told the forward works.
OpenOutcome verify_remote_socket(ssh::Session& session, const std::string& remote_path) {
  // A throwaway channel: the handle closes it on return, whatever the outcome.
  ChannelHandle channel(ssh_channel_new(session.native()));
  if (!channel) return OpenOutcome::Failed;
  auto deadline = Clock::now() + session.limits().verify_channel;
  for (;;) {
    auto outcome = open_step(channel.get(), remote_path, deadline);
    if (outcome != OpenOutcome::Pending) return outcome;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    // Pumps in slices of at most 50 ms until the verify_channel limit. A failed pump counts as a
    // failure, not a timeout.
    if (!session.pump(static_cast<int>(std::clamp<long long>(left, 0, 50)))) return OpenOutcome::Failed;
  }
}

enum class ServeEnd { CloseRequested, SessionLost };

ServeEnd serve(ForwardShared& shared, ssh::Session& session, int listener, const std::string& remote_path,
               std::vector<std::unique_ptr<Connection>>& connections) {
  const auto channel_limit = session.limits().channel_open;
  std::vector<pollfd> watched;
  for (;;) {
    watched.clear();
    // Fixed slots: 0 is the wake pipe, 1 the listener, 2 the session socket, then one per
    // connection in order.
    watched.push_back({shared.wake_read, POLLIN, 0});
    watched.push_back({listener, POLLIN, 0});
    short session_events = POLLIN;
    if ((ssh_get_poll_flags(session.native()) & SSH_WRITE_PENDING) != 0) session_events |= POLLOUT;
    watched.push_back({ssh_get_fd(session.native()), session_events, 0});
    // The wait defaults to one second. Any busy connection makes it 0, and an opening connection
    // lowers it to its time left, so 300 ms left gives 300.
    int timeout_ms = 1000;
    auto now = Clock::now();
    for (const auto& connection : connections) {
      watched.push_back({connection->fd(), connection->wanted_events(), 0});
      if (connection->busy()) timeout_ms = 0;
      if (connection->opening()) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(connection->open_deadline() - now).count();
        timeout_ms = static_cast<int>(std::clamp<long long>(left, 0, timeout_ms));
      }
    }
    // An interrupted poll just starts the turn. Any other poll error ends the forward as a lost
    // session.
    if (::poll(watched.data(), watched.size(), timeout_ms) < 0 && errno != EINTR) return ServeEnd::SessionLost;

    // A close request wins over all other work, and the wake byte is left in the pipe.
    if ((watched[0].revents & POLLIN) != 0) return ServeEnd::CloseRequested;
    // Let libssh read what arrived and send what waits; a dead session ends the forward.
    if (!session.pump(0)) return ServeEnd::SessionLost;

    if ((watched[1].revents & POLLIN) != 0) {
      // The listener is non-blocking, so accepting until it fails takes every pending client.
      for (;;) {
        int accepted = ::accept(listener, nullptr, nullptr);
        if (accepted < 0) break;
        set_nonblocking(accepted);
        disable_sigpipe(accepted);
        ChannelHandle channel(ssh_channel_new(session.native()));
        // Without a channel, the new client is dropped at once and the forward keeps listening.
        if (!channel) {
          ::close(accepted);
          continue;
        }
        connections.push_back(
            std::make_unique<Connection>(accepted, std::move(channel), Clock::now() + channel_limit));
      }
    }

    // Every connection steps each turn, whatever its poll result: poll only decides when the turn
    // happens. New connections start opening their channel here.
    for (auto& connection : connections) connection->step(remote_path);
    // Erasing a finished connection closes its fd and its channel.
    std::erase_if(connections, [](const auto& connection) { return connection->finished(); });
    if (!session.connected()) return ServeEnd::SessionLost;
  }
}

}  // namespace

ForwardShared::ForwardShared() {
  int fds[2] = {-1, -1};
  // If pipe fails, both fields keep their initial values, and run_forward refuses to start while
  // wake_read is negative.
  if (::pipe(fds) == 0) {
    set_nonblocking(fds[0]);
    set_nonblocking(fds[1]);
    wake_read = fds[0];
    wake_write = fds[1];
  }
}

ForwardShared::~ForwardShared() {
  if (wake_read >= 0) ::close(wake_read);
  if (wake_write >= 0) ::close(wake_write);
}

void ForwardShared::push(StatusItem item) {
  // The item is queued and notify is called with the mutex held.
  std::lock_guard lock(mutex);
  items.push_back(std::move(item));
  if (notify) notify();
}

void ForwardShared::report(ForwardStatus next) {
  // The state is stored before the item is queued, so anyone woken by notify already reads the new
  // state.
  state.store(next);
  push(next);
}

void ForwardShared::fail(ForwardError failure) { push(std::unexpected(std::move(failure))); }

void ForwardShared::end() {
  // running turns false before ended is set under the lock.
  running.store(false);
  std::lock_guard lock(mutex);
  ended = true;
  if (notify) notify();
}

void ForwardShared::request_close() {
  if (wake_write < 0) return;
  char byte = 1;
  // A full pipe already holds a request.
  [[maybe_unused]] auto written = ::write(wake_write, &byte, 1);
}

namespace {

// Only a timeout and the two host-key verdicts keep their kind. Every other connect error becomes
// ConnectionRefused, and its text is dropped.
ForwardError connect_failure(ForwardError error) {
  auto kind = error.kind;
  if (kind == ForwardErrorKind::ConnectionTimeout || kind == ForwardErrorKind::HostKeyUntrusted ||
      kind == ForwardErrorKind::HostKeyMismatch) {
    return error;
  }
  return ForwardError::of(ForwardErrorKind::ConnectionRefused);
}

ForwardError authentication_failure(const ssh::AuthFailure& failure, const ssh::Session& session) {
  // An authentication timeout is reported as a connection timeout.
  if (failure.kind == ssh::AuthFailure::Kind::TimedOut) return ForwardError::of(ForwardErrorKind::ConnectionTimeout);
  // The connection broke under the exchange rather than the server saying no.
  if (failure.kind == ssh::AuthFailure::Kind::Exchange && !session.connected()) {
    return ForwardError::of(ForwardErrorKind::ConnectionFailed);
  }
  return ForwardError::of(ForwardErrorKind::AuthenticationFailed);
}

// Runs the forward until it ends, reporting each state on the way; the item that ends it
// (Closed or a failure) is returned once the session and the listener are gone.
StatusItem run_forward(ForwardShared& shared, const remote::RemoteClient& client, const host_key::HostKeyPolicy& policy,
                       const ssh::SessionLimits& limits, const std::filesystem::path& socket_path) {
  // Without the wake pipe the forward could never be asked to close, so it does not start.
  if (shared.wake_read < 0) return std::unexpected(ForwardError::io("cannot create the forward's wake-up pipe"));

  auto session = ssh::Session::connect(client, policy, limits);
  if (!session) return std::unexpected(connect_failure(std::move(session).error()));
  shared.report(ForwardStatus::Authenticating);

  auto authenticated = (*session)->authenticate(client);
  if (!authenticated) return std::unexpected(authentication_failure(authenticated.error(), **session));
  shared.report(ForwardStatus::Authenticated);

  shared.report(ForwardStatus::Connecting);
  auto listener = bind_local_socket(socket_path);
  if (!listener) return std::unexpected(ForwardError::local_socket_not_available(socket_path.string()));
  struct ListenerGuard {
    int fd;
    const std::filesystem::path& path;
    ~ListenerGuard() {
      ::close(fd);
      ::unlink(path.c_str());
    }
  };
  // From here on, every return closes the listener and removes its socket file. Because the guard
  // is declared after the session, it runs before the session is freed.
  std::unique_ptr<ListenerGuard> listener_guard(new ListenerGuard{*listener, socket_path});
  // Connected means the local socket is listening; the remote socket is tried only next.
  shared.report(ForwardStatus::Connected);

  switch (verify_remote_socket(**session, client.socket_path)) {
    case OpenOutcome::Opened:
      break;
    case OpenOutcome::TimedOut:
      return std::unexpected(ForwardError::of(ForwardErrorKind::ConnectionTimeout));
    // Any outcome other than Opened or TimedOut, a failed pump included, is ChannelOpenFailed.
    default:
      return std::unexpected(ForwardError::of(ForwardErrorKind::ChannelOpenFailed));
  }
  shared.report(ForwardStatus::Forwarding);

  std::vector<std::unique_ptr<Connection>> connections;
  auto ended = serve(shared, **session, *listener, client.socket_path, connections);
  // Open connections are cut before the goodbye.
  connections.clear();
  // A lost session gets no goodbye; a requested close disconnects properly.
  if (ended == ServeEnd::SessionLost) return std::unexpected(ForwardError::of(ForwardErrorKind::ConnectionFailed));
  (*session)->disconnect();
  return ForwardStatus::Closed;
}

}  // namespace

void create_socket_forward(std::shared_ptr<ForwardShared> shared, remote::RemoteClient client,
                           host_key::HostKeyPolicy policy, ssh::SessionLimits limits,
                           std::filesystem::path socket_path) {
  // Init is only queued; the stored state first changes with Authenticating.
  shared->push(ForwardStatus::Init);
  auto last = run_forward(*shared, client, policy, limits, socket_path);
  // The thread's crypto state goes before anyone hears that the forward is over, so that no
  // other session starts while it is being torn down.
  release_thread_crypto();
  if (last) {
    // Closed is reported with the state stored. A failure is only queued and leaves the last state
    // in place.
    shared->report(*last);
  } else {
    shared->fail(std::move(last).error());
  }
  // end comes after the final item, so whoever sees ended has already received every item.
  shared->end();
}

}  // namespace kestrelyn::forward::detail
