/*
 * Route-adding functions called by add_procedure_routes; all but the schema one give their
 * handlers the shared execution context.
 */
#pragma once
// The pieces add_procedure_routes puts together, one file each.

#include <memory>

#include "core/backend_host/execution_context.hpp"
#include "core/backend_host/registry.hpp"
#include "daemon/runtime/router.hpp"

namespace kestrelyn::runtime {

void add_schema_routes(Router& router);
void add_call_route(Router& router, std::shared_ptr<backend_host::BackendExecutionContext> context);
// Copies the route's path, name and key into the handler, so `route` need not outlive the call.
void add_unary_procedure_route(Router& router,
                               std::shared_ptr<backend_host::BackendExecutionContext> context,
                               const backend_host::BackendRpcRoute& route);
void add_stream_route(Router& router,
                      std::shared_ptr<backend_host::BackendExecutionContext> context,
                      const backend_host::BackendRpcRoute& route);

}  // namespace kestrelyn::runtime
