#pragma once
// The compose family at the procedure edge. Listing and removal read the engine's labels; up,
// start, stop, restart, deployment and the pull stream run the docker tool's `compose`
// sub-command against the host's engine. A host served by Apple's `container` tool has no
// engine API for any of them: "this operation requires a Docker engine".

#include <expected>

#include <boost/asio/awaitable.hpp>

#include "core/async/cancellation.hpp"
#include "core/backend_host/execution_context.hpp"
#include "core/backend_host/requests/compose.hpp"
#include "core/streaming/frame_stream.hpp"
#include "ipc-types/compose/compose_service_params.hpp"

namespace kestrelyn::compose {

boost::asio::awaitable<backend_host::DispatchResult> dispatch_compose(backend_host::HostContext host,
                                                                     backend_host::ComposeDispatch request,
                                                                     async::CancellationToken token);

// Starts the pull stream on the calling coroutine's executor; it ends when `token` is
// cancelled, killing the tool.
boost::asio::awaitable<std::expected<streaming::FrameStream, backend_host::DispatchError>> open_compose_pull(
    backend_host::HostContext host, ipc::ComposePullParams params, async::CancellationToken token);

}  // namespace kestrelyn::compose
