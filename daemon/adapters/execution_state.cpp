/*
 * Forwards engine lookups to the shared engine cache and SSH forward setup to the remote-forward
 * registry, which was built over that same cache. It also keeps the scheduler worker's run-now
 * sender and runnable kinds behind one mutex, so that request threads can read them while the
 * worker attaches them.
 */
#include "daemon/adapters/execution_state.hpp"

namespace kestrelyn::adapters {

boost::asio::awaitable<std::expected<engine::EngineHandle, host_resolver::HostResolveError>>
DaemonExecutionState::get_engine(state::DockerClient endpoint, async::CancellationToken token) {
  return engines_.get_engine(std::move(endpoint), std::move(token));
}

boost::asio::awaitable<std::expected<state::DockerClient, host_resolver::HostResolveError>>
DaemonExecutionState::ensure_remote_forward(host_resolver::RemoteTarget target, async::CancellationToken token) {
  return forwards_.ensure(std::move(target), std::move(token));
}

void DaemonExecutionState::attach_scheduler_runnow_tx(scheduler::RunNowSender sender) {
  // Holding the mutex across the check and the set makes them one step, so two racing attachments
  // cannot both find the slot empty.
  std::lock_guard lock(scheduler_mutex_);
  if (!scheduler_runnow_tx_) scheduler_runnow_tx_ = std::move(sender);
}

void DaemonExecutionState::attach_scheduler_runnable_kinds(scheduler::TaskKinds kinds) {
  std::lock_guard lock(scheduler_mutex_);
  if (!scheduler_runnable_kinds_) scheduler_runnable_kinds_ = std::move(kinds);
}

std::optional<scheduler::RunNowSender> DaemonExecutionState::scheduler_runnow_tx() const {
  std::lock_guard lock(scheduler_mutex_);
  // Returned by value under the lock, so the caller keeps its own sender even if an attachment
  // happens afterwards.
  return scheduler_runnow_tx_;
}

scheduler::TaskKinds DaemonExecutionState::scheduler_runnable_kinds() const {
  std::lock_guard lock(scheduler_mutex_);
  return scheduler_runnable_kinds_.value_or(scheduler::TaskKinds{});
}

}  // namespace kestrelyn::adapters
