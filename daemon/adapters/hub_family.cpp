// Registry search: a client made for each call, its records answered as they are, its
// failures as coded errors.

#include <utility>

#include "core/backend_host/requests/hub.hpp"
#include "core/hub/api.hpp"
#include "core/hub/client.hpp"
#include "daemon/adapters/daemon_adapters.hpp"
#include "ipc-types/codec/codec.hpp"

namespace kestrelyn::adapters {

namespace {

namespace asio = boost::asio;
using backend_host::DispatchResult;
using backend_host::HubDispatch;

template <class T>
DispatchResult answer(std::expected<T, hub::HubError> result) {
  if (!result) return std::unexpected(hub::to_dispatch_error(result.error()));
  return ipc::to_tree(*result);
}

asio::awaitable<DispatchResult> run_hub_procedure(HubDispatch request, async::CancellationToken token) {
  // The base address is read anew for every call.
  auto client = hub::client::HubClient::from_environment();
  if (auto* search = std::get_if<HubDispatch::Search>(&request.value)) {
    auto found = co_await hub::api::hub_search(std::move(client), std::move(search->params), token);
    co_return answer(std::move(found));
  }
  if (auto* detail = std::get_if<HubDispatch::ImageDetail>(&request.value)) {
    auto described =
        co_await hub::api::hub_image_detail(std::move(client), std::move(detail->params), token);
    co_return answer(std::move(described));
  }
  auto& tags = std::get<HubDispatch::Tags>(request.value);
  auto listed = co_await hub::api::hub_image_tags(std::move(client), std::move(tags.params), token);
  co_return answer(std::move(listed));
}

}  // namespace

asio::awaitable<DispatchResult> DaemonAdapters::dispatch_hub(HubDispatch request, async::CancellationToken token) {
  return run_hub_procedure(std::move(request), std::move(token));
}

}  // namespace kestrelyn::adapters
