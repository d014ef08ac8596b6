// The start of every streaming procedure: each family's streams go to that family's file; the
// families not built yet answer the shared not-implemented error.

#include <utility>

#include "core/backend_host/requests/stream.hpp"
#include "daemon/adapters/daemon_adapters.hpp"
#include "daemon/adapters/image_family.hpp"

namespace kestrelyn::adapters {

namespace {

using backend_host::StreamDispatch;

// Tries the three image stream kinds in turn (pull, push, then build) and opens the first one that
// matches. Only the pull stream is given the execution state.
boost::asio::awaitable<StreamOpened> route_stream(std::shared_ptr<DaemonExecutionState> state,
                                                  backend_host::HostContext host,
                                                  StreamDispatch request, async::CancellationToken token) {
  if (auto* pull = std::get_if<StreamDispatch::PullImage>(&request.value)) {
    auto opened = co_await open_pull_stream(std::move(state), std::move(host), std::move(pull->params),
                                            std::move(token));
    co_return opened;
  }
  if (auto* push = std::get_if<StreamDispatch::PushImage>(&request.value)) {
    auto opened = co_await open_push_stream(std::move(host), std::move(push->params), std::move(token));
    co_return opened;
  }
  if (auto* build = std::get_if<StreamDispatch::BuildImage>(&request.value)) {
    auto opened = co_await open_build_stream(std::move(host), std::move(build->params), std::move(token));
    co_return opened;
  }
  // Any other stream kind, such as a backup or a log follow, ends here with the shared
  // not-implemented error.
  co_return std::unexpected(backend_host::not_implemented());
}

}  // namespace

boost::asio::awaitable<StreamOpened> DaemonAdapters::open_stream(backend_host::HostContext host,
                                                                 StreamDispatch request,
                                                                 async::CancellationToken token) {
  // The free coroutine gets its own reference to the execution state and the moved arguments, and
  // never touches this object, so it does not rely on the adapters outliving the call.
  return route_stream(state_, std::move(host), std::move(request), std::move(token));
}

}  // namespace kestrelyn::adapters
