/*
 * SchedulerDispatch alternatives go by value to dispatch_scheduler, which takes no host.
 */
#pragma once
// Stored scheduler tasks and their runs.

#include <variant>

#include "ipc-types/scheduler/scheduler_params.hpp"

namespace kestrelyn::backend_host {

struct SchedulerDispatch {
  // List carries no record; as the first alternative, it is the default-constructed value.
  struct List {};
  struct Upsert {
    ipc::UpsertSchedulerTaskParams params;
  };
  struct SetEnabled {
    ipc::SetSchedulerTaskEnabledParams params;
  };
  struct RunNow {
    ipc::RunSchedulerTaskNowParams params;
  };
  struct ListRuns {
    ipc::ListSchedulerTaskRunsParams params;
  };
  std::variant<List, Upsert, SetEnabled, RunNow, ListRuns> value;
};

}  // namespace kestrelyn::backend_host
