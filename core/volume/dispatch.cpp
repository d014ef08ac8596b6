/*
 * Routes each volume request to the engine of its host. Docker hosts go through the volume
 * module's functions with the cancellation token; hosts served by Apple's container tool go
 * through the tool's volume functions, which take no token. Both paths hand their result to
 * answer, which turns it into the dispatch result.
 */
#include "core/volume/dispatch.hpp"

#include "core/apple_container/volume.hpp"
#include "core/backend_host/answer.hpp"
#include "core/host_resolver/resolve.hpp"
#include "core/volume/volume.hpp"
#include "ipc-types/codec/codec.hpp"

namespace kestrelyn::volume {

namespace asio = boost::asio;
using backend_host::DispatchResult;
using backend_host::VolumeDispatch;

namespace {

using backend_host::answer;

// Tests the alternatives in turn and moves each request's params into the matching call.
asio::awaitable<DispatchResult> run(Engine engine, VolumeDispatch request, async::CancellationToken token) {
  if (auto* listing = std::get_if<VolumeDispatch::List>(&request.value)) {
    auto listed = co_await list(std::move(engine), std::move(listing->params), std::move(token));
    co_return answer(std::move(listed));
  }
  if (auto* inspection = std::get_if<VolumeDispatch::Inspect>(&request.value)) {
    auto inspected = co_await inspect(std::move(engine), std::move(inspection->params), std::move(token));
    co_return answer(std::move(inspected));
  }
  if (auto* creation = std::get_if<VolumeDispatch::Create>(&request.value)) {
    auto created = co_await create(std::move(engine), std::move(creation->params), std::move(token));
    co_return answer(std::move(created));
  }
  if (auto* removal = std::get_if<VolumeDispatch::Remove>(&request.value)) {
    auto removed = co_await remove(std::move(engine), std::move(removal->params), std::move(token));
    co_return answer(std::move(removed));
  }
  // Reached only when none of the four checks above matched; std::get takes the rest to be Prune.
  auto& pruning = std::get<VolumeDispatch::Prune>(request.value);
  auto pruned = co_await prune(std::move(engine), std::move(pruning.params), std::move(token));
  co_return answer(std::move(pruned));
}

// The tool has no filters and no forced removal: those options are ignored, not refused.
asio::awaitable<DispatchResult> run_on_apple(apple_container::cli::AppleContainerCli tool, VolumeDispatch request) {
  namespace apple = apple_container::volume;
  // List parameters are not read at all.
  if (std::holds_alternative<VolumeDispatch::List>(request.value)) {
    auto listed = co_await apple::list(std::move(tool));
    co_return answer(std::move(listed));
  }
  if (auto* inspection = std::get_if<VolumeDispatch::Inspect>(&request.value)) {
    // Only the volume name is passed on from the inspect parameters.
    auto inspected = co_await apple::inspect(std::move(tool), std::move(inspection->params.name));
    co_return answer(std::move(inspected));
  }
  if (auto* creation = std::get_if<VolumeDispatch::Create>(&request.value)) {
    auto created = co_await apple::create(std::move(tool), std::move(creation->params));
    co_return answer(std::move(created));
  }
  if (auto* removal = std::get_if<VolumeDispatch::Remove>(&request.value)) {
    auto removed = co_await apple::remove(std::move(tool), std::move(removal->params));
    co_return answer(std::move(removed));
  }
  // Prune parameters are dropped, so the tool prunes without filters.
  auto pruned = co_await apple::prune(std::move(tool));
  co_return answer(std::move(pruned));
}

}  // namespace

asio::awaitable<DispatchResult> dispatch_volume(backend_host::HostContext host, VolumeDispatch request,
                                                async::CancellationToken token) {
  // Any host whose engine is not Docker is taken to be served by the Apple tool; std::get throws
  // bad_variant_access for any other kind.
  auto* engine = std::get_if<engine::EngineHandle::Docker>(&host->engine.value);
  if (!engine) {
    // The token is not passed on, so cancellation does not reach the tool's calls.
    auto tool = std::get<engine::EngineHandle::AppleContainer>(host->engine.value);
    auto answered = co_await run_on_apple(std::move(tool), std::move(request));
    co_return answered;
  }
  auto answered = co_await run(*engine, std::move(request), std::move(token));
  co_return answered;
}

}  // namespace kestrelyn::volume
