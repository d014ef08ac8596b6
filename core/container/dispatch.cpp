/*
 * Routes each container request to the code that serves it. Backup-target inspection and backup
 * preview go to the backup module before anything else. Every other request goes by the host's
 * engine handle: the Apple `container` tool path or the Docker engine path. Each path tests the
 * request variant one arm at a time with get_if, moves that arm's params into the matching
 * operation and wraps the outcome with `answer`. Both follow streams take the Docker engine from
 * `host->docker()`, start on the calling coroutine's executor and come back as a FrameStream.
 * Every CoreError becomes a DispatchError through `from_core_error`.
 */
#include "core/container/dispatch.hpp"

#include <boost/asio/this_coro.hpp>

#include "core/apple_container/container.hpp"
#include "core/backend_host/answer.hpp"
#include "core/backup/dispatch.hpp"
#include "core/container/logs.hpp"
#include "core/container/stats.hpp"
#include "core/host_resolver/resolve.hpp"
#include "core/streaming/frame_stream.hpp"
#include "ipc-types/codec/codec.hpp"

namespace kestrelyn::container {

namespace asio = boost::asio;
using backend_host::ContainerDispatch;
using backend_host::DispatchError;
using backend_host::DispatchResult;
using backend_host::HostContext;
using error::CoreError;

namespace {

using backend_host::answer;

// The message names the operation, e.g. refuse("pause") fails with "apple container does not
// support container::pause".
DispatchResult refuse(std::string_view operation) {
  return std::unexpected(backend_host::from_core_error(
      CoreError::other("apple container does not support container::" + std::string(operation))));
}

// What an Apple host answers: the tool's counterparts, refusals of what it cannot do (nothing
// runs), and the engine-API refusal of the log snapshot.
asio::awaitable<DispatchResult> apple_answer(apple_container::cli::AppleContainerCli tool, ContainerDispatch request,
                                             HostContext host) {
  namespace apple = apple_container::container;
  // The arms' params are moved out of `request`, which this coroutine owns by value.
  auto& value = request.value;
  if (auto* arm = std::get_if<ContainerDispatch::List>(&value)) {
    // `tool` is moved into whichever call runs, and at most one branch runs, so it is moved only
    // once.
    auto listed = co_await apple::list(std::move(tool), std::move(arm->params));
    co_return answer(std::move(listed));
  }
  if (auto* arm = std::get_if<ContainerDispatch::InspectConfig>(&value)) {
    auto inspected = co_await apple::inspect(std::move(tool), std::move(arm->params));
    co_return answer(std::move(inspected));
  }
  if (auto* arm = std::get_if<ContainerDispatch::Create>(&value)) {
    auto created = co_await apple::create(std::move(tool), std::move(arm->params));
    co_return answer(std::move(created));
  }
  if (auto* arm = std::get_if<ContainerDispatch::Start>(&value)) {
    auto done = co_await apple::start(std::move(tool), std::move(arm->params));
    co_return answer(std::move(done));
  }
  if (auto* arm = std::get_if<ContainerDispatch::Stop>(&value)) {
    auto done = co_await apple::stop(std::move(tool), std::move(arm->params));
    co_return answer(std::move(done));
  }
  if (auto* arm = std::get_if<ContainerDispatch::Restart>(&value)) {
    auto done = co_await apple::restart(std::move(tool), std::move(arm->params));
    co_return answer(std::move(done));
  }
  if (auto* arm = std::get_if<ContainerDispatch::Remove>(&value)) {
    auto done = co_await apple::remove(std::move(tool), std::move(arm->params));
    co_return answer(std::move(done));
  }
  // These arms need no params, so holds_alternative suffices. Any arm matched by none of these
  // tests, the log snapshot among them, falls through to the engine error below.
  if (std::holds_alternative<ContainerDispatch::Rename>(value)) co_return refuse("rename");
  if (std::holds_alternative<ContainerDispatch::Pause>(value)) co_return refuse("pause");
  if (std::holds_alternative<ContainerDispatch::Unpause>(value)) co_return refuse("unpause");
  if (std::holds_alternative<ContainerDispatch::Commit>(value)) co_return refuse("commit");
  // The log snapshot needs the engine API, which this host has not.
  co_return std::unexpected(backend_host::from_core_error(host->docker().error()));
}

// Turns the fetched LogLines into one JSON array, each line through `ipc::to_tree`, in the order
// `logs::fetch` returned them. An empty log answers `[]`. A failed fetch answers its error and no
// partial array.
asio::awaitable<DispatchResult> fetch_logs_answer(Engine engine, ipc::FetchLogsParams params,
                                                  async::CancellationToken token) {
  auto lines = co_await logs::fetch(std::move(engine), std::move(params), std::move(token));
  if (!lines) co_return std::unexpected(backend_host::from_core_error(lines.error()));
  ipc::Json array = ipc::Json::array();
  for (const auto& line : *lines) array.push_back(ipc::to_tree(line));
  co_return array;
}

// Serves every arm the Docker engine supports. Only stop and restart take `limits`. `engine` and
// `token` are passed on without being moved, because a single function body names them in every
// branch.
asio::awaitable<DispatchResult> docker_answer(Engine engine, ContainerDispatch request,
                                              LifecycleLimits limits, async::CancellationToken token) {
  auto& value = request.value;
  if (auto* arm = std::get_if<ContainerDispatch::List>(&value)) {
    auto listed = co_await list_containers(engine, std::move(arm->params), token);
    co_return answer(std::move(listed));
  }
  if (auto* arm = std::get_if<ContainerDispatch::InspectConfig>(&value)) {
    auto inspected = co_await inspect_container(engine, std::move(arm->params), token);
    co_return answer(std::move(inspected));
  }
  if (auto* arm = std::get_if<ContainerDispatch::Start>(&value)) {
    auto done = co_await start_container(engine, std::move(arm->params), token);
    co_return answer(std::move(done));
  }
  if (auto* arm = std::get_if<ContainerDispatch::Stop>(&value)) {
    auto done = co_await stop_container(engine, std::move(arm->params), limits, token);
    co_return answer(std::move(done));
  }
  if (auto* arm = std::get_if<ContainerDispatch::Restart>(&value)) {
    auto done = co_await restart_container(engine, std::move(arm->params), limits, token);
    co_return answer(std::move(done));
  }
  if (auto* arm = std::get_if<ContainerDispatch::Pause>(&value)) {
    auto done = co_await pause_container(engine, std::move(arm->params), token);
    co_return answer(std::move(done));
  }
  if (auto* arm = std::get_if<ContainerDispatch::Unpause>(&value)) {
    auto done = co_await unpause_container(engine, std::move(arm->params), token);
    co_return answer(std::move(done));
  }
  if (auto* arm = std::get_if<ContainerDispatch::Rename>(&value)) {
    auto done = co_await rename_container(engine, std::move(arm->params), token);
    co_return answer(std::move(done));
  }
  if (auto* arm = std::get_if<ContainerDispatch::Remove>(&value)) {
    auto done = co_await remove_container(engine, std::move(arm->params), token);
    co_return answer(std::move(done));
  }
  if (auto* arm = std::get_if<ContainerDispatch::Create>(&value)) {
    auto created = co_await create_container(engine, std::move(arm->params), token);
    co_return answer(std::move(created));
  }
  if (auto* arm = std::get_if<ContainerDispatch::Commit>(&value)) {
    auto committed = co_await commit_container(engine, std::move(arm->params), token);
    co_return answer(std::move(committed));
  }
  // The snapshot is wrapped by fetch_logs_answer, not by `answer`, because it is returned as a
  // JSON array of lines.
  if (auto* arm = std::get_if<ContainerDispatch::FetchLogs>(&value)) {
    auto fetched = co_await fetch_logs_answer(engine, std::move(arm->params), token);
    co_return fetched;
  }
  // Reached by any arm with no branch above.
  co_return std::unexpected(backend_host::not_implemented());
}

}  // namespace

// Checks the two backup arms first, so they reach the backup module whatever engine the host has.
// Only after that does the engine handle choose the Apple or Docker path.
asio::awaitable<DispatchResult> dispatch_container(HostContext host, ContainerDispatch request,
                                                   async::CancellationToken token,
                                                   LifecycleLimits limits) {
  // The backup module answers these on Docker hosts and refuses every other kind itself.
  if (auto* targets = std::get_if<ContainerDispatch::InspectBackupTargets>(&request.value)) {
    auto answered = co_await backup::inspect_backup_targets_answer(std::move(host), std::move(targets->params),
                                                                   std::move(token));
    co_return answered;
  }
  if (auto* preview = std::get_if<ContainerDispatch::PreviewBackup>(&request.value)) {
    auto answered =
        co_await backup::preview_backup_answer(std::move(host), std::move(preview->params), std::move(token));
    co_return answered;
  }
  // A null result means the handle does not hold the Docker alternative. Such a host is served by
  // the Apple tool.
  auto* docker = std::get_if<engine::EngineHandle::Docker>(&host->engine.value);
  if (docker == nullptr) {
    // `std::get` would throw std::bad_variant_access if the handle held neither the Docker nor the
    // AppleContainer alternative.
    auto tool = std::get<engine::EngineHandle::AppleContainer>(host->engine.value);
    // The Apple path takes no cancellation token. It takes `host` so that unserved arms can report
    // `host->docker()`'s error.
    auto answered = co_await apple_answer(std::move(tool), std::move(request), std::move(host));
    co_return answered;
  }
  // `limits`, defaulted in the declaration, only reaches the Docker stop and restart operations.
  auto answered = co_await docker_answer(*docker, std::move(request), limits, std::move(token));
  co_return answered;
}

// Fails at once when `host->docker()` has no engine. Otherwise only `logs::follow`'s parameter
// check can fail here.
asio::awaitable<std::expected<streaming::FrameStream, DispatchError>> open_follow_logs(
    HostContext host, ipc::FollowLogsParams params, async::CancellationToken token) {
  auto engine = host->docker();
  if (!engine) co_return std::unexpected(backend_host::from_core_error(engine.error()));
  // The stream's producer runs on this same executor, so it is taken from the coroutine that opens
  // the stream.
  auto executor = co_await asio::this_coro::executor;
  auto stream = logs::follow(executor, std::move(*engine), std::move(params), std::move(token));
  if (!stream) co_return std::unexpected(backend_host::from_core_error(stream.error()));
  co_return streaming::FrameStream(std::move(*stream));
}

// Unlike logs, `stats::follow` returns the stream directly and cannot fail. The only early failure
// is a host without a Docker engine.
asio::awaitable<std::expected<streaming::FrameStream, DispatchError>> open_follow_stats(
    HostContext host, ipc::StatsStreamParams params, async::CancellationToken token) {
  auto engine = host->docker();
  if (!engine) co_return std::unexpected(backend_host::from_core_error(engine.error()));
  auto executor = co_await asio::this_coro::executor;
  auto stream = stats::follow(executor, std::move(*engine), std::move(params), std::move(token));
  co_return streaming::FrameStream(std::move(stream));
}

}  // namespace kestrelyn::container
