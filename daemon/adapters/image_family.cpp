// The image procedures of the adapters: the unary ones on the host's engine, and the starts of
// the pull, push and build streams.

#include "daemon/adapters/image_family.hpp"

#include <utility>

#include <boost/asio/this_coro.hpp>

#include "core/backend_host/requests/image.hpp"
#include "core/host_resolver/resolve.hpp"
#include "core/image/image.hpp"
#include "core/image/progress.hpp"
#include "daemon/adapters/daemon_adapters.hpp"
#include "ipc-types/codec/codec.hpp"

namespace kestrelyn::adapters {

namespace {

namespace asio = boost::asio;
using backend_host::DispatchError;
using backend_host::DispatchResult;
using backend_host::ImageDispatch;
using error::CoreError;

template <class T>
DispatchResult answer(std::expected<T, CoreError> result) {
  if (!result) return std::unexpected(backend_host::from_core_error(result.error()));
  return ipc::to_tree(*result);
}

DispatchResult answer_json(std::expected<ipc::Json, CoreError> result) {
  if (!result) return std::unexpected(backend_host::from_core_error(result.error()));
  return std::move(*result);
}

DispatchResult answer_null(std::expected<void, CoreError> result) {
  if (!result) return std::unexpected(backend_host::from_core_error(result.error()));
  return ipc::Json(nullptr);
}

// Apple's tool has no image history and no search; the rest of its image verbs come with the
// Apple backend.
DispatchResult apple_image_answer(const ImageDispatch& request) {
  if (std::holds_alternative<ImageDispatch::History>(request.value)) {
    return std::unexpected(backend_host::from_core_error(
        CoreError::other("apple container does not support image::history")));
  }
  if (std::holds_alternative<ImageDispatch::Search>(request.value)) {
    return std::unexpected(backend_host::from_core_error(
        CoreError::other("apple container does not support image::search")));
  }
  return std::unexpected(backend_host::not_implemented());
}

asio::awaitable<DispatchResult> run_image_procedure(backend_host::HostContext host, ImageDispatch request,
                                                    async::CancellationToken token) {
  const auto* docker = std::get_if<engine::EngineHandle::Docker>(&host->engine.value);
  if (docker == nullptr) co_return apple_image_answer(request);
  image::Engine engine = *docker;

  if (std::holds_alternative<ImageDispatch::List>(request.value)) {
    auto listed = co_await image::list_images(engine, token);
    co_return answer_json(std::move(listed));
  }
  if (auto* inspect = std::get_if<ImageDispatch::Inspect>(&request.value)) {
    auto inspected = co_await image::inspect_image(engine, std::move(inspect->params), token);
    co_return answer_json(std::move(inspected));
  }
  if (auto* remove = std::get_if<ImageDispatch::Remove>(&request.value)) {
    auto removed = co_await image::remove_image(engine, std::move(remove->params), token);
    co_return answer_null(std::move(removed));
  }
  if (auto* tag = std::get_if<ImageDispatch::Tag>(&request.value)) {
    auto tagged = co_await image::tag_image(engine, std::move(tag->params), token);
    co_return answer_null(std::move(tagged));
  }
  if (auto* history = std::get_if<ImageDispatch::History>(&request.value)) {
    auto listed = co_await image::image_history(engine, std::move(history->params), token);
    co_return answer_json(std::move(listed));
  }
  if (auto* search = std::get_if<ImageDispatch::Search>(&request.value)) {
    auto found = co_await image::search_images(engine, std::move(search->params), token);
    co_return answer_json(std::move(found));
  }
  if (auto* prune = std::get_if<ImageDispatch::Prune>(&request.value)) {
    auto pruned = co_await image::prune_images(engine, std::move(prune->params), token);
    co_return answer(std::move(pruned));
  }
  if (auto* exported = std::get_if<ImageDispatch::Export>(&request.value)) {
    auto written = co_await image::export_image(engine, std::move(exported->params), token);
    co_return answer(std::move(written));
  }
  auto& imported = std::get<ImageDispatch::Import>(request.value);
  auto loaded = co_await image::import_image(engine, std::move(imported.params), token);
  co_return answer_null(std::move(loaded));
}

std::expected<image::Engine, DispatchError> docker_of(const backend_host::HostContext& host) {
  auto engine = host->docker();
  if (!engine) return std::unexpected(backend_host::from_core_error(engine.error()));
  return std::move(*engine);
}

}  // namespace

asio::awaitable<DispatchResult> DaemonAdapters::dispatch_image(backend_host::HostContext host,
                                                               ImageDispatch request,
                                                               async::CancellationToken token) {
  return run_image_procedure(std::move(host), std::move(request), std::move(token));
}

asio::awaitable<StreamOpened> open_pull_stream(std::shared_ptr<DaemonExecutionState> state,
                                               backend_host::HostContext host,
                                               ipc::PullImageParams params,
                                               async::CancellationToken token) {
  auto engine = docker_of(host);
  if (!engine) co_return std::unexpected(std::move(engine).error());
  auto executor = co_await asio::this_coro::executor;
  auto consumer = image::progress::pull(executor, std::move(*engine), std::move(params),
                                        state->pull_tasks(), std::move(token));
  co_return streaming::FrameStream(std::move(consumer));
}

asio::awaitable<StreamOpened> open_push_stream(backend_host::HostContext host, ipc::PushImageParams params,
                                               async::CancellationToken token) {
  auto engine = docker_of(host);
  if (!engine) co_return std::unexpected(std::move(engine).error());
  auto executor = co_await asio::this_coro::executor;
  auto consumer = image::progress::push(executor, std::move(*engine), std::move(params), std::move(token));
  co_return streaming::FrameStream(std::move(consumer));
}

asio::awaitable<StreamOpened> open_build_stream(backend_host::HostContext host, ipc::BuildImageParams params,
                                                async::CancellationToken token) {
  auto engine = docker_of(host);
  if (!engine) co_return std::unexpected(std::move(engine).error());
  auto executor = co_await asio::this_coro::executor;
  auto consumer = image::progress::build(executor, std::move(*engine), std::move(params), std::move(token));
  co_return streaming::FrameStream(std::move(consumer));
}

}  // namespace kestrelyn::adapters
