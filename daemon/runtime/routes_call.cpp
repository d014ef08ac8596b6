// Unary calls: the route of each procedure, the remove route's 204, and /v1/call/{rpc}.

#include <string>
#include <utility>

#include <boost/url/pct_string_view.hpp>

#include "core/backend_host/dispatch_call.hpp"
#include "core/backend_host/dispatch_preparation.hpp"
#include "core/host_resolver/target.hpp"
#include "daemon/runtime/routes_parts.hpp"
#include "daemon/runtime/routes_body.hpp"

namespace kestrelyn::runtime {
namespace {

namespace bh = backend_host;
using Context = std::shared_ptr<bh::BackendExecutionContext>;

enum class SuccessAnswer { Value, NoContent };

boost::asio::awaitable<std::expected<bh::DispatchOutcome, bh::DispatchError>> dispatch_outcome(
    Context context, std::string name, bh::BackendHandlerKey key,
    bh::DispatchHostSelection host, ipc::Json body, async::CancellationToken token) {
  if (!bh::registration_for_rpc(name)) co_return bh::DispatchOutcome::not_found();
  auto request = bh::dispatch_request_for_rpc(name, key, std::move(body), std::move(host));
  if (!request) co_return std::unexpected(std::move(request).error());
  auto outcome = co_await bh::dispatch_call(std::move(context), std::move(*request), std::move(token));
  co_return outcome;
}

HttpResponse outcome_response(std::expected<bh::DispatchOutcome, bh::DispatchError> outcome,
                              SuccessAnswer success) {
  if (!outcome) return error_response(outcome.error());
  switch (outcome->kind) {
    case bh::DispatchOutcome::Kind::Value:
      if (success == SuccessAnswer::NoContent) return HttpResponse::empty(204);
      return HttpResponse::json(200, compact_json(outcome->value));
    case bh::DispatchOutcome::Kind::NotFound:
      return HttpResponse::empty(404);
    case bh::DispatchOutcome::Kind::NotImplemented:
      return HttpResponse::empty(501);
  }
  return HttpResponse::empty(500);
}

boost::asio::awaitable<HttpResponse> procedure_call(Context context, std::string name,
                                                    bh::BackendHandlerKey key,
                                                    SuccessAnswer success, HttpRequest request,
                                                    async::CancellationToken token) {
  auto body = read_json_body(request);
  if (!body) co_return std::move(body).error();
  auto outcome = co_await dispatch_outcome(std::move(context), std::move(name), key,
                                           host_selection(request), std::move(*body),
                                           std::move(token));
  co_return outcome_response(std::move(outcome), success);
}

boost::asio::awaitable<HttpResponse> call_by_name(Context context, HttpRequest request,
                                                  async::CancellationToken token) {
  auto body = read_json_body(request);
  if (!body) co_return std::move(body).error();
  const std::string captured = request.capture.value_or("");
  auto segment = boost::urls::make_pct_string_view(captured);
  if (!segment) co_return plain_text(400, "Invalid URL: " + segment.error().message());
  std::string name = segment->decode();
  // An unknown name ends with 404 before the key is read, so any key serves as a placeholder.
  bh::BackendHandlerKey key = 0;
  if (bh::registration_for_rpc(name)) key = bh::backend_handler_key(name);
  auto outcome = co_await dispatch_outcome(std::move(context), std::move(name), key,
                                           host_selection(request), std::move(*body),
                                           std::move(token));
  co_return outcome_response(std::move(outcome), SuccessAnswer::Value);
}

// The procedures a connection's own thread may serve. On the local host their whole path (the
// host's target, the engine client cache, the engine client and its connections, the activity
// clock) is guarded for any thread. Any other host may need an SSH forward, whose path was
// not written for other threads, so its calls stay on the daemon's thread.
bool serves_anywhere(std::string_view name, const HttpRequest& request) {
  if (name != "list_container") return false;
  auto registration = bh::registration_for_rpc(name);
  if (!registration) return false;
  auto host = bh::validate_host_selection(*registration, host_selection(request));
  // A refused selection is answered without looking anything up.
  return !host || !*host || **host == host_resolver::kLocalHostId;
}

bool call_serves_anywhere(const HttpRequest& request, std::string_view capture) {
  auto segment = boost::urls::make_pct_string_view(capture);
  if (!segment) return true;  // answered 400 from the request alone
  return serves_anywhere(segment->decode(), request);
}

}  // namespace

void add_call_route(Router& router, Context context) {
  router.add_unary("POST", "/v1/call/{rpc}", RouteActivity::Request,
                   [context](HttpRequest request, async::CancellationToken token) {
                     return call_by_name(context, std::move(request), std::move(token));
                   },
                   call_serves_anywhere);
}

void add_unary_procedure_route(Router& router, Context context, const bh::BackendRpcRoute& route) {
  // The remove route alone answers a success with 204 and no body; the same procedure through
  // /v1/call answers its value like every other call.
  const auto success = route.key == bh::backend_handler_key("remove_container")
                           ? SuccessAnswer::NoContent
                           : SuccessAnswer::Value;
  router.add_unary("POST", std::string(route.path), RouteActivity::Request,
                   [context, name = std::string(route.name), key = route.key, success](
                       HttpRequest request, async::CancellationToken token) {
                     return procedure_call(context, name, key, success, std::move(request),
                                           std::move(token));
                   },
                   [name = std::string(route.name)](const HttpRequest& request, std::string_view) {
                     return serves_anywhere(name, request);
                   });
}

}  // namespace kestrelyn::runtime
