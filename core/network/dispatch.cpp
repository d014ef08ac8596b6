/*
 * Routes one network request to the engine serving its host and answers it as a dispatch result.
 * dispatch_network inspects the host's engine handle: a Docker-API engine goes through run, which
 * calls the matching procedure from network.hpp with the cancellation token; an Apple container
 * tool goes through run_on_apple, which takes no token and covers only list, inspect, create and
 * remove. Connect and disconnect on the Apple tool are refused before any call. Every success or
 * failure is converted by backend_host::answer.
 */
#include "core/network/dispatch.hpp"

#include "core/apple_container/network.hpp"
#include "core/backend_host/answer.hpp"
#include "core/host_resolver/resolve.hpp"
#include "core/network/network.hpp"

namespace kestrelyn::network {

namespace asio = boost::asio;
using backend_host::DispatchResult;
using backend_host::NetworkDispatch;
using error::CoreError;

namespace {

using backend_host::answer;

// Each alternative is tried in turn; anything that is not List, Inspect, Create, Remove or Connect
// is taken as Disconnect by std::get, which throws std::bad_variant_access for any other
// alternative, so a new request kind needs its own branch above.
asio::awaitable<DispatchResult> run(Engine engine, NetworkDispatch request, async::CancellationToken token) {
  if (auto* listing = std::get_if<NetworkDispatch::List>(&request.value)) {
    auto listed = co_await list(std::move(engine), std::move(listing->params), std::move(token));
    co_return answer(std::move(listed));
  }
  if (auto* inspection = std::get_if<NetworkDispatch::Inspect>(&request.value)) {
    auto inspected = co_await inspect(std::move(engine), std::move(inspection->params), std::move(token));
    co_return answer(std::move(inspected));
  }
  if (auto* creation = std::get_if<NetworkDispatch::Create>(&request.value)) {
    auto created = co_await create(std::move(engine), std::move(creation->params), std::move(token));
    co_return answer(std::move(created));
  }
  if (auto* removal = std::get_if<NetworkDispatch::Remove>(&request.value)) {
    auto removed = co_await remove(std::move(engine), std::move(removal->params), std::move(token));
    co_return answer(std::move(removed));
  }
  if (auto* connection = std::get_if<NetworkDispatch::Connect>(&request.value)) {
    auto connected = co_await connect(std::move(engine), std::move(connection->params), std::move(token));
    co_return answer(std::move(connected));
  }
  auto& disconnection = std::get<NetworkDispatch::Disconnect>(request.value);
  auto disconnected = co_await disconnect(std::move(engine), std::move(disconnection.params), std::move(token));
  co_return answer(std::move(disconnected));
}

// Filters and the create options the tool has no counterpart for are ignored, not refused.
asio::awaitable<DispatchResult> run_on_apple(apple_container::cli::AppleContainerCli tool, NetworkDispatch request) {
  namespace apple = apple_container::network;
  // Only the alternative is checked; the list params, filters included, are not passed to the
  // tool.
  if (std::holds_alternative<NetworkDispatch::List>(request.value)) {
    auto listed = co_await apple::list(std::move(tool));
    co_return answer(std::move(listed));
  }
  if (auto* inspection = std::get_if<NetworkDispatch::Inspect>(&request.value)) {
    // Inspect and remove give the tool just the id from their params.
    auto inspected = co_await apple::inspect(std::move(tool), std::move(inspection->params.id));
    co_return answer(std::move(inspected));
  }
  if (auto* creation = std::get_if<NetworkDispatch::Create>(&request.value)) {
    // The whole create params go to the tool; options it cannot express are dropped there rather
    // than refused.
    auto created = co_await apple::create(std::move(tool), std::move(creation->params));
    co_return answer(std::move(created));
  }
  // Connect and Disconnect never reach here because dispatch_network refuses them first, so the
  // remaining alternative is Remove.
  auto& removal = std::get<NetworkDispatch::Remove>(request.value);
  auto removed = co_await apple::remove(std::move(tool), std::move(removal.params.id));
  co_return answer(std::move(removed));
}

}  // namespace

asio::awaitable<DispatchResult> dispatch_network(backend_host::HostContext host, NetworkDispatch request,
                                                 async::CancellationToken token) {
  // Any handle that is not Docker is treated as the Apple container tool below; std::get throws if
  // it is neither.
  auto* engine = std::get_if<engine::EngineHandle::Docker>(&host->engine.value);
  if (!engine) {
    // Refused up front as dispatch errors built from CoreError::other, so the tool is never
    // invoked for these two.
    if (std::holds_alternative<NetworkDispatch::Connect>(request.value)) {
      co_return std::unexpected(backend_host::from_core_error(
          CoreError::other("apple container does not support network::connect")));
    }
    if (std::holds_alternative<NetworkDispatch::Disconnect>(request.value)) {
      co_return std::unexpected(backend_host::from_core_error(
          CoreError::other("apple container does not support network::disconnect")));
    }
    // The tool handle is copied out of the shared host context so run_on_apple can take it by
    // value.
    auto tool = std::get<engine::EngineHandle::AppleContainer>(host->engine.value);
    // The cancellation token is not passed on this path.
    auto answered = co_await run_on_apple(std::move(tool), std::move(request));
    co_return answered;
  }
  // The Docker engine handle is passed by copy; run moves it into the chosen procedure.
  auto answered = co_await run(*engine, std::move(request), std::move(token));
  co_return answered;
}

}  // namespace kestrelyn::network
