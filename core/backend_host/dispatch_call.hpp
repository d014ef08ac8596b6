#pragma once
// Runs one unary procedure call: reads the body into the procedure's parameters record, applies
// the confirmation rule and the host rule, resolves the host where the procedure has one, and
// hands the family's request to the execution context.

#include <expected>
#include <memory>
#include <optional>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "core/async/cancellation.hpp"
#include "core/backend_host/dispatch_error.hpp"
#include "core/backend_host/dispatch_preparation.hpp"
#include "core/backend_host/execution_context.hpp"
#include "core/backend_host/registry.hpp"
#include "ipc-types/codec/declare.hpp"

namespace kestrelyn::backend_host {

// What a call that did not fail gives.
struct DispatchOutcome {
  enum class Kind {
    Value,           // 200 with the value
    NotFound,        // no such procedure: 404, empty body (made by the caller, never here)
    NotImplemented,  // a streaming procedure or the terminal session: 501, empty body
  };
  Kind kind = Kind::Value;
  ipc::Json value;

  static DispatchOutcome of(ipc::Json value) { return {Kind::Value, std::move(value)}; }
  static DispatchOutcome not_found() { return {Kind::NotFound, nullptr}; }
  static DispatchOutcome not_implemented() { return {Kind::NotImplemented, nullptr}; }
};

// What the dispatcher runs for one unary call.
struct DispatchRequest {
  IpcRegistration registration;
  BackendHandlerKey key = 0;
  ipc::Json body;
  DispatchHostSelection host;
};

// Looks the name up (unknown: Other "unknown backend rpc route: {rpc}") and packs the call.
// The key is the route's own and is not compared with the row.
std::expected<DispatchRequest, DispatchError> dispatch_request_for_rpc(
    std::string_view rpc, BackendHandlerKey key, ipc::Json body, DispatchHostSelection host);

// The host rule applied and, when it names a host, that host resolved through the context; a
// null result means the procedure takes no host.
boost::asio::awaitable<std::expected<HostContext, DispatchError>> resolve_host(
    std::shared_ptr<BackendExecutionContext> context, IpcRegistration registration,
    DispatchHostSelection selection, async::CancellationToken token);

// resolve_host for a procedure named by the route; a result without a host is the bad request
// "X-Kestrelyn-Host required". Stream and terminal routes use it.
boost::asio::awaitable<std::expected<HostContext, DispatchError>> resolve_rpc_host(
    std::shared_ptr<BackendExecutionContext> context, std::string rpc,
    DispatchHostSelection selection, async::CancellationToken token);

// The checks run in this order: body, confirmation (every destructive procedure), host. The
// context is kept alive until the handler's awaitable has finished.
boost::asio::awaitable<std::expected<DispatchOutcome, DispatchError>> dispatch_call(
    std::shared_ptr<BackendExecutionContext> context, DispatchRequest request,
    async::CancellationToken token);

}  // namespace kestrelyn::backend_host
