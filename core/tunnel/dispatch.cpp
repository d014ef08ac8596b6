/*
 * Routes each tunnel procedure either to the tunnel manager or to the host's Docker engine, and
 * turns the outcome into a dispatch answer or an opened frame stream. dispatch_tunnel is a plain
 * function that picks a case from the request's variant and returns an awaitable without starting
 * it. Answers that are already known are wrapped by answer_now, while the others run in helper
 * coroutines. Every host-scoped case refuses a null host with an internal error before the manager
 * is touched. The two stream openers hand the current coroutine's executor to the manager, which
 * runs its producing work on it.
 */
#include "core/tunnel/dispatch.hpp"

#include <boost/asio/this_coro.hpp>

#include "core/backend_host/answer.hpp"
#include "core/backend_host/requests/tunnel.hpp"
#include "core/docker/client.hpp"
#include "core/docker/to_core_error.hpp"
#include "core/host_resolver/resolve.hpp"
#include "core/host_resolver/runtime_context.hpp"
#include "core/tunnel/targets.hpp"
#include "ipc-types/codec/codec.hpp"

namespace kestrelyn::tunnel {

namespace asio = boost::asio;
using backend_host::DispatchError;
using backend_host::DispatchResult;
using backend_host::HostContext;
using backend_host::TunnelDispatch;
using error::CoreError;

namespace {

// An internal error, not a bad parameter, because the dispatcher resolves a host for every
// procedure except status and list across all hosts. For example, "tunnel_close" gives
// "tunnel_close requires a host".
DispatchError missing_host(std::string_view procedure) {
  return DispatchError::internal(std::string(procedure) + " requires a host");
}

// An empty table gives an empty JSON array, not null.
ipc::Json rows_of(const std::vector<ipc::TunnelInfo>& rows) {
  ipc::Json array = ipc::Json::array();
  for (const auto& row : rows) array.push_back(ipc::to_tree(row));
  return array;
}

// dispatch_tunnel returns this awaitable unstarted, so all arguments are taken by value and live
// in the coroutine frame. Detecting the runtime context gates the lookup: if it fails, that
// failure is the answer and no container is inspected.
asio::awaitable<DispatchResult> targets_answer(HostContext host, std::string container_id,
                                               async::CancellationToken token) {
  auto runtime = co_await host_resolver::detect_runtime_context(host, token);
  if (!runtime) co_return std::unexpected(backend_host::from_core_error(runtime.error()));
  auto engine = host->docker();
  if (!engine) co_return std::unexpected(backend_host::from_core_error(engine.error()));
  auto request = docker::Request::get({"containers", container_id, "json"});
  auto inspected = co_await (*engine)->call_json(std::move(request), std::move(token));
  // Docker's own error is first mapped to a CoreError and then to a DispatchError, the same path
  // the other failures take.
  if (!inspected) co_return std::unexpected(backend_host::from_core_error(docker::to_core_error(inspected.error())));
  // The daemon-local check of the host's client goes into targets_from_inspect together with the
  // inspect JSON.
  auto targets = targets_from_inspect(host->host_id, host_is_daemon_local(host->client), *inspected);
  ipc::Json array = ipc::Json::array();
  for (const auto& target : targets) array.push_back(ipc::to_tree(target));
  co_return array;
}

asio::awaitable<DispatchResult> status_answer(TunnelManager manager) {
  auto status = co_await manager.status();
  co_return ipc::to_tree(status);
}

asio::awaitable<DispatchResult> close_answer(TunnelManager manager, std::string host_id,
                                             ipc::TunnelCloseParams params) {
  auto closed = co_await manager.close(std::move(host_id), std::move(params));
  co_return backend_host::answer(std::move(closed));
}

asio::awaitable<DispatchResult> close_container_answer(TunnelManager manager, std::string host_id,
                                                       std::string container_id) {
  auto closed = co_await manager.close_container(std::move(host_id), std::move(container_id));
  co_return backend_host::answer(std::move(closed));
}

// Gives results computed on the spot the same awaitable type as the coroutine cases, so
// dispatch_tunnel has a single return type.
asio::awaitable<DispatchResult> answer_now(DispatchResult result) { co_return result; }

}  // namespace

// The cases are checked in order: Status, List, Targets, Close. CloseContainer is the one left, so
// it is taken with std::get. None of these branches awaits anything here.
asio::awaitable<DispatchResult> dispatch_tunnel(TunnelManager manager, HostContext host, TunnelDispatch request,
                                                async::CancellationToken token) {
  auto& value = request.value;
  if (std::holds_alternative<TunnelDispatch::Status>(value)) return status_answer(std::move(manager));
  if (auto* list = std::get_if<TunnelDispatch::List>(&value)) {
    // With all_hosts the host is not needed at all: nullopt makes list return every host's rows.
    if (list->all_hosts) return answer_now(rows_of(manager.list(std::nullopt)));
    if (!host) return answer_now(std::unexpected(missing_host("host-scoped tunnel_list")));
    return answer_now(rows_of(manager.list(host->host_id)));
  }
  if (auto* targets = std::get_if<TunnelDispatch::Targets>(&value)) {
    if (!host) return answer_now(std::unexpected(missing_host("tunnel_targets")));
    return targets_answer(std::move(host), std::move(targets->params.container_id), std::move(token));
  }
  if (auto* close = std::get_if<TunnelDispatch::Close>(&value)) {
    if (!host) return answer_now(std::unexpected(missing_host("tunnel_close")));
    return close_answer(std::move(manager), host->host_id, std::move(close->params));
  }
  auto& close_container = std::get<TunnelDispatch::CloseContainer>(value);
  if (!host) return answer_now(std::unexpected(missing_host("tunnel_close_container")));
  return close_container_answer(std::move(manager), host->host_id, std::move(close_container.params.container_id));
}

// Needs no host: cloudflared is installed once for the daemon, not per Docker host.
asio::awaitable<OpenedStream> open_install_stream(TunnelManager manager, async::CancellationToken token) {
  auto executor = co_await asio::this_coro::executor;
  auto consumer = manager.install_stream(executor, std::move(token));
  co_return streaming::FrameStream(std::move(consumer));
}

asio::awaitable<OpenedStream> open_create_stream(TunnelManager manager, HostContext host,
                                                 ipc::TunnelCreateParams params, async::CancellationToken token) {
  // Both refusals come before an executor is taken or a stream exists, so a refused create starts
  // no task.
  if (!host) co_return std::unexpected(missing_host("tunnel_create"));
  auto engine = host->docker();
  if (!engine) co_return std::unexpected(backend_host::from_core_error(engine.error()));
  auto executor = co_await asio::this_coro::executor;
  // The engine handle moves into the request, and the started tunnels keep it for later sweeps.
  TunnelCreateRequest request{std::move(*engine), host->host_id, host->client, std::move(params)};
  auto consumer = manager.create_stream(executor, std::move(request), std::move(token));
  co_return streaming::FrameStream(std::move(consumer));
}

}  // namespace kestrelyn::tunnel
