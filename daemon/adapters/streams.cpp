#include "core/backend_host/requests/stream.hpp"
#include "core/container/dispatch.hpp"
#include "core/streaming/frame_stream.hpp"
#include "daemon/adapters/daemon_adapters.hpp"

namespace kestrelyn::adapters {

namespace {

using backend_host::StreamDispatch;
using StreamResult = std::expected<streaming::FrameStream, backend_host::DispatchError>;

boost::asio::awaitable<StreamResult> open_family_stream(std::shared_ptr<DaemonAdapters> adapters,
                                                        backend_host::HostContext host, StreamDispatch request,
                                                        async::CancellationToken token) {
  if (auto* logs = std::get_if<StreamDispatch::FollowLogs>(&request.value)) {
    auto opened = co_await container::open_follow_logs(std::move(host), std::move(logs->params), std::move(token));
    co_return opened;
  }
  if (auto* stats = std::get_if<StreamDispatch::FollowStats>(&request.value)) {
    auto opened = co_await container::open_follow_stats(std::move(host), std::move(stats->params), std::move(token));
    co_return opened;
  }
  // Families whose producers are not built yet answer the shared not-implemented error.
  auto missing = co_await adapters->BackendExecutionContext::open_stream(std::move(host), std::move(request),
                                                                        std::move(token));
  co_return missing;
}

}  // namespace

boost::asio::awaitable<StreamResult> DaemonAdapters::open_stream(backend_host::HostContext host,
                                                                 StreamDispatch request,
                                                                 async::CancellationToken token) {
  return open_family_stream(shared_from_this(), std::move(host), std::move(request), std::move(token));
}

}  // namespace kestrelyn::adapters
