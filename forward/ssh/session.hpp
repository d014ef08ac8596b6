#pragma once
// One SSH session on libssh. libssh blocks and a session is not thread-safe, so a Session is
// used by one thread at a time, never an io thread: the probe runs on a thread of its own and a
// forward on its own thread (see forward_client.hpp). Every wait is bounded by SessionLimits.

#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "forward/error.hpp"
#include "forward/host_key/host_key.hpp"
#include "forward/remote/remote_client.hpp"
#include "forward/ssh/limits.hpp"
#include "forward/ssh/remote_probe.hpp"

struct ssh_session_struct;
struct ssh_event_struct;

namespace kestrelyn::forward::ssh {

// Why authentication failed; the callers word it differently.
struct AuthFailure {
  enum class Kind {
    Rejected,    // the server said no
    Exchange,    // the library failed during the exchange (detail: its text)
    DecodeKey,   // the private key text cannot be used (detail: why)
    TimedOut,
  };
  Kind kind{Kind::Rejected};
  bool password{true};
  std::string detail;
};

// "Authentication (with password) failed", "Failed to decode secret key: ...", and the rest.
std::string describe(const AuthFailure& failure);

class Session final : public RemoteProbeTransport {
 public:
  // TCP connection, key exchange and the host-key check, within `limits.connect`. Failures:
  // ConnectionTimeout, HostKeyUntrusted or HostKeyMismatch (no credential has been sent), or
  // SSHError with the library's text.
  static std::expected<std::unique_ptr<Session>, error::ForwardError> connect(const remote::RemoteClient& client,
                                                                             const host_key::HostKeyPolicy& policy,
                                                                             SessionLimits limits);

  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;
  // Says goodbye to the server when still connected, then frees the session.
  ~Session() override;

  std::expected<void, AuthFailure> authenticate(const remote::RemoteClient& client);

  // Runs one command on its own exec channel within `limits.command`.
  std::expected<std::string, error::ForwardError> exec_capture(std::string_view command) override;
  std::expected<void, error::ForwardError> socket_exists(std::string_view path) override;

  // Sends the disconnect message (by application) and closes the connection.
  void disconnect();

  bool connected() const;
  const SessionLimits& limits() const { return limits_; }
  ssh_session_struct* native() const { return session_; }
  // Polls the session's socket for up to `timeout_ms` and handles what arrived; false once the
  // session has failed.
  bool pump(int timeout_ms);
  // The library's last error text.
  std::string last_error() const;

 private:
  Session(ssh_session_struct* session, SessionLimits limits) : session_(session), limits_(limits) {}

  ssh_session_struct* session_{nullptr};
  ssh_event_struct* event_{nullptr};
  SessionLimits limits_;
};

// Opens a session for short remote work: connects within the connect limit, checks the host
// key, authenticates. `context` only fills diagnostics. A failure is the ForwardError itself
// for host keys and other connection failures, otherwise a general error whose text is one of
// "SSH connection timeout", the authentication texts of describe(AuthFailure).
std::expected<std::unique_ptr<Session>, error::ForwardError> connect_authenticated(
    const remote::RemoteClient& client, const host_key::HostKeyPolicy& policy, const SessionLimits& limits,
    std::string_view context);

}  // namespace kestrelyn::forward::ssh
