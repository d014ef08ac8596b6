// Trivy status and removal in the adapters, served by the trivy module.

#include <utility>

#include "core/backend_host/requests/trivy.hpp"
#include "core/managed_binary/origin.hpp"
#include "core/trivy/dispatch.hpp"
#include "daemon/adapters/daemon_adapters.hpp"

namespace kestrelyn::adapters {

// Built afresh on each call, so the release endpoint is read from the environment every time a
// Trivy procedure runs.
trivy::TrivyBinaryConfig DaemonAdapters::trivy_binary_config() const {
  return {app_data_dir_, managed_binary::ReleaseHttpClient(managed_binary::release_endpoint_from_environment())};
}

boost::asio::awaitable<backend_host::DispatchResult> DaemonAdapters::dispatch_trivy(backend_host::TrivyDispatch request,
                                                                                    async::CancellationToken) {
  if (std::holds_alternative<backend_host::TrivyDispatch::Status>(request.value)) {
    return trivy::status_answer(trivy_binary_config());
  }
  // Every alternative other than Status is answered as a removal; the token is not consulted
  // either way.
  return trivy::remove_answer(trivy_binary_config());
}

}  // namespace kestrelyn::adapters
