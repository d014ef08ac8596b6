#pragma once
// The daemon's route table. The procedure, schema, stream and terminal routes are added to the
// same Router by their own modules.

#include <memory>

#include "daemon/runtime/identity.hpp"
#include "daemon/runtime/router.hpp"

namespace kestrelyn::runtime {

// The router with the ping route: GET /_ipc/ping answers the ping record. Pings take no activity
// guard, so a daemon that only ever gets pinged still stops when idle.
std::shared_ptr<Router> build_router(const DaemonIdentity& identity);

}  // namespace kestrelyn::runtime
