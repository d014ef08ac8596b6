#pragma once
// The network family at the procedure edge: each request run against its resolved host and
// answered as one JSON value (engine Network objects, the create answer, or null), failures
// as dispatch errors. A host served by Apple's `container` tool answers through the tool
// and refuses connect and disconnect (the tool cannot do them).

#include <boost/asio/awaitable.hpp>

#include "core/async/cancellation.hpp"
#include "core/backend_host/execution_context.hpp"
#include "core/backend_host/requests/network.hpp"

namespace kestrelyn::network {

boost::asio::awaitable<backend_host::DispatchResult> dispatch_network(backend_host::HostContext host,
                                                                     backend_host::NetworkDispatch request,
                                                                     async::CancellationToken token);

}  // namespace kestrelyn::network
