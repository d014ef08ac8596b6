#pragma once
// The daemon-wide connection caches and registries that every request shares.

#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

#include "core/host_resolver/engine_cache.hpp"
#include "core/image/pull_tasks.hpp"
#include "core/host_resolver/resolve.hpp"
#include "core/scheduler/worker.hpp"
#include "core/trivy/scan.hpp"
#include "daemon/adapters/remote_forwards.hpp"

namespace kestrelyn::adapters {

class DaemonExecutionState final : public host_resolver::HostResolverState {
 public:
  explicit DaemonExecutionState(RemoteForwardOptions forwards, host_resolver::EngineCacheOptions options = {})
      : engines_(std::move(options)), forwards_(std::move(forwards), engines_) {}

  boost::asio::awaitable<std::expected<engine::EngineHandle, host_resolver::HostResolveError>> get_engine(
      state::DockerClient endpoint, async::CancellationToken token) override;

  // The endpoint of the SSH host's forward, reused while it serves, built when not.
  boost::asio::awaitable<std::expected<state::DockerClient, host_resolver::HostResolveError>> ensure_remote_forward(
      host_resolver::RemoteTarget target, async::CancellationToken token) override;

  void clear_client_cache(std::string_view key) { engines_.clear(key); }
  // The host was changed or deleted: its engine clients and its SSH forward go.
  void clear_host_clients(std::string_view host_id) {
    forwards_.drop_host(host_id);
    engines_.clear_host(host_id);
  }
  void clear_wsl_clients() { engines_.clear_wsl(); }
  const host_resolver::EngineClientCache& engines() const { return engines_; }
  const RemoteForwards& forwards() const { return forwards_; }

  // Every running pull of the daemon, by the task id its caller chose.
  const std::shared_ptr<image::progress::PullTaskRegistry>& pull_tasks() const { return pull_tasks_; }

  // The one trivy scan slot of the daemon.
  const std::shared_ptr<trivy::scan::ScanRegistry>& trivy_scans() const { return trivy_scans_; }

  // Filled once, when the scheduler worker has started; a later attachment is dropped.
  void attach_scheduler_runnow_tx(scheduler::RunNowSender sender);
  void attach_scheduler_runnable_kinds(scheduler::TaskKinds kinds);
  // None, and the empty set, until then.
  std::optional<scheduler::RunNowSender> scheduler_runnow_tx() const;
  scheduler::TaskKinds scheduler_runnable_kinds() const;

 private:
  host_resolver::EngineClientCache engines_;
  RemoteForwards forwards_;
  std::shared_ptr<image::progress::PullTaskRegistry> pull_tasks_ =
      std::make_shared<image::progress::PullTaskRegistry>();
  std::shared_ptr<trivy::scan::ScanRegistry> trivy_scans_ = std::make_shared<trivy::scan::ScanRegistry>();
  mutable std::mutex scheduler_mutex_;
  std::optional<scheduler::RunNowSender> scheduler_runnow_tx_;
  std::optional<scheduler::TaskKinds> scheduler_runnable_kinds_;
};

}  // namespace kestrelyn::adapters
