#include "forward/resolve_socket.hpp"

#include <thread>

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "forward/ssh/session.hpp"

namespace kestrelyn::forward {

namespace {

using Outcome = std::expected<std::string, error::ForwardError>;

Outcome resolve_blocking(const remote::RemoteClient& client, const host_key::HostKeyPolicy& policy,
                         const ssh::SessionLimits& limits) {
  auto session = ssh::connect_authenticated(client, policy, limits, "resolving remote socket");
  if (!session) return std::unexpected(std::move(session).error());
  return ssh::probe_remote_socket_path_with_transport(**session, client);
}

}  // namespace

boost::asio::awaitable<Outcome> resolve_remote_socket_path_with_policy(remote::RemoteClient client,
                                                                       host_key::HostKeyPolicy policy,
                                                                       ssh::SessionLimits limits) {
  auto initiate = [](auto handler, remote::RemoteClient client, host_key::HostKeyPolicy policy,
                     ssh::SessionLimits limits) {
    // The io_context keeps running while the probe's thread works; the probe is bounded by its
    // limits, so a shutdown waits at most that long.
    auto home = boost::asio::prefer(boost::asio::get_associated_executor(handler),
                                    boost::asio::execution::outstanding_work.tracked);
    std::thread([handler = std::move(handler), home, client = std::move(client), policy = std::move(policy),
                 limits]() mutable {
      Outcome outcome = resolve_blocking(client, policy, limits);
      boost::asio::post(home, [handler = std::move(handler), outcome = std::move(outcome)]() mutable {
        std::move(handler)(std::move(outcome));
      });
    }).detach();
  };
  auto outcome = co_await boost::asio::async_initiate<const boost::asio::use_awaitable_t<>, void(Outcome)>(
      std::move(initiate), boost::asio::use_awaitable, std::move(client), std::move(policy), limits);
  co_return outcome;
}

}  // namespace kestrelyn::forward
