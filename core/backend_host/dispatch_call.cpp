/*
 * Carries one unary call from its registry row and handler key to a handler of the execution
 * context. dispatch_call looks the key up in a table built once from the four add_*_arms
 * functions, reads the body through that entry, checks confirmation and the host rule, and then
 * visits the family variant the body produced. The overloads of call_family, one per family type,
 * pick the context method; only the container, tunnel, image, compose, volume, network and system
 * families receive the resolved host. resolve_host and resolve_rpc_host expose the host step to
 * stream and terminal routes, which dispatch_call itself refuses.
 */
#include "core/backend_host/dispatch_call.hpp"

#include <utility>

#include "core/backend_host/dispatch_arm.hpp"

namespace kestrelyn::backend_host {
namespace {

using detail::FamilyRequest;

// The family operation of the context that serves a family's request.
boost::asio::awaitable<DispatchResult> call_family(BackendExecutionContext& context,
                                                          HostContext host,
                                                          ContainerDispatch request,
                                                          async::CancellationToken token) {
  // Not a coroutine: it returns the context's awaitable without starting it, and dispatch_call
  // awaits it later. Every overload below works the same way.
  return context.dispatch_container(std::move(host), std::move(request), std::move(token));
}
// A tunnel list with allHosts arrives here with an empty HostContext, because dispatch_call skips
// resolve_host for it.
boost::asio::awaitable<DispatchResult> call_family(BackendExecutionContext& context,
                                                          HostContext host,
                                                          TunnelDispatch request,
                                                          async::CancellationToken token) {
  return context.dispatch_tunnel(std::move(host), std::move(request), std::move(token));
}
// The resolved host is accepted and dropped, because dispatch_wsl takes none. The k8s, hub, trivy,
// scheduler, notification, alerts and host overloads do the same.
boost::asio::awaitable<DispatchResult> call_family(BackendExecutionContext& context,
                                                          HostContext, WslDispatch request,
                                                          async::CancellationToken token) {
  return context.dispatch_wsl(std::move(request), std::move(token));
}
boost::asio::awaitable<DispatchResult> call_family(BackendExecutionContext& context,
                                                          HostContext host, ImageDispatch request,
                                                          async::CancellationToken token) {
  return context.dispatch_image(std::move(host), std::move(request), std::move(token));
}
boost::asio::awaitable<DispatchResult> call_family(BackendExecutionContext& context,
                                                          HostContext host,
                                                          ComposeDispatch request,
                                                          async::CancellationToken token) {
  return context.dispatch_compose(std::move(host), std::move(request), std::move(token));
}
boost::asio::awaitable<DispatchResult> call_family(BackendExecutionContext& context,
                                                          HostContext host,
                                                          VolumeDispatch request,
                                                          async::CancellationToken token) {
  return context.dispatch_volume(std::move(host), std::move(request), std::move(token));
}
boost::asio::awaitable<DispatchResult> call_family(BackendExecutionContext& context,
                                                          HostContext host,
                                                          NetworkDispatch request,
                                                          async::CancellationToken token) {
  return context.dispatch_network(std::move(host), std::move(request), std::move(token));
}
boost::asio::awaitable<DispatchResult> call_family(BackendExecutionContext& context,
                                                          HostContext host,
                                                          SystemDispatch request,
                                                          async::CancellationToken token) {
  return context.dispatch_system(std::move(host), std::move(request), std::move(token));
}
boost::asio::awaitable<DispatchResult> call_family(BackendExecutionContext& context,
                                                          HostContext, K8sDispatch request,
                                                          async::CancellationToken token) {
  return context.dispatch_k8s(std::move(request), std::move(token));
}
boost::asio::awaitable<DispatchResult> call_family(BackendExecutionContext& context,
                                                          HostContext, HubDispatch request,
                                                          async::CancellationToken token) {
  return context.dispatch_hub(std::move(request), std::move(token));
}
boost::asio::awaitable<DispatchResult> call_family(BackendExecutionContext& context,
                                                          HostContext, TrivyDispatch request,
                                                          async::CancellationToken token) {
  return context.dispatch_trivy(std::move(request), std::move(token));
}
boost::asio::awaitable<DispatchResult> call_family(BackendExecutionContext& context,
                                                          HostContext,
                                                          SchedulerDispatch request,
                                                          async::CancellationToken token) {
  return context.dispatch_scheduler(std::move(request), std::move(token));
}
boost::asio::awaitable<DispatchResult> call_family(BackendExecutionContext& context,
                                                          HostContext,
                                                          NotificationDispatch request,
                                                          async::CancellationToken token) {
  return context.dispatch_notification(std::move(request), std::move(token));
}
boost::asio::awaitable<DispatchResult> call_family(BackendExecutionContext& context,
                                                          HostContext, AlertsDispatch request,
                                                          async::CancellationToken token) {
  return context.dispatch_alerts(std::move(request), std::move(token));
}
boost::asio::awaitable<DispatchResult> call_family(BackendExecutionContext& context,
                                                          HostContext, HostDispatch request,
                                                          async::CancellationToken token) {
  return context.dispatch_host(std::move(request), std::move(token));
}


// The table is built on the first call and shared by every later call; C++ runs the initialization
// of a function-local static once, even when the first calls are concurrent. Where two add_
// functions set the same key, the later one in this order wins.
const detail::ArmTable& arm_table() {
  static const detail::ArmTable table = [] {
    // Every key that no add_ function sets keeps its initial entry. dispatch_call answers an entry
    // that has neither direct nor read with NotImplemented.
    detail::ArmTable arms{};
    detail::add_engine_arms(arms);
    detail::add_resource_arms(arms);
    detail::add_k8s_arms(arms);
    detail::add_service_arms(arms);
    return arms;
  }();
  return table;
}

}  // namespace

std::expected<DispatchRequest, DispatchError> dispatch_request_for_rpc(
    std::string_view rpc, BackendHandlerKey key, ipc::Json body, DispatchHostSelection host) {
  // An unknown name fails here, before anything is packed, so it never reaches dispatch_call. The
  // row that is found travels with the request from this point on.
  auto registration = registration_for_rpc(rpc);
  if (!registration) {
    return std::unexpected(DispatchError::other("unknown backend rpc route: " + std::string(rpc)));
  }
  return DispatchRequest{.registration = *registration,
                         .key = key,
                         .body = std::move(body),
                         .host = std::move(host)};
}

boost::asio::awaitable<std::expected<HostContext, DispatchError>> resolve_host(
    std::shared_ptr<BackendExecutionContext> context, IpcRegistration registration,
    DispatchHostSelection selection, async::CancellationToken token) {
  // Required with no header gives UnknownHost, and None with a header gives HostNotAllowed.
  // Optional with no header names kLocalHost. So only a None row reaches the next line without an
  // id.
  auto host_id = validate_host_selection(registration, selection);
  if (!host_id) co_return std::unexpected(std::move(host_id).error());
  // A procedure that takes no host gets an empty HostContext without calling the context;
  // resolve_rpc_host tests that value as false.
  if (!*host_id) co_return HostContext{};
  std::string id = std::move(**host_id);
  // The id is resolved by the context, and its result, success or error, is returned unchanged.
  // The id may be the empty string when the header was present but empty.
  auto resolved = co_await context->resolve_host(std::move(id), std::move(token));
  co_return resolved;
}

boost::asio::awaitable<std::expected<HostContext, DispatchError>> resolve_rpc_host(
    std::shared_ptr<BackendExecutionContext> context, std::string rpc,
    DispatchHostSelection selection, async::CancellationToken token) {
  auto registration = registration_for_rpc(rpc);
  if (!registration) {
    co_return std::unexpected(DispatchError::other("unknown backend rpc route: " + rpc));
  }
  auto resolved = co_await resolve_host(std::move(context), std::move(*registration),
                                        std::move(selection), std::move(token));
  // Errors from the host rule or from the context pass through as they are.
  if (!resolved) co_return resolved;
  // An empty HostContext here means the row's rule is None, and these routes act on a host. For
  // example, a None row with no header gets 400 with "bad request: X-Kestrelyn-Host required".
  if (!*resolved) co_return std::unexpected(DispatchError::bad_request("X-Kestrelyn-Host required"));
  co_return resolved;
}

// tunnel_list with allHosts covers every host, so it must not also name one.
bool lists_all_hosts(const FamilyRequest& request) {
  // Only the tunnel family's List operation with all_hosts set gives true. Any other family or
  // tunnel operation gives false and goes through the normal host rule.
  const auto* tunnel = std::get_if<TunnelDispatch>(&request);
  if (tunnel == nullptr) return false;
  const auto* list = std::get_if<TunnelDispatch::List>(&tunnel->value);
  return list != nullptr && list->all_hosts;
}

boost::asio::awaitable<std::expected<DispatchOutcome, DispatchError>> dispatch_call(
    std::shared_ptr<BackendExecutionContext> context, DispatchRequest request,
    async::CancellationToken token) {
  // Streams and the terminal have routes of their own; their bodies are not read here.
  if (request.registration.streaming || request.registration.session) {
    // Returned before the body is read, so a malformed body on a streaming or session row still
    // gives this empty-body 501 and not a body error.
    co_return DispatchOutcome::not_implemented();
  }
  const auto& arms = arm_table();
  // A key past the end of the table is treated like an empty entry, not as an error.
  if (request.key >= arms.size()) co_return DispatchOutcome::not_implemented();
  const auto& arm = arms[request.key];
  // A direct arm runs synchronously and performs every check itself. Neither the confirmation rule
  // nor the host rule is applied to it here.
  if (arm.direct != nullptr) co_return arm.direct(*context, request);
  if (arm.read == nullptr) co_return DispatchOutcome::not_implemented();

  // The body first, so a body that cannot be read is reported before anything else.
  auto call = arm.read(request.body);
  if (!call) co_return std::unexpected(std::move(call).error());
  // Confirmation comes from the parsed record, so it can only be checked after the body is read.
  // It comes before any host work, so a destructive call without confirm=true never resolves a
  // host.
  if (request.registration.destructive) {
    auto confirmed = require_confirm(call->confirm);
    if (!confirmed) co_return std::unexpected(std::move(confirmed).error());
  }
  HostContext host;
  // An all-hosts tunnel list skips resolve_host and keeps the empty HostContext. Whatever the
  // row's host rule, any X-Kestrelyn-Host header that produced a selection is rejected.
  if (lists_all_hosts(call->request)) {
    if (request.host.host) {
      co_return std::unexpected(
          DispatchError::bad_request("allHosts requires no X-Kestrelyn-Host header"));
    }
  } else {
    // The token is copied here, not moved, because the handler below still needs it.
    auto resolved =
        co_await resolve_host(context, request.registration, std::move(request.host), token);
    if (!resolved) co_return std::unexpected(std::move(resolved).error());
    host = std::move(*resolved);
  }
  // std::visit picks the call_family overload for the family the variant holds. The lambda moves
  // host, family and token out; each is used only once because the visit runs a single
  // alternative.
  auto pending = std::visit(
      [&](auto& family) {
        return call_family(*context, std::move(host), std::move(family), std::move(token));
      },
      call->request);
  // The awaited handler runs while the shared_ptr parameter sits in this coroutine's frame, which
  // is how the context stays alive until the handler finishes.
  auto result = co_await std::move(pending);
  if (!result) co_return std::unexpected(std::move(result).error());
  // A handler's success is wrapped as a Value outcome; its error was returned unchanged on the
  // line above.
  co_return DispatchOutcome::of(std::move(*result));
}

}  // namespace kestrelyn::backend_host
