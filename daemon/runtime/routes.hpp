#pragma once
// The daemon's route table. The procedure, schema, stream and terminal routes are added to the
// same Router by their own modules.

#include <memory>

#include "core/backend_host/execution_context.hpp"
#include "daemon/runtime/identity.hpp"
#include "daemon/runtime/router.hpp"

namespace kestrelyn::runtime {

// The router with the ping route (GET /_ipc/ping answers the ping record) and the procedure
// routes served through `context`. Pings take no activity guard, so a daemon that only ever
// gets pinged still stops when idle.
std::shared_ptr<Router> build_router(const DaemonIdentity& identity,
                                     std::shared_ptr<backend_host::BackendExecutionContext> context);

}  // namespace kestrelyn::runtime
