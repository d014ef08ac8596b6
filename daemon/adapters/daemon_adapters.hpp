#pragma once
// The daemon's adapter object: the one value that ties the generic dispatcher, resolvers and
// workers to the daemon's own state. It is shared (one per daemon); every request sees the same
// execution state and database handle.

#include <expected>
#include <filesystem>
#include <memory>
#include <string>

#include <SQLiteCpp/Database.h>

#include "core/backend_host/execution_context.hpp"
#include "core/db/db_handle.hpp"
#include "core/host_resolver/resolve.hpp"
#include "core/runtime/runtime.hpp"
#include "core/trivy/binary.hpp"
#include "core/tunnel/manager.hpp"
#include "core/wsl/runtime.hpp"
#include "daemon/adapters/execution_state.hpp"
#include "daemon/adapters/host_targets.hpp"

namespace kestrelyn::adapters {

class DaemonAdapters final : public backend_host::BackendExecutionContext,
                             public std::enable_shared_from_this<DaemonAdapters> {
 public:
  static std::shared_ptr<DaemonAdapters> create(std::filesystem::path app_data_dir, db::DaemonDbHandle db,
                                                std::shared_ptr<DaemonExecutionState> state = nullptr);

  std::filesystem::path app_data_dir() const override { return app_data_dir_; }
  const db::DaemonDbHandle& db_handle() const { return db_; }
  HostTargets& host_targets() { return targets_; }
  const std::shared_ptr<DaemonExecutionState>& execution_state() const { return state_; }

  // Loads the host's target (the local host's on the calling thread, a saved host's as blocking
  // work) and resolves it through the shared caches. An unknown host is UnknownHost; a failing
  // database, settings file or engine is Other with its text.
  boost::asio::awaitable<std::expected<backend_host::HostContext, backend_host::DispatchError>> resolve_host(
      std::string host_id, async::CancellationToken token) override;

  // The saved-host procedures, each on the database thread in one transaction. Updating or
  // deleting a host drops its cached engine clients and its SSH forward.
  boost::asio::awaitable<backend_host::DispatchResult> dispatch_host(backend_host::HostDispatch request,
                                                                     async::CancellationToken token) override;

  // Image procedures (image_family.cpp) and registry search (hub_family.cpp).
  boost::asio::awaitable<backend_host::DispatchResult> dispatch_image(
      backend_host::HostContext host, backend_host::ImageDispatch request, async::CancellationToken token) override;
  boost::asio::awaitable<backend_host::DispatchResult> dispatch_hub(backend_host::HubDispatch request,
                                                                    async::CancellationToken token) override;

  // Trivy status and removal (trivy_family.cpp); the install, update and scan streams are in
  // streams.cpp. Each call gets a new configuration: the data directory and a release client
  // that reads KESTRELYN_RELEASE_API_URL anew.
  boost::asio::awaitable<backend_host::DispatchResult> dispatch_trivy(backend_host::TrivyDispatch request,
                                                                      async::CancellationToken token) override;
  trivy::TrivyBinaryConfig trivy_binary_config() const;

  // Volume, network, compose and system procedures ({volume,network,compose,system}_family.cpp).
  boost::asio::awaitable<backend_host::DispatchResult> dispatch_volume(
      backend_host::HostContext host, backend_host::VolumeDispatch request, async::CancellationToken token) override;
  boost::asio::awaitable<backend_host::DispatchResult> dispatch_k8s(backend_host::K8sDispatch request,
                                                                   async::CancellationToken token) override;
  boost::asio::awaitable<backend_host::DispatchResult> dispatch_network(
      backend_host::HostContext host, backend_host::NetworkDispatch request, async::CancellationToken token) override;
  boost::asio::awaitable<backend_host::DispatchResult> dispatch_compose(
      backend_host::HostContext host, backend_host::ComposeDispatch request, async::CancellationToken token) override;
  boost::asio::awaitable<backend_host::DispatchResult> dispatch_system(
      backend_host::HostContext host, backend_host::SystemDispatch request, async::CancellationToken token) override;

  // The scheduler procedures (scheduler_family.cpp), served by the scheduler module.
  boost::asio::awaitable<backend_host::DispatchResult> dispatch_scheduler(backend_host::SchedulerDispatch request,
                                                                          async::CancellationToken token) override;
  // The alert procedures (alerts_family.cpp), served by the alerts module.
  boost::asio::awaitable<backend_host::DispatchResult> dispatch_alerts(backend_host::AlertsDispatch request,
                                                                       async::CancellationToken token) override;
  // The started scheduler worker's run-now sender and runnable kinds; the first attachment stays.
  void attach_scheduler_runnow_tx(scheduler::RunNowSender sender) { state_->attach_scheduler_runnow_tx(std::move(sender)); }
  void attach_scheduler_runnable_kinds(scheduler::TaskKinds kinds) {
    state_->attach_scheduler_runnable_kinds(std::move(kinds));
  }

  // The notification procedures (notification_family.cpp), served by the notifier module.
  boost::asio::awaitable<backend_host::DispatchResult> dispatch_notification(
      backend_host::NotificationDispatch request, async::CancellationToken token) override;

  // For the sampler and the image-upgrade runner, which keep targets of their own.
  boost::asio::awaitable<std::expected<host_resolver::ResolvedHostContext, host_resolver::HostResolveError>>
  resolve_host_context_for_target(host_resolver::HostResolutionTarget target, async::CancellationToken token);

  // The container family (container_family.cpp).
  boost::asio::awaitable<backend_host::DispatchResult> dispatch_container(
      backend_host::HostContext host, backend_host::ContainerDispatch request,
      async::CancellationToken token) override;

  // Every streaming procedure, each family's producer started by its own module (streams.cpp).
  boost::asio::awaitable<std::expected<streaming::FrameStream, backend_host::DispatchError>> open_stream(
      backend_host::HostContext host, backend_host::StreamDispatch request,
      async::CancellationToken token) override;

  // The WSL engine procedures (wsl_family.cpp); stopping or removing the engine drops its cached
  // clients.
  boost::asio::awaitable<backend_host::DispatchResult> dispatch_wsl(backend_host::WslDispatch request,
                                                                    async::CancellationToken token) override;
  // The one WSL runtime of the daemon, built at start-up.
  const wsl::WslRuntime& wsl_runtime() const { return wsl_; }

  // The tunnel procedures (tunnel_family.cpp); creation and installation are streams.
  boost::asio::awaitable<backend_host::DispatchResult> dispatch_tunnel(backend_host::HostContext host,
                                                                       backend_host::TunnelDispatch request,
                                                                       async::CancellationToken token) override;
  // The one tunnel manager: cloudflared in <data dir>/bin, the list in tunnels.daemon.json.
  const tunnel::TunnelManager& tunnel_manager() const { return tunnels_; }
  // Finds a host's engine by its id, for the sweep of tunnels recovered at start.
  std::shared_ptr<tunnel::TunnelEngineLookup> tunnel_engine_lookup();

  // Asks the host's engine for its /version answer on every call: Docker or Podman, and its API
  // version.
  boost::asio::awaitable<std::expected<runtime::RuntimeContext, backend_host::DispatchError>> resolve_runtime_context(
      backend_host::HostContext host, async::CancellationToken token);

 private:
  DaemonAdapters(std::filesystem::path app_data_dir, db::DaemonDbHandle db, std::shared_ptr<DaemonExecutionState> state)
      : app_data_dir_(std::move(app_data_dir)),
        db_(std::move(db)),
        state_(std::move(state)),
        wsl_(wsl::WslRuntime::create(wsl::daemon_runtime_config(app_data_dir_))),
        tunnels_(app_data_dir_ / "bin", app_data_dir_ / "tunnels.daemon.json") {}

  std::filesystem::path app_data_dir_;
  db::DaemonDbHandle db_;
  std::shared_ptr<DaemonExecutionState> state_;
  wsl::WslRuntime wsl_;
  tunnel::TunnelManager tunnels_;
  HostTargets targets_{app_data_dir_};
};

// Read-write, created when missing, busy timeout 5 s, foreign keys on.
std::expected<SQLite::Database, std::string> open_db_at(const std::filesystem::path& path);

// Unknown hosts (Db, unless the database itself failed) are 404; everything else is a 500 with
// the error's display text.
backend_host::DispatchError map_host_resolve_error(const host_resolver::HostResolveError& error);

}  // namespace kestrelyn::adapters
