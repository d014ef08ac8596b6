#pragma once
// The five alert procedures at the procedure edge: list, upsert, delete and reset of rules, and
// the list of fired alerts. Each is one store operation on the database thread; its failures
// become coded errors whose codes begin "alert_rule_".

#include <boost/asio/awaitable.hpp>

#include "core/alerts/error.hpp"
#include "core/backend_host/dispatch_error.hpp"
#include "core/backend_host/execution_context.hpp"
#include "core/backend_host/requests/alerts.hpp"
#include "core/db/db_handle.hpp"

namespace kestrelyn::alerts {

// The list of fired alerts shows this many when the caller names no limit.
inline constexpr std::uint64_t kDefaultEventListLimit = 100;

// Validation answers 400 with its text alone, NotFound 404, BuiltinProtected 409; Db, Json and
// the host failures 500 with their display texts; Other a plain 500 with its text alone.
backend_host::DispatchError to_dispatch_error(const AlertError& error);

boost::asio::awaitable<backend_host::DispatchResult> dispatch_alerts(db::DaemonDbHandle db,
                                                                    backend_host::AlertsDispatch request);

}  // namespace kestrelyn::alerts
