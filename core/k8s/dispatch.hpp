#pragma once
// The Kubernetes family at the procedure edge: each request builds a fresh client for its
// cluster (the cluster list excepted), runs one view and answers its record as one JSON value.
// Nothing is kept between calls.

#include <boost/asio/awaitable.hpp>

#include "core/async/cancellation.hpp"
#include "core/backend_host/execution_context.hpp"
#include "core/backend_host/requests/k8s.hpp"

namespace kestrelyn::k8s {

boost::asio::awaitable<backend_host::DispatchResult> dispatch_k8s(backend_host::K8sDispatch request,
                                                                 async::CancellationToken token);

}  // namespace kestrelyn::k8s
