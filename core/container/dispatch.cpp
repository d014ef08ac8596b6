#include "core/container/dispatch.hpp"

#include <boost/asio/this_coro.hpp>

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

DispatchResult refuse(std::string_view operation) {
  return std::unexpected(backend_host::from_core_error(
      CoreError::other("apple container does not support container::" + std::string(operation))));
}

// What an Apple host answers, without running anything.
DispatchResult apple_answer(const ContainerDispatch& request, const HostContext& host) {
  return std::visit(
      [&](const auto& arm) -> DispatchResult {
        using Arm = std::decay_t<decltype(arm)>;
        if constexpr (std::is_same_v<Arm, ContainerDispatch::Rename>) return refuse("rename");
        if constexpr (std::is_same_v<Arm, ContainerDispatch::Pause>) return refuse("pause");
        if constexpr (std::is_same_v<Arm, ContainerDispatch::Unpause>) return refuse("unpause");
        if constexpr (std::is_same_v<Arm, ContainerDispatch::Commit>) return refuse("commit");
        if constexpr (std::is_same_v<Arm, ContainerDispatch::FetchLogs>) {
          return std::unexpected(backend_host::from_core_error(host->docker().error()));
        }
        return std::unexpected(backend_host::not_implemented());
      },
      request.value);
}

asio::awaitable<DispatchResult> fetch_logs_answer(Engine engine, ipc::FetchLogsParams params,
                                                  async::CancellationToken token) {
  auto lines = co_await logs::fetch(std::move(engine), std::move(params), std::move(token));
  if (!lines) co_return std::unexpected(backend_host::from_core_error(lines.error()));
  ipc::Json array = ipc::Json::array();
  for (const auto& line : *lines) array.push_back(ipc::to_tree(line));
  co_return array;
}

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
  if (auto* arm = std::get_if<ContainerDispatch::FetchLogs>(&value)) {
    auto fetched = co_await fetch_logs_answer(engine, std::move(arm->params), token);
    co_return fetched;
  }
  co_return std::unexpected(backend_host::not_implemented());
}

}  // namespace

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
  auto* docker = std::get_if<engine::EngineHandle::Docker>(&host->engine.value);
  if (docker == nullptr) co_return apple_answer(request, host);
  auto answered = co_await docker_answer(*docker, std::move(request), limits, std::move(token));
  co_return answered;
}

asio::awaitable<std::expected<streaming::FrameStream, DispatchError>> open_follow_logs(
    HostContext host, ipc::FollowLogsParams params, async::CancellationToken token) {
  auto engine = host->docker();
  if (!engine) co_return std::unexpected(backend_host::from_core_error(engine.error()));
  auto executor = co_await asio::this_coro::executor;
  auto stream = logs::follow(executor, std::move(*engine), std::move(params), std::move(token));
  if (!stream) co_return std::unexpected(backend_host::from_core_error(stream.error()));
  co_return streaming::FrameStream(std::move(*stream));
}

asio::awaitable<std::expected<streaming::FrameStream, DispatchError>> open_follow_stats(
    HostContext host, ipc::StatsStreamParams params, async::CancellationToken token) {
  auto engine = host->docker();
  if (!engine) co_return std::unexpected(backend_host::from_core_error(engine.error()));
  auto executor = co_await asio::this_coro::executor;
  auto stream = stats::follow(executor, std::move(*engine), std::move(params), std::move(token));
  co_return streaming::FrameStream(std::move(stream));
}

}  // namespace kestrelyn::container
