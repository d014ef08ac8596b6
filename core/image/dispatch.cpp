/*
 * Routes image procedures to the engine the host runs. The Docker path calls the catalogue
 * functions and the Apple container path calls the apple_container::image functions, and both wrap
 * the result with backend_host::answer. Each router tests the request variant's alternatives in a
 * fixed order and treats whatever is left as Import. The open_*_stream functions serve pull, push
 * and build only through a Docker engine. Each starts a progress producer on the calling
 * coroutine's executor and returns its consumer as a FrameStream.
 */
#include "core/image/dispatch.hpp"

#include <utility>

#include <boost/asio/this_coro.hpp>

#include "core/apple_container/image.hpp"
#include "core/backend_host/answer.hpp"
#include "core/host_resolver/resolve.hpp"
#include "core/image/image.hpp"
#include "core/image/progress.hpp"

namespace kestrelyn::image {

namespace {

namespace asio = boost::asio;
using backend_host::DispatchError;
using backend_host::DispatchResult;
using backend_host::ImageDispatch;
using error::CoreError;

// Apple's tool has no image history and no search; the rest has a counterpart in the tool.
asio::awaitable<DispatchResult> apple_image_answer(apple_container::cli::AppleContainerCli tool,
                                                   ImageDispatch request) {
  namespace apple = apple_container::image;
  // Unsupported procedures are refused first, as Other core errors converted to dispatch errors,
  // before the tool is called.
  if (std::holds_alternative<ImageDispatch::History>(request.value)) {
    co_return std::unexpected(backend_host::from_core_error(
        CoreError::other("apple container does not support image::history")));
  }
  if (std::holds_alternative<ImageDispatch::Search>(request.value)) {
    co_return std::unexpected(backend_host::from_core_error(
        CoreError::other("apple container does not support image::search")));
  }
  if (std::holds_alternative<ImageDispatch::List>(request.value)) {
    auto listed = co_await apple::list(std::move(tool));
    co_return backend_host::answer(std::move(listed));
  }
  // Each branch moves its params out of the request, which this coroutine owns.
  if (auto* inspect = std::get_if<ImageDispatch::Inspect>(&request.value)) {
    auto inspected = co_await apple::inspect(std::move(tool), std::move(inspect->params));
    co_return backend_host::answer(std::move(inspected));
  }
  if (auto* remove = std::get_if<ImageDispatch::Remove>(&request.value)) {
    auto removed = co_await apple::remove(std::move(tool), std::move(remove->params));
    co_return backend_host::answer(std::move(removed));
  }
  if (auto* tag = std::get_if<ImageDispatch::Tag>(&request.value)) {
    auto tagged = co_await apple::tag(std::move(tool), std::move(tag->params));
    co_return backend_host::answer(std::move(tagged));
  }
  if (auto* prune = std::get_if<ImageDispatch::Prune>(&request.value)) {
    auto pruned = co_await apple::prune(std::move(tool), std::move(prune->params));
    co_return backend_host::answer(std::move(pruned));
  }
  if (auto* exported = std::get_if<ImageDispatch::Export>(&request.value)) {
    auto written = co_await apple::export_image(std::move(tool), std::move(exported->params));
    co_return backend_host::answer(std::move(written));
  }
  // Every other alternative returned above, so this one is Import. std::get would throw
  // std::bad_variant_access for an alternative added without its own branch.
  auto& imported = std::get<ImageDispatch::Import>(request.value);
  auto loaded = co_await apple::import_image(std::move(tool), std::move(imported.params));
  co_return backend_host::answer(std::move(loaded));
}

asio::awaitable<DispatchResult> run_image_procedure(backend_host::HostContext host, ImageDispatch request,
                                                    async::CancellationToken token) {
  // A handle that is not Docker is read as AppleContainer with std::get, which throws if it holds
  // neither.
  const auto* docker = std::get_if<engine::EngineHandle::Docker>(&host->engine.value);
  if (docker == nullptr) {
    auto tool = std::get<engine::EngineHandle::AppleContainer>(host->engine.value);
    auto answered = co_await apple_image_answer(std::move(tool), std::move(request));
    co_return answered;
  }
  // Copied into each call below rather than moved, like the token. Only one branch runs, so each
  // copy is used once.
  Engine engine = *docker;

  if (std::holds_alternative<ImageDispatch::List>(request.value)) {
    auto listed = co_await list_images(engine, token);
    co_return backend_host::answer(std::move(listed));
  }
  if (auto* inspect = std::get_if<ImageDispatch::Inspect>(&request.value)) {
    auto inspected = co_await inspect_image(engine, std::move(inspect->params), token);
    co_return backend_host::answer(std::move(inspected));
  }
  if (auto* remove = std::get_if<ImageDispatch::Remove>(&request.value)) {
    auto removed = co_await remove_image(engine, std::move(remove->params), token);
    co_return backend_host::answer(std::move(removed));
  }
  if (auto* tag = std::get_if<ImageDispatch::Tag>(&request.value)) {
    auto tagged = co_await tag_image(engine, std::move(tag->params), token);
    co_return backend_host::answer(std::move(tagged));
  }
  if (auto* history = std::get_if<ImageDispatch::History>(&request.value)) {
    auto listed = co_await image_history(engine, std::move(history->params), token);
    co_return backend_host::answer(std::move(listed));
  }
  if (auto* search = std::get_if<ImageDispatch::Search>(&request.value)) {
    auto found = co_await search_images(engine, std::move(search->params), token);
    co_return backend_host::answer(std::move(found));
  }
  if (auto* prune = std::get_if<ImageDispatch::Prune>(&request.value)) {
    auto pruned = co_await prune_images(engine, std::move(prune->params), token);
    co_return backend_host::answer(std::move(pruned));
  }
  if (auto* exported = std::get_if<ImageDispatch::Export>(&request.value)) {
    auto written = co_await export_image(engine, std::move(exported->params), token);
    co_return backend_host::answer(std::move(written));
  }
  // As in the Apple path, Import is what remains once every other alternative has returned.
  auto& imported = std::get<ImageDispatch::Import>(request.value);
  auto loaded = co_await import_image(engine, std::move(imported.params), token);
  co_return backend_host::answer(std::move(loaded));
}

// Turns a failed host->docker() into a DispatchError, so each stream opener can return it before
// any producer starts.
std::expected<Engine, DispatchError> docker_of(const backend_host::HostContext& host) {
  auto engine = host->docker();
  if (!engine) return std::unexpected(backend_host::from_core_error(engine.error()));
  return std::move(*engine);
}

}  // namespace

asio::awaitable<DispatchResult> dispatch_image(backend_host::HostContext host, ImageDispatch request,
                                               async::CancellationToken token) {
  // This is not a coroutine. It returns the procedure's awaitable, the moved arguments live in
  // that coroutine's frame, and nothing runs until the caller awaits it.
  return run_image_procedure(std::move(host), std::move(request), std::move(token));
}

asio::awaitable<StreamOpened> open_pull_stream(std::shared_ptr<progress::PullTaskRegistry> pull_tasks,
                                               backend_host::HostContext host,
                                               ipc::PullImageParams params,
                                               async::CancellationToken token) {
  auto engine = docker_of(host);
  if (!engine) co_return std::unexpected(std::move(engine).error());
  // The producer runs on the same executor as the caller, taken from the running coroutine.
  auto executor = co_await asio::this_coro::executor;
  // Only pull receives the task registry; push and build start their producers without one.
  auto consumer = progress::pull(executor, std::move(*engine), std::move(params),
                                        std::move(pull_tasks), std::move(token));
  // The stream is returned at once, and progress frames arrive through it as the producer works.
  co_return streaming::FrameStream(std::move(consumer));
}

asio::awaitable<StreamOpened> open_push_stream(backend_host::HostContext host, ipc::PushImageParams params,
                                               async::CancellationToken token) {
  auto engine = docker_of(host);
  if (!engine) co_return std::unexpected(std::move(engine).error());
  auto executor = co_await asio::this_coro::executor;
  auto consumer = progress::push(executor, std::move(*engine), std::move(params), std::move(token));
  co_return streaming::FrameStream(std::move(consumer));
}

asio::awaitable<StreamOpened> open_build_stream(backend_host::HostContext host, ipc::BuildImageParams params,
                                                async::CancellationToken token) {
  auto engine = docker_of(host);
  if (!engine) co_return std::unexpected(std::move(engine).error());
  auto executor = co_await asio::this_coro::executor;
  auto consumer = progress::build(executor, std::move(*engine), std::move(params), std::move(token));
  co_return streaming::FrameStream(std::move(consumer));
}

}  // namespace kestrelyn::image
