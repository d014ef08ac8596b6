/*
 * Routes the system procedures. dispatch_system answers Ping without a host, then requires a host
 * and picks Info, Df or Prune from the request variant. Each handler first checks whether the
 * host's engine is Apple's container tool. It then takes the Docker client from the host, awaits
 * the core operation, and returns the result as a tree; failed turns any CoreError into a
 * DispatchError. open_events takes the Docker client and starts the events follower on the calling
 * coroutine's executor.
 */
#include "core/system/dispatch.hpp"

#include <boost/asio/this_coro.hpp>

#include "core/apple_container/system.hpp"
#include "core/host_resolver/resolve.hpp"
#include "core/system/disk_usage.hpp"
#include "core/system/events.hpp"
#include "core/system/info.hpp"
#include "core/system/ping.hpp"
#include "core/system/prune.hpp"
#include "ipc-types/codec/codec.hpp"

namespace kestrelyn::system {

namespace asio = boost::asio;
using backend_host::DispatchError;
using backend_host::DispatchResult;
using backend_host::HostContext;
using backend_host::SystemDispatch;
using error::CoreError;

namespace {

// Every CoreError reaching the procedure edge goes through backend_host::from_core_error.
DispatchResult failed(const CoreError& error) { return std::unexpected(backend_host::from_core_error(error)); }

bool served_by_apple_tool(const HostContext& host) {
  return std::holds_alternative<engine::EngineHandle::AppleContainer>(host->engine.value);
}

asio::awaitable<DispatchResult> info(HostContext host, async::CancellationToken token) {
  if (served_by_apple_tool(host)) {
    // The handle is copied out of the variant by auto, and the host keeps its own copy. The token
    // is not passed, so this path does not observe cancellation.
    auto tool = std::get<engine::EngineHandle::AppleContainer>(host->engine.value);
    auto made = co_await apple_container::system::info(std::move(tool));
    co_return made;
  }
  // docker() yields an expected. A host that has no Docker client is refused with that error
  // before any request is made.
  auto engine = host->docker();
  if (!engine) co_return failed(engine.error());
  auto answer = co_await docker_info(std::move(*engine), std::move(token));
  if (!answer) co_return failed(answer.error());
  co_return std::move(*answer);
}

asio::awaitable<DispatchResult> df(HostContext host, async::CancellationToken token) {
  // Refused before a Docker client is requested, so no engine call is made.
  if (served_by_apple_tool(host)) co_return failed(CoreError::other("apple container does not support system::df"));
  auto engine = host->docker();
  if (!engine) co_return failed(engine.error());
  auto usage = co_await disk_usage(std::move(*engine), std::move(token));
  if (!usage) co_return failed(usage.error());
  co_return ipc::to_tree(*usage);
}

asio::awaitable<DispatchResult> prune_unused(HostContext host, ipc::SystemPruneParams params,
                                             async::CancellationToken token) {
  if (served_by_apple_tool(host)) co_return failed(CoreError::other("apple container does not support system::prune"));
  auto engine = host->docker();
  if (!engine) co_return failed(engine.error());
  // Besides the engine, prune receives the host's client member.
  auto pruned = co_await prune(std::move(*engine), host->client, std::move(params), std::move(token));
  if (!pruned) co_return failed(pruned.error());
  co_return ipc::to_tree(*pruned);
}

asio::awaitable<DispatchResult> ping_address(ipc::PingHostParams params) {
  auto time = co_await ping(std::move(params.address));
  // A JSON number written as a floating-point one, -1.0 when no time was read.
  co_return ipc::Json(time.value_or(-1.0));
}

}  // namespace

asio::awaitable<DispatchResult> dispatch_system(HostContext host, SystemDispatch request,
                                                async::CancellationToken token) {
  // Ping is tested before the host check because it is the only request that arrives with a null
  // host.
  if (auto* pinged = std::get_if<SystemDispatch::Ping>(&request.value)) {
    auto answer = co_await ping_address(std::move(pinged->params));
    co_return answer;
  }
  // A null host on any other request is reported as an internal error, not a CoreError.
  if (!host) co_return std::unexpected(DispatchError::internal("this procedure needs a host"));
  if (std::holds_alternative<SystemDispatch::Info>(request.value)) {
    auto answer = co_await info(std::move(host), std::move(token));
    co_return answer;
  }
  if (std::holds_alternative<SystemDispatch::Df>(request.value)) {
    auto answer = co_await df(std::move(host), std::move(token));
    co_return answer;
  }
  // Anything not matched above is read as Prune. std::get throws std::bad_variant_access if the
  // request holds some other alternative.
  auto& pruning = std::get<SystemDispatch::Prune>(request.value);
  auto answer = co_await prune_unused(std::move(host), std::move(pruning.params), std::move(token));
  co_return answer;
}

asio::awaitable<std::expected<streaming::FrameStream, DispatchError>> open_events(HostContext host,
                                                                                   ipc::EventsStreamParams params,
                                                                                   async::CancellationToken token) {
  // The host is dereferenced without a null check, so callers must pass one. A missing Docker
  // client is mapped to a DispatchError here.
  auto engine = host->docker();
  if (!engine) co_return std::unexpected(backend_host::from_core_error(engine.error()));
  auto executor = co_await asio::this_coro::executor;
  // The token is moved into the follower. Cancelling it stops the runner's tasks and closes the
  // engine request.
  auto stream = events::follow(std::move(executor), std::move(*engine), std::move(params), std::move(token));
  co_return streaming::FrameStream(std::move(stream));
}

}  // namespace kestrelyn::system
