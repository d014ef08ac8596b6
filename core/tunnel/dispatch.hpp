#pragma once
// The tunnel procedures and streams as the dispatcher and the stream routes call them.

#include <expected>

#include <boost/asio/awaitable.hpp>

#include "core/async/cancellation.hpp"
#include "core/backend_host/dispatch_error.hpp"
#include "core/backend_host/execution_context.hpp"
#include "core/streaming/frame_stream.hpp"
#include "core/tunnel/manager.hpp"
#include "ipc-types/container/tunnel_params.hpp"

namespace kestrelyn::backend_host {
struct TunnelDispatch;
}

namespace kestrelyn::tunnel {

using OpenedStream = std::expected<streaming::FrameStream, backend_host::DispatchError>;

// `host` is null only for tunnel_status and tunnel_list with allHosts; the dispatcher resolves
// LOCALHOST for the others when the request names no host.
boost::asio::awaitable<backend_host::DispatchResult> dispatch_tunnel(TunnelManager manager, backend_host::HostContext host,
                                                                     backend_host::TunnelDispatch request,
                                                                     async::CancellationToken token);

boost::asio::awaitable<OpenedStream> open_install_stream(TunnelManager manager, async::CancellationToken token);

// Refused before anything runs when the host has no Docker Engine API.
boost::asio::awaitable<OpenedStream> open_create_stream(TunnelManager manager, backend_host::HostContext host,
                                                        ipc::TunnelCreateParams params, async::CancellationToken token);

}  // namespace kestrelyn::tunnel
