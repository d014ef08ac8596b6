#pragma once
// The five scheduler procedures at the procedure edge: list, upsert, set_enabled, list_runs and
// run_now, each one store call on the database thread, with failures as coded dispatch errors
// whose codes begin "scheduler_" (or "db_handle_error" when the database thread is gone).

#include <expected>
#include <optional>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/backend_host/execution_context.hpp"
#include "core/backend_host/requests/scheduler.hpp"
#include "core/db/db_handle.hpp"
#include "core/scheduler/error.hpp"
#include "core/scheduler/repository.hpp"
#include "core/scheduler/worker.hpp"
#include "base/time/clock.hpp"

namespace kestrelyn::scheduler {

// What the procedures use of the daemon: the database, and the worker's run-now sender and
// runnable kinds once the worker is attached (none and empty before).
struct SchedulerAccess {
  db::DaemonDbHandle db;
  std::optional<RunNowSender> runnow;
  TaskKinds runnable;
  std::shared_ptr<const base::time::Clock> clock;
};

template <class T>
using Answer = std::expected<T, backend_host::DispatchError>;

boost::asio::awaitable<Answer<std::vector<ipc::SchedulerTaskRecord>>> list(SchedulerAccess access);
boost::asio::awaitable<Answer<ipc::SchedulerTaskRecord>> upsert(SchedulerAccess access,
                                                                ipc::UpsertSchedulerTaskParams params);
boost::asio::awaitable<Answer<void>> set_enabled(SchedulerAccess access, ipc::SetSchedulerTaskEnabledParams params);
boost::asio::awaitable<Answer<std::vector<ipc::TaskRunRecord>>> list_runs(SchedulerAccess access,
                                                                         ipc::ListSchedulerTaskRunsParams params);
// Claims a run and hands it to the worker without waiting for it.
boost::asio::awaitable<Answer<ipc::RunSchedulerTaskNowResult>> run_now(SchedulerAccess access,
                                                                      ipc::RunSchedulerTaskNowParams params);

backend_host::DispatchError map_repo_err(const SchedulerRepositoryError& error);
backend_host::DispatchError map_db_err(const db::DbError& error);

// One procedure of the family, answered as its JSON value (null for set_enabled).
boost::asio::awaitable<backend_host::DispatchResult> dispatch_scheduler(SchedulerAccess access,
                                                                       backend_host::SchedulerDispatch request);

}  // namespace kestrelyn::scheduler
