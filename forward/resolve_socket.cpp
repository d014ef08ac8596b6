/*
 * Finds the remote engine socket from a coroutine without blocking its executor. The blocking
 * work, connecting, authenticating and probing, runs as one function on a session thread, and the
 * coroutine awaits its result.
 */
#include "forward/resolve_socket.hpp"

#include "forward/session_threads.hpp"
#include "forward/ssh/session.hpp"

namespace kestrelyn::forward {

namespace {

using Outcome = std::expected<std::string, error::ForwardError>;

Outcome resolve_blocking(const remote::RemoteClient& client, const host_key::HostKeyPolicy& policy,
                         const ssh::SessionLimits& limits) {
  auto session = ssh::connect_authenticated(client, policy, limits, "resolving remote socket");
  // A connect or authentication failure is passed on unchanged.
  if (!session) return std::unexpected(std::move(session).error());
  return ssh::probe_remote_socket_path_with_transport(**session, client);
}

}  // namespace

boost::asio::awaitable<Outcome> resolve_remote_socket_path_with_policy(remote::RemoteClient client,
                                                                       host_key::HostKeyPolicy policy,
                                                                       ssh::SessionLimits limits) {
  // Everything is moved into the closure, because the thread may outlive this coroutine's locals.
  std::function<Outcome()> work = [client = std::move(client), policy = std::move(policy), limits] {
    return resolve_blocking(client, policy, limits);
  };
  auto outcome = co_await detail::run_on_session_thread(std::move(work));
  // An empty result means the wait ended before the thread delivered; any later result is
  // discarded.
  if (!outcome) co_return std::unexpected(error::ForwardError::general("resolving the remote socket was abandoned"));
  co_return std::move(*outcome);
}

}  // namespace kestrelyn::forward
