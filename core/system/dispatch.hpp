#pragma once
// The system family at the procedure edge: engine information, disk usage, prune and host
// ping, plus the start of the engine events stream.
//
// On a host served by Apple's `container` tool disk usage and prune are refused (the tool
// cannot do them) and the events stream needs an engine API; engine information is made from
// the tool's version.

#include <expected>

#include <boost/asio/awaitable.hpp>

#include "core/async/cancellation.hpp"
#include "core/backend_host/execution_context.hpp"
#include "core/backend_host/requests/system.hpp"
#include "core/streaming/frame_stream.hpp"
#include "ipc-types/system/events_stream_params.hpp"

namespace kestrelyn::system {

// `host` is null for Ping only.
boost::asio::awaitable<backend_host::DispatchResult> dispatch_system(backend_host::HostContext host,
                                                                    backend_host::SystemDispatch request,
                                                                    async::CancellationToken token);

// Starts the events stream on the calling coroutine's executor; it ends when `token` is
// cancelled, closing the engine request.
boost::asio::awaitable<std::expected<streaming::FrameStream, backend_host::DispatchError>> open_events(
    backend_host::HostContext host, ipc::EventsStreamParams params, async::CancellationToken token);

}  // namespace kestrelyn::system
