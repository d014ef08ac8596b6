// The Kubernetes procedures of the adapters, served by the Kubernetes module.

#include <utility>

#include "core/k8s/dispatch.hpp"
#include "daemon/adapters/daemon_adapters.hpp"

namespace kestrelyn::adapters {

boost::asio::awaitable<backend_host::DispatchResult> DaemonAdapters::dispatch_k8s(backend_host::K8sDispatch request,
                                                                                 async::CancellationToken token) {
  return k8s::dispatch_k8s(std::move(request), std::move(token));
}

}  // namespace kestrelyn::adapters
