// The tunnel procedures in the adapters, served by the tunnel module.

#include <utility>

#include "core/backend_host/requests/tunnel.hpp"
#include "core/host_resolver/resolve.hpp"
#include "core/tunnel/dispatch.hpp"
#include "daemon/adapters/daemon_adapters.hpp"

namespace kestrelyn::adapters {

namespace {

// Gives the tunnel module a host's Docker engine by resolving the host through the adapters. It
// holds the adapters only weakly, so a lookup kept by the tunnel side does not keep them alive.
class AdapterEngineLookup final : public tunnel::TunnelEngineLookup {
 public:
  explicit AdapterEngineLookup(std::weak_ptr<DaemonAdapters> adapters) : adapters_(std::move(adapters)) {}

  boost::asio::awaitable<std::expected<tunnel::Engine, error::CoreError>> engine_for_host(
      std::string host_id, async::CancellationToken token) override {
    // The pointer is locked on each call; once the adapters are gone, every lookup fails with "the
    // daemon is stopping".
    return lookup(adapters_.lock(), std::move(host_id), std::move(token));
  }

 private:
  static boost::asio::awaitable<std::expected<tunnel::Engine, error::CoreError>> lookup(
      std::shared_ptr<DaemonAdapters> adapters, std::string host_id, async::CancellationToken token) {
    if (!adapters) co_return std::unexpected(error::CoreError::other("the daemon is stopping"));
    auto resolved = co_await adapters->resolve_host(std::move(host_id), std::move(token));
    // A failed resolution is flattened into an Other error that carries its description; a failure
    // from docker() is passed on unchanged.
    if (!resolved) co_return std::unexpected(error::CoreError::other(backend_host::describe(resolved.error())));
    auto engine = (*resolved)->docker();
    if (!engine) co_return std::unexpected(std::move(engine).error());
    co_return std::move(*engine);
  }

  std::weak_ptr<DaemonAdapters> adapters_;
};

}  // namespace

boost::asio::awaitable<backend_host::DispatchResult> DaemonAdapters::dispatch_tunnel(backend_host::HostContext host,
                                                                                     backend_host::TunnelDispatch request,
                                                                                     async::CancellationToken token) {
  return tunnel::dispatch_tunnel(tunnels_, std::move(host), std::move(request), std::move(token));
}

// Makes a new lookup on each call. weak_from_this yields an empty pointer when the adapters are
// not shared-owned, and then each lookup reports the daemon stopping.
std::shared_ptr<tunnel::TunnelEngineLookup> DaemonAdapters::tunnel_engine_lookup() {
  return std::make_shared<AdapterEngineLookup>(weak_from_this());
}

}  // namespace kestrelyn::adapters
