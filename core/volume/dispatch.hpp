#pragma once
// The volume family at the procedure edge: each request run against its resolved host and
// answered as one JSON value (engine Volume objects, the prune record, or null), failures as
// dispatch errors. A host served by Apple's `container` tool answers through the tool.

#include <boost/asio/awaitable.hpp>

#include "core/async/cancellation.hpp"
#include "core/backend_host/execution_context.hpp"
#include "core/backend_host/requests/volume.hpp"

namespace kestrelyn::volume {

boost::asio::awaitable<backend_host::DispatchResult> dispatch_volume(backend_host::HostContext host,
                                                                    backend_host::VolumeDispatch request,
                                                                    async::CancellationToken token);

}  // namespace kestrelyn::volume
