/*
 * Builds the daemon's one Router, guarded by the identity's bearer token: GET /_ipc/ping answers
 * with a JSON record encoded once per run, then the procedure and terminal modules add their
 * routes to the same table.
 */
#include "daemon/runtime/routes.hpp"

#include "daemon/runtime/routes_procedures.hpp"
#include "daemon/runtime/terminal_route.hpp"
#include "ipc-types/codec/codec.hpp"

namespace kestrelyn::runtime {

namespace {

boost::asio::awaitable<HttpResponse> ping(std::shared_ptr<const std::string> answer) {
  co_return HttpResponse::json(200, *answer);
}

}  // namespace

std::shared_ptr<Router> build_router(const DaemonIdentity& identity,
                                     std::shared_ptr<backend_host::BackendExecutionContext> context) {
  auto router = std::make_shared<Router>(identity.bearer_token);
  // The answer never changes during a run: encode it once.
  auto answer = std::make_shared<const std::string>(ipc::to_compact(ping_response(identity)));
  router->add_unary("GET", "/_ipc/ping", RouteActivity::None,
                    [answer](HttpRequest, async::CancellationToken) { return ping(answer); });
  add_procedure_routes(*router, context);
  // Moved only here, after add_procedure_routes has taken its own copy of the shared pointer.
  add_terminal_route(*router, std::move(context));
  return router;
}

}  // namespace kestrelyn::runtime
