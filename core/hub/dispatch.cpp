/*
 * Routes one hub request to its procedure: it builds a fresh client from the environment, awaits
 * the matching api call with the caller's cancellation token, and wraps the result with
 * backend_host::answer.
 */
#include "core/hub/dispatch.hpp"

#include <utility>

#include "core/backend_host/answer.hpp"
#include "core/hub/api.hpp"
#include "core/hub/client.hpp"

namespace kestrelyn::hub {

namespace asio = boost::asio;
using backend_host::DispatchResult;
using backend_host::HubDispatch;

asio::awaitable<DispatchResult> dispatch_hub(HubDispatch request, async::CancellationToken token) {
  auto client = hub::client::HubClient::from_environment();
  if (auto* search = std::get_if<HubDispatch::Search>(&request.value)) {
    auto found = co_await api::hub_search(std::move(client), std::move(search->params), token);
    co_return backend_host::answer(std::move(found));
  }
  if (auto* detail = std::get_if<HubDispatch::ImageDetail>(&request.value)) {
    auto described = co_await api::hub_image_detail(std::move(client), std::move(detail->params), token);
    co_return backend_host::answer(std::move(described));
  }
  // Search and ImageDetail are handled above, so whatever is left is taken to be Tags.
  auto& tags = std::get<HubDispatch::Tags>(request.value);
  auto listed = co_await api::hub_image_tags(std::move(client), std::move(tags.params), token);
  co_return backend_host::answer(std::move(listed));
}

}  // namespace kestrelyn::hub
