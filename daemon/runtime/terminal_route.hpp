#pragma once
// GET /v1/container/terminal:session: an interactive shell in a container over WebSocket.
// Everything that can fail with an ordinary HTTP answer (the handshake, the query, the host, the
// engine, the exec's creation, start and first size) is done before the switch; afterwards the
// terminal session reports its own failures as terminal messages.

#include <memory>

#include "core/backend_host/dispatch_error.hpp"
#include "core/backend_host/execution_context.hpp"
#include "daemon/runtime/router.hpp"

namespace kestrelyn::runtime {

void add_terminal_route(Router& router, std::shared_ptr<backend_host::BackendExecutionContext> context);

// A refusal before the switch. Errors whose text starts with "container_not_found:",
// "exec_create_failed:" or "exec_start_failed:" get their code: 404 for the first, 500 for the
// others, body {"error": {"code", "message"}}; every other error answers as any procedure would.
HttpResponse terminal_preupgrade_error_response(const backend_host::DispatchError& error);

}  // namespace kestrelyn::runtime
