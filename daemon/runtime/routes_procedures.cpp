/*
 * Adds the schema and call routes, then one route per table entry: streaming procedures get an
 * exchange route, the others a unary one, and session procedures none here.
 */
#include "daemon/runtime/routes_procedures.hpp"

#include "daemon/runtime/routes_parts.hpp"

namespace kestrelyn::runtime {

void add_procedure_routes(Router& router,
                          std::shared_ptr<backend_host::BackendExecutionContext> context) {
  add_schema_routes(router);
  add_call_route(router, context);
  for (const auto& route : backend_host::backend_rpc_routes()) {
    if (route.session) continue;
    if (route.streaming) {
      add_stream_route(router, context, route);
    } else {
      add_unary_procedure_route(router, context, route);
    }
  }
}

}  // namespace kestrelyn::runtime
