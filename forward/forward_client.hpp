#pragma once
// The local end of an SSH forward: a Unix socket, owner-only, inside an owner-only directory,
// whose connections are carried over one SSH session to the remote engine's socket, each on its
// own stream-local channel. A TCP port on 127.0.0.1 would let any local user drive the remote
// engine; the socket's directory keeps everyone but us out.
//
// The forward runs on a thread of its own (libssh blocks); the caller learns how it goes from a
// status receiver it awaits on its own executor, and can read the current state at any time
// without waiting. Construct, forward() once, read the receiver until Forwarding or a failure,
// then close() or drop the client to stop.

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "forward/error.hpp"
#include "forward/host_key/host_key.hpp"
#include "forward/remote/remote_client.hpp"
#include "forward/ssh/limits.hpp"
#include "forward/status.hpp"

namespace kestrelyn::forward {

namespace detail {
struct ForwardShared;
struct ReceiverState;
}  // namespace detail

using StatusItem = std::expected<status::ForwardStatus, error::ForwardError>;

struct ForwardOptions {
  // Where the local socket is made; created owner-only when missing.
  std::filesystem::path socket_dir;
  ssh::SessionLimits limits;
};

class StatusReceiver {
 public:
  StatusReceiver(StatusReceiver&&) noexcept;
  StatusReceiver& operator=(StatusReceiver&&) noexcept;
  StatusReceiver(const StatusReceiver&) = delete;
  StatusReceiver& operator=(const StatusReceiver&) = delete;
  ~StatusReceiver();

  // The next state or failure, in order; nothing once the forward has ended and every item was
  // read (or when the wait is cancelled).
  boost::asio::awaitable<std::optional<StatusItem>> next();

 private:
  friend class ForwardClient;
  explicit StatusReceiver(std::shared_ptr<detail::ReceiverState> state) : state_(std::move(state)) {}
  std::shared_ptr<detail::ReceiverState> state_;
};

class ForwardClient {
 public:
  // Picks the local socket's path and creates its directory; starts nothing.
  static std::expected<ForwardClient, error::ForwardError> new_with_host_key_policy(
      remote::RemoteClient client, host_key::HostKeyPolicy policy, ForwardOptions options);

  ForwardClient(ForwardClient&&) noexcept;
  ForwardClient& operator=(ForwardClient&&) noexcept;
  ForwardClient(const ForwardClient&) = delete;
  ForwardClient& operator=(const ForwardClient&) = delete;
  // Dropping a started client closes its forward, as close() does.
  ~ForwardClient();

  const std::filesystem::path& socket_path() const { return socket_path_; }
  // "unix://" and the socket path: the engine address of the forward.
  std::string addr() const;
  const remote::RemoteClient& remote_client() const { return client_; }

  // Never waits and never fails: the last state the forward reached.
  status::ForwardStatus status() const;
  // False before forward() and once the forward's thread has ended, whatever the last state.
  bool running() const;

  // Starts the forward; its statuses are awaited on `executor`. A second call closes the first
  // forward and starts another.
  StatusReceiver forward(boost::asio::any_io_executor executor);

  // Asks the forward to stop; it cuts open connections, says goodbye to the server, removes its
  // socket and reports Closed. Fails with "Forward is not running" before forward().
  std::expected<void, error::ForwardError> close();

 private:
  ForwardClient(remote::RemoteClient client, host_key::HostKeyPolicy policy, ForwardOptions options,
                std::filesystem::path socket_path);
  void stop();

  remote::RemoteClient client_;
  host_key::HostKeyPolicy policy_;
  ForwardOptions options_;
  std::filesystem::path socket_path_;
  std::shared_ptr<detail::ForwardShared> shared_;
};

}  // namespace kestrelyn::forward
