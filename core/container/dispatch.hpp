#pragma once
// The container family at the procedure edge: each request run against its resolved host and
// answered as one JSON value (engine records as the engine wrote them, keys sorted; null for
// the operations without a result), failures as dispatch errors.
//
// A host served by Apple's `container` tool answers through the tool, and refuses rename, pause,
// unpause and commit (the tool cannot do them) and the log snapshot and streams (they need an
// engine API).

#include <boost/asio/awaitable.hpp>

#include "core/async/cancellation.hpp"
#include "core/backend_host/execution_context.hpp"
#include "core/backend_host/requests/container.hpp"
#include "core/streaming/frame_stream.hpp"
#include "core/container/container.hpp"
#include "ipc-types/container/log_params.hpp"
#include "ipc-types/container/stats.hpp"

namespace kestrelyn::container {

boost::asio::awaitable<backend_host::DispatchResult> dispatch_container(
    backend_host::HostContext host, backend_host::ContainerDispatch request,
    async::CancellationToken token, LifecycleLimits limits = {});

// The follow-logs and stats streams, started on the calling coroutine's executor; the producer
// stops when `token` is cancelled. Only a host without an engine API or a `since` that does not
// parse fail here; engine failures arrive as the stream's error frame.
boost::asio::awaitable<std::expected<streaming::FrameStream, backend_host::DispatchError>>
open_follow_logs(backend_host::HostContext host, ipc::FollowLogsParams params,
                 async::CancellationToken token);
boost::asio::awaitable<std::expected<streaming::FrameStream, backend_host::DispatchError>>
open_follow_stats(backend_host::HostContext host, ipc::StatsStreamParams params,
                  async::CancellationToken token);

}  // namespace kestrelyn::container
