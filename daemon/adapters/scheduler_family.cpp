// The scheduler procedures of the adapters, served by the scheduler module.

#include <utility>

#include "core/scheduler/dispatch.hpp"
#include "daemon/adapters/daemon_adapters.hpp"

namespace kestrelyn::adapters {

boost::asio::awaitable<backend_host::DispatchResult> DaemonAdapters::dispatch_scheduler(
    backend_host::SchedulerDispatch request, async::CancellationToken) {
  scheduler::SchedulerAccess access{db_, state_->scheduler_runnow_tx(), state_->scheduler_runnable_kinds(),
                                    base::time::system_clock()};
  return scheduler::dispatch_scheduler(std::move(access), std::move(request));
}

}  // namespace kestrelyn::adapters
