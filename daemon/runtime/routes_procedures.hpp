#pragma once
// The procedure surface of the daemon: schema routes, the call route, one route per procedure
// and the streaming routes, all answering through the dispatcher and the execution context.

#include <memory>

#include "core/backend_host/execution_context.hpp"
#include "daemon/runtime/router.hpp"

namespace kestrelyn::runtime {

// Adds, in this order: GET /v1/schema, GET /v1/schema/{rpc}, POST /v1/call/{rpc}, and the route
// of every procedure of the table except the terminal session, whose route is its own.
void add_procedure_routes(Router& router,
                          std::shared_ptr<backend_host::BackendExecutionContext> context);

}  // namespace kestrelyn::runtime
