/*
 * Drives one libssh session in non-blocking mode and turns every library wait into a bounded loop.
 * Each call retries while libssh answers SSH_AGAIN, waiting in short slices until a Deadline built
 * from SessionLimits passes or the session threads are told to stop. connect must come first: it
 * connects, checks the host key against the policy and only then registers the session with the
 * ssh_event that pump polls, which authenticate and exec_capture rely on. exec_capture routes
 * channel callbacks into an ExecChannel whose capture state decides the command's result, and
 * connect_authenticated chains connect and authenticate and rewords their failures.
 */
#include "forward/ssh/session.hpp"

#include <chrono>
#include <mutex>
#include <thread>

#include <fmt/format.h>
#include <libssh/callbacks.h>
#include <libssh/libssh.h>
#include <poll.h>

#include "forward/session_threads.hpp"
#include "forward/ssh/exec_capture.hpp"

namespace kestrelyn::forward::ssh {

namespace {

using error::ForwardError;
using error::ForwardErrorKind;
using Clock = std::chrono::steady_clock;

// Waits are cut into short slices so libssh gets a turn even when it does not say what it
// waits for (a TCP connect in progress).
constexpr int kSliceMs = 20;

// ssh_init runs once per process, however many sessions connect and on whichever threads.
void init_library() {
  static std::once_flag once;
  std::call_once(once, [] { ssh_init(); });
}

// An absolute end point shared by every retry of one operation, so the retries together cannot
// outlast the limit.
struct Deadline {
  Clock::time_point at;

  static Deadline in(std::chrono::milliseconds limit) { return {Clock::now() + limit}; }
  // The program ending counts as the limit passing: every loop gives up at its next turn.
  bool expired() const { return Clock::now() >= at || detail::session_threads_stopping(); }
  // The next wait is the time left, capped at `cap`, and 0 once it has passed: with 35 ms left and
  // a cap of 20 it gives 20, and with 7 ms left it gives 7.
  int slice_ms(int cap) const {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(at - Clock::now()).count();
    if (left <= 0) return 0;
    return static_cast<int>(std::min<long long>(left, cap));
  }
};

// Before the session is in an event, its socket is waited on directly.
void wait_for_socket(ssh_session session, int timeout_ms) {
  // Without a socket yet there is nothing to poll, so the slice is slept through before the next
  // retry.
  socket_t fd = ssh_get_fd(session);
  if (fd == SSH_INVALID_SOCKET) {
    std::this_thread::sleep_for(std::chrono::milliseconds(timeout_ms));
    return;
  }
  pollfd watched{fd, POLLIN, 0};
  // POLLOUT is asked for only while libssh has output queued, because a writable socket would
  // otherwise end every poll at once.
  if ((ssh_get_poll_flags(session) & SSH_WRITE_PENDING) != 0) watched.events |= POLLOUT;
  ::poll(&watched, 1, timeout_ms);
}

// Falls back to a fixed text when libssh has no message, so error results never carry an empty
// string.
std::string library_error(ssh_session session) {
  const char* text = ssh_get_error(session);
  return text != nullptr && *text != '\0' ? text : "unknown SSH error";
}

// The private key is never decrypted: an encrypted key asks for a passphrase through this
// callback, which refuses and remembers that it was asked.
int refuse_passphrase(const char*, char*, size_t, int, int, void* userdata) {
  *static_cast<bool*>(userdata) = true;
  // A negative result tells libssh that no passphrase is available, so the import fails instead of
  // decrypting.
  return -1;
}

// Collects one exec channel's messages into ExecCaptureState. After the first error or Stop step,
// every later message is ignored, and `failure` keeps the error, if any.
struct ExecChannel {
  std::string_view command;
  ExecCaptureState state;
  bool stopped{false};
  std::optional<ForwardError> failure;

  void take(const ChannelMessage& message) {
    if (stopped) return;
    auto step = handle_exec_capture_message(command, state, message);
    if (!step) {
      failure = std::move(step).error();
      stopped = true;
    } else if (*step == CaptureStep::Stop) {
      stopped = true;
    }
  }
};

// Standard output and standard error both arrive here, told apart by is_stderr. Returning len
// reports the whole buffer as taken.
int on_data(ssh_session, ssh_channel, void* data, uint32_t len, int is_stderr, void* userdata) {
  ChannelMessage message;
  message.kind = is_stderr != 0 ? ChannelMessage::Kind::ExtendedData : ChannelMessage::Kind::Data;
  message.bytes.assign(static_cast<const char*>(data), len);
  static_cast<ExecChannel*>(userdata)->take(message);
  return static_cast<int>(len);
}

void on_exit_status(ssh_session, ssh_channel, int status, void* userdata) {
  ChannelMessage message;
  message.kind = ChannelMessage::Kind::ExitStatus;
  message.exit_status = static_cast<std::uint32_t>(status);
  static_cast<ExecChannel*>(userdata)->take(message);
}

void on_exit_signal(ssh_session, ssh_channel, const char* signal, int core, const char* errmsg, const char*,
                    void* userdata) {
  ChannelMessage message;
  message.kind = ChannelMessage::Kind::ExitSignal;
  // Null strings from libssh become empty ones, so the message never holds a null pointer.
  message.signal_name = signal != nullptr ? signal : "";
  message.core_dumped = core != 0;
  message.error_message = errmsg != nullptr ? errmsg : "";
  static_cast<ExecChannel*>(userdata)->take(message);
}

void on_close(ssh_session, ssh_channel, void* userdata) {
  static_cast<ExecChannel*>(userdata)->take(ChannelMessage{ChannelMessage::Kind::Close});
}

// An open channel is closed before it is freed, on every path that drops a handle.
struct ChannelFree {
  void operator()(ssh_channel channel) const {
    if (ssh_channel_is_open(channel) != 0) ssh_channel_close(channel);
    ssh_channel_free(channel);
  }
};
using ChannelHandle = std::unique_ptr<ssh_channel_struct, ChannelFree>;

}  // namespace

// A key-based exchange error is the library text alone, while a password one gets a prefix. The
// final return only covers a kind outside the enumeration.
std::string describe(const AuthFailure& failure) {
  std::string_view method = failure.password ? "password" : "publickey";
  switch (failure.kind) {
    case AuthFailure::Kind::Rejected:
      return fmt::format("Authentication (with {}) failed", method);
    case AuthFailure::Kind::Exchange:
      if (failure.password) return fmt::format("Authentication (with password) failed: {}", failure.detail);
      return failure.detail;
    case AuthFailure::Kind::DecodeKey:
      return "Failed to decode secret key: " + failure.detail;
    case AuthFailure::Kind::TimedOut:
      return "SSH authentication timeout";
  }
  return "Authentication failed";
}

std::expected<std::unique_ptr<Session>, ForwardError> Session::connect(const remote::RemoteClient& client,
                                                                      const host_key::HostKeyPolicy& policy,
                                                                      SessionLimits limits) {
  init_library();
  auto deadline = Deadline::in(limits.connect);
  ssh_session raw = ssh_new();
  if (raw == nullptr) return std::unexpected(ForwardError::ssh("cannot allocate an SSH session"));
  // The raw session is owned from here, so every early return below frees it through the
  // destructor.
  std::unique_ptr<Session> session(new Session(raw, limits));

  // The user's own ssh configuration is not read: a daemon's connections must not change with
  // files it does not own (a ProxyCommand there would run under our name).
  int process_config = 0;
  int nodelay = 1;
  unsigned int port = client.port;
  if (ssh_options_set(raw, SSH_OPTIONS_PROCESS_CONFIG, &process_config) != SSH_OK ||
      ssh_options_set(raw, SSH_OPTIONS_HOST, client.address.c_str()) != SSH_OK ||
      ssh_options_set(raw, SSH_OPTIONS_PORT, &port) != SSH_OK ||
      ssh_options_set(raw, SSH_OPTIONS_USER, client.username.c_str()) != SSH_OK ||
      ssh_options_set(raw, SSH_OPTIONS_NODELAY, &nodelay) != SSH_OK) {
    return std::unexpected(ForwardError::ssh(library_error(raw)));
  }
  // In non-blocking mode each libssh call returns SSH_AGAIN instead of waiting, which lets the
  // loops below enforce the deadline.
  ssh_set_blocking(raw, 0);

  for (;;) {
    int rc = ssh_connect(raw);
    if (rc == SSH_OK) break;
    // Any result other than success or SSH_AGAIN is final. SSH_AGAIN waits one slice on the socket
    // and retries until the deadline, or shutdown, gives ConnectionTimeout.
    if (rc != SSH_AGAIN) return std::unexpected(ForwardError::ssh(library_error(raw)));
    if (deadline.expired()) return std::unexpected(ForwardError::of(ForwardErrorKind::ConnectionTimeout));
    wait_for_socket(raw, deadline.slice_ms(kSliceMs));
  }

  // The key exchange is done and nothing else has been sent: the key is checked before any
  // credential could reach a server we do not trust.
  ssh_key server_key = nullptr;
  if (ssh_get_server_publickey(raw, &server_key) != SSH_OK || server_key == nullptr) {
    return std::unexpected(ForwardError::ssh(library_error(raw)));
  }
  auto presented = host_key::PresentedHostKey::from_public_key(server_key);
  ssh_key_free(server_key);
  if (auto verified = policy.verify(presented); !verified) {
    // The connection is closed before the policy's own error is returned, so no credential is ever
    // sent to a rejected host.
    session->disconnect();
    return std::unexpected(std::move(verified).error());
  }

  // Only a verified session is added to the event that pump polls.
  session->event_ = ssh_event_new();
  if (session->event_ == nullptr || ssh_event_add_session(session->event_, raw) != SSH_OK) {
    return std::unexpected(ForwardError::ssh("cannot watch the SSH session"));
  }
  return session;
}

Session::~Session() {
  // The order is: goodbye first, then detach and free the event, then free the session it
  // referenced.
  disconnect();
  if (event_ != nullptr) {
    ssh_event_remove_session(event_, session_);
    ssh_event_free(event_);
  }
  ssh_free(session_);
}

void Session::disconnect() {
  // A session that never connected, or has already dropped, gets no message, so repeated calls do
  // nothing.
  if (ssh_is_connected(session_) == 0) return;
  ssh_session_set_disconnect_message(session_, "");
  ssh_disconnect(session_);
}

bool Session::connected() const { return ssh_is_connected(session_) != 0; }

bool Session::pump(int timeout_ms) {
  // A polling error and a session that dropped while handling input both count as failure.
  if (ssh_event_dopoll(event_, timeout_ms) == SSH_ERROR) return false;
  return connected();
}

std::string Session::last_error() const { return library_error(session_); }

std::expected<void, AuthFailure> Session::authenticate(const remote::RemoteClient& client) {
  auto deadline = Deadline::in(limits_.authenticate);
  // A null pointer here means key authentication. The other alternative is then read with
  // std::get, which throws if the value is neither.
  const auto* password = std::get_if<remote::Authentication::Password>(&client.auth.value);

  ssh_key key = nullptr;
  if (!password) {
    const auto& secret = std::get<remote::Authentication::PublicKey>(client.auth.value).private_key;
    bool asked_passphrase = false;
    if (ssh_pki_import_privkey_base64(secret.c_str(), nullptr, refuse_passphrase, &asked_passphrase, &key) != SSH_OK) {
      std::string why = asked_passphrase ? "the key is protected by a passphrase, which is not supported"
                                         : "not a private key in a supported format";
      return std::unexpected(AuthFailure{AuthFailure::Kind::DecodeKey, false, std::move(why)});
    }
  }
  // With a password, key stays null and the guard frees nothing.
  std::unique_ptr<ssh_key_struct, void (*)(ssh_key)> key_guard(key, ssh_key_free);

  // libssh picks the RSA signature hash from the server's "server-sig-algs" on its own.
  for (;;) {
    // The same request is repeated; while libssh answers SSH_AUTH_AGAIN, the loop pumps the
    // session and tries again.
    int rc = password ? ssh_userauth_password(session_, nullptr, password->password.c_str())
                      : ssh_userauth_publickey(session_, nullptr, key);
    if (rc == SSH_AUTH_SUCCESS) return {};
    // A partial success counts as rejection: no further method is attempted.
    if (rc == SSH_AUTH_DENIED || rc == SSH_AUTH_PARTIAL) {
      return std::unexpected(AuthFailure{AuthFailure::Kind::Rejected, password != nullptr, {}});
    }
    if (rc == SSH_AUTH_ERROR) {
      return std::unexpected(AuthFailure{AuthFailure::Kind::Exchange, password != nullptr, last_error()});
    }
    // The deadline is checked only after a result came back, so an answer arriving at the last
    // moment still counts.
    if (deadline.expired()) return std::unexpected(AuthFailure{AuthFailure::Kind::TimedOut, password != nullptr, {}});
    if (!pump(deadline.slice_ms(kSliceMs))) {
      return std::unexpected(AuthFailure{AuthFailure::Kind::Exchange, password != nullptr, last_error()});
    }
  }
}

std::expected<std::string, ForwardError> Session::exec_capture(std::string_view command) {
  auto deadline = Deadline::in(limits_.command);
  // A copy is needed because libssh takes a null-terminated string, and a string_view need not be
  // one.
  std::string command_text(command);
  auto timed_out = [&] {
    return ForwardError::general(fmt::format("remote command `{}` did not finish within {} ms", command,
                                             limits_.command.count()));
  };

  ChannelHandle channel(ssh_channel_new(session_));
  if (!channel) {
    return std::unexpected(ForwardError::general(
        fmt::format("failed to open SSH session channel for `{}`", command), last_error()));
  }
  for (;;) {
    int rc = ssh_channel_open_session(channel.get());
    if (rc == SSH_OK) break;
    // SSH_AGAIN pumps for one slice and retries. Any other error, or a session that dies during
    // the pump, fails with the library text.
    if (rc != SSH_AGAIN || !pump(deadline.slice_ms(kSliceMs))) {
      return std::unexpected(ForwardError::general(
          fmt::format("failed to open SSH session channel for `{}`", command), last_error()));
    }
    if (deadline.expired()) return std::unexpected(timed_out());
  }

  ExecChannel exec{command};
  ssh_channel_callbacks_struct callbacks{};
  callbacks.userdata = &exec;
  callbacks.channel_data_function = on_data;
  callbacks.channel_exit_status_function = on_exit_status;
  callbacks.channel_exit_signal_function = on_exit_signal;
  callbacks.channel_close_function = on_close;
  ssh_callbacks_init(&callbacks);
  ssh_set_channel_callbacks(channel.get(), &callbacks);
  // Closing the channel may still handle packets: the callbacks must be gone before `exec`.
  struct Unhook {
    ssh_channel channel;
    ssh_channel_callbacks callbacks;
    // Runs before ChannelFree closes the channel, because unhook is declared after channel and
    // locals are destroyed in reverse order.
    ~Unhook() { ssh_remove_channel_callbacks(channel, callbacks); }
  } unhook{channel.get(), &callbacks};

  for (;;) {
    int rc = ssh_channel_request_exec(channel.get(), command_text.c_str());
    if (rc == SSH_OK) break;
    // A refused exec request goes to the capture state as a Failure message, and the error it
    // leaves in exec.failure is returned.
    if (rc == SSH_ERROR && ssh_get_error_code(session_) == SSH_REQUEST_DENIED) {
      exec.take(ChannelMessage{ChannelMessage::Kind::Failure});
      return std::unexpected(std::move(*exec.failure));
    }
    if (rc != SSH_AGAIN || !pump(deadline.slice_ms(kSliceMs))) {
      return std::unexpected(
          ForwardError::general(fmt::format("failed to exec remote command `{}`", command), last_error()));
    }
    if (deadline.expired()) return std::unexpected(timed_out());
  }

  // The messages arrive through the callbacks while the session is pumped; a session that
  // fails ends the message stream, and the state so far decides.
  while (!exec.stopped) {
    if (deadline.expired()) return std::unexpected(timed_out());
    // Waits in slices of up to 100 ms. A failed pump leaves the loop early, and the partial state
    // is judged below.
    if (!pump(deadline.slice_ms(100))) break;
  }
  if (exec.failure) return std::unexpected(std::move(*exec.failure));
  return complete_exec_capture(command, exec.state);
}

std::expected<void, ForwardError> Session::socket_exists(std::string_view path) {
  // Only whether the test command succeeded matters; its output is dropped.
  auto ran = exec_capture(socket_test_command(path));
  if (!ran) return std::unexpected(std::move(ran).error());
  return {};
}

std::expected<std::unique_ptr<Session>, ForwardError> connect_authenticated(const remote::RemoteClient& client,
                                                                           const host_key::HostKeyPolicy& policy,
                                                                           const SessionLimits& limits,
                                                                           std::string_view /*context*/) {
  auto session = Session::connect(client, policy, limits);
  if (!session) {
    // A connect timeout gets the fixed text. Host-key and other connect errors pass through
    // unchanged, and authentication failures become describe's text.
    if (session.error().kind == ForwardErrorKind::ConnectionTimeout) {
      return std::unexpected(ForwardError::general("SSH connection timeout"));
    }
    return std::unexpected(std::move(session).error());
  }
  auto authenticated = (*session)->authenticate(client);
  if (!authenticated) return std::unexpected(ForwardError::general(describe(authenticated.error())));
  return std::move(*session);
}

}  // namespace kestrelyn::forward::ssh
