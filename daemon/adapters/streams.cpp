/*
 * Opens a streaming procedure by testing the request's alternatives one after another and handing
 * the matching one's parameters to the module that produces that stream. The adapters supply the
 * shared pieces some producers need: the execution state's pull-task and scan collections, the
 * Trivy binary configuration, the tunnel manager and the WSL runtime. Kinds with no branch here
 * fall through to the base execution context's answer. The work runs in a free coroutine that
 * holds the adapters by shared pointer, so the object stays alive for as long as the stream is
 * being opened.
 */
#include "core/backend_host/requests/stream.hpp"
#include "core/backup/dispatch.hpp"
#include "core/compose/dispatch.hpp"
#include "core/container/dispatch.hpp"
#include "core/system/dispatch.hpp"
#include "core/streaming/frame_stream.hpp"
#include "daemon/adapters/daemon_adapters.hpp"
#include "core/image/dispatch.hpp"
#include "core/trivy/dispatch.hpp"
#include "core/tunnel/dispatch.hpp"
#include "core/wsl/dispatch.hpp"

namespace kestrelyn::adapters {

namespace {

using backend_host::StreamDispatch;
using StreamResult = std::expected<streaming::FrameStream, backend_host::DispatchError>;

// The first matching alternative wins. Each branch moves its parameters out of the request, which
// is not read again on that path.
boost::asio::awaitable<StreamResult> open_family_stream(std::shared_ptr<DaemonAdapters> adapters,
                                                        backend_host::HostContext host, StreamDispatch request,
                                                        async::CancellationToken token) {
  if (auto* backup = std::get_if<StreamDispatch::Backup>(&request.value)) {
    auto opened = co_await backup::open_backup_stream(std::move(host), std::move(backup->params), std::move(token));
    co_return opened;
  }
  if (auto* restore = std::get_if<StreamDispatch::Restore>(&request.value)) {
    auto opened = co_await backup::open_restore_stream(std::move(host), std::move(restore->params), std::move(token));
    co_return opened;
  }
  if (auto* logs = std::get_if<StreamDispatch::FollowLogs>(&request.value)) {
    auto opened = co_await container::open_follow_logs(std::move(host), std::move(logs->params), std::move(token));
    co_return opened;
  }
  if (auto* stats = std::get_if<StreamDispatch::FollowStats>(&request.value)) {
    auto opened = co_await container::open_follow_stats(std::move(host), std::move(stats->params), std::move(token));
    co_return opened;
  }
  if (auto* pull = std::get_if<StreamDispatch::PullImage>(&request.value)) {
    // Only the pull producer receives the execution state's pull-task collection alongside the
    // host.
    auto pull_tasks = adapters->execution_state()->pull_tasks();
    auto opened = co_await image::open_pull_stream(std::move(pull_tasks), std::move(host), std::move(pull->params),
                                                   std::move(token));
    co_return opened;
  }
  if (auto* push = std::get_if<StreamDispatch::PushImage>(&request.value)) {
    auto opened = co_await image::open_push_stream(std::move(host), std::move(push->params), std::move(token));
    co_return opened;
  }
  if (auto* build = std::get_if<StreamDispatch::BuildImage>(&request.value)) {
    auto opened = co_await image::open_build_stream(std::move(host), std::move(build->params), std::move(token));
    co_return opened;
  }
  if (auto* compose_pull = std::get_if<StreamDispatch::ComposePull>(&request.value)) {
    auto opened = co_await compose::open_compose_pull(std::move(host), std::move(compose_pull->params),
                                                      std::move(token));
    co_return opened;
  }
  if (auto* events = std::get_if<StreamDispatch::MonitorEvents>(&request.value)) {
    auto opened = co_await system::open_events(std::move(host), std::move(events->params), std::move(token));
    co_return opened;
  }
  // The Trivy branches take no host. They work on the binary configuration, which is rebuilt on
  // every call from the app data directory and the release endpoint in the environment.
  if (auto* install = std::get_if<StreamDispatch::TrivyInstall>(&request.value)) {
    auto opened = co_await trivy::open_install_stream(adapters->trivy_binary_config(), std::move(install->params),
                                                      std::move(token));
    co_return opened;
  }
  // This kind and the other parameterless kinds are tested with holds_alternative because there
  // are no parameters to move out.
  if (std::holds_alternative<StreamDispatch::TrivyUpdate>(request.value)) {
    auto opened = co_await trivy::open_update_stream(adapters->trivy_binary_config(), std::move(token));
    co_return opened;
  }
  if (auto* scan = std::get_if<StreamDispatch::TrivyScan>(&request.value)) {
    // A scan also gets the execution state's scan collection, besides the binary configuration and
    // its parameters.
    auto scans = adapters->execution_state()->trivy_scans();
    auto opened = co_await trivy::open_scan_stream(std::move(scans), adapters->trivy_binary_config(),
                                                   std::move(scan->params), std::move(token));
    co_return opened;
  }
  // Tunnel install needs only the tunnel manager; tunnel create below also takes the host.
  if (std::holds_alternative<StreamDispatch::TunnelInstall>(request.value)) {
    auto opened = co_await tunnel::open_install_stream(adapters->tunnel_manager(), std::move(token));
    co_return opened;
  }
  if (auto* create = std::get_if<StreamDispatch::TunnelCreate>(&request.value)) {
    auto opened = co_await tunnel::open_create_stream(adapters->tunnel_manager(), std::move(host),
                                                      std::move(create->params), std::move(token));
    co_return opened;
  }
  // WSL setup runs against the adapters' WSL runtime, with no host or parameters.
  if (std::holds_alternative<StreamDispatch::WslSetup>(request.value)) {
    auto opened = co_await wsl::open_setup_stream(adapters->wsl_runtime(), std::move(token));
    co_return opened;
  }
  // Families whose producers are not built yet answer the shared not-implemented error.
  auto missing = co_await adapters->BackendExecutionContext::open_stream(std::move(host), std::move(request),
                                                                        std::move(token));
  // missing is the base class's answer, reached by a qualified call that skips virtual dispatch;
  // called plainly, open_stream would land back in this override and never end.
  co_return missing;
}

}  // namespace

boost::asio::awaitable<StreamResult> DaemonAdapters::open_stream(backend_host::HostContext host,
                                                                 StreamDispatch request,
                                                                 async::CancellationToken token) {
  // shared_from_this needs the adapters to be owned by a shared pointer already; otherwise it
  // throws std::bad_weak_ptr before any stream is opened.
  return open_family_stream(shared_from_this(), std::move(host), std::move(request), std::move(token));
}

}  // namespace kestrelyn::adapters
