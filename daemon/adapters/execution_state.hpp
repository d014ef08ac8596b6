#pragma once
// The daemon-wide connection caches and registries that every request shares.

#include <memory>
#include <string_view>

#include "core/host_resolver/engine_cache.hpp"
#include "core/image/pull_tasks.hpp"
#include "core/host_resolver/resolve.hpp"

namespace kestrelyn::adapters {

class DaemonExecutionState final : public host_resolver::HostResolverState {
 public:
  DaemonExecutionState() = default;
  explicit DaemonExecutionState(host_resolver::EngineCacheOptions options) : engines_(std::move(options)) {}

  boost::asio::awaitable<std::expected<engine::EngineHandle, host_resolver::HostResolveError>> get_engine(
      state::DockerClient endpoint, async::CancellationToken token) override;

  // FIXME: SSH hosts resolve up to here; the forward to their engine is not built yet, so they
  // fail with an honest error instead.
  boost::asio::awaitable<std::expected<state::DockerClient, host_resolver::HostResolveError>> ensure_remote_forward(
      host_resolver::RemoteTarget target, async::CancellationToken token) override;

  void clear_client_cache(std::string_view key) { engines_.clear(key); }
  void clear_host_clients(std::string_view host_id) { engines_.clear_host(host_id); }
  void clear_wsl_clients() { engines_.clear_wsl(); }
  const host_resolver::EngineClientCache& engines() const { return engines_; }

  // Every running pull of the daemon, by the task id its caller chose.
  const std::shared_ptr<image::progress::PullTaskRegistry>& pull_tasks() const { return pull_tasks_; }

 private:
  host_resolver::EngineClientCache engines_;
  std::shared_ptr<image::progress::PullTaskRegistry> pull_tasks_ =
      std::make_shared<image::progress::PullTaskRegistry>();
};

}  // namespace kestrelyn::adapters
