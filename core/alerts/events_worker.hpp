#pragma once
// The engine-event workers: one manager task that keeps one worker per known host, each
// following its host's engine events and handing them to the event alert path.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "core/alerts/evaluator.hpp"
#include "core/async/cancellation.hpp"
#include "core/async/joinable_task.hpp"

namespace kestrelyn::alerts {

namespace detail {
struct WorkersShared;
}

// The running event workers: one manager task that keeps one worker per known host.
class EventsWorkers {
 public:
  // Completes once the manager and every worker have ended (after the token given to
  // spawn_events_workers was cancelled); the manager's failure text when it threw.
  boost::asio::awaitable<std::optional<std::string>> join() const;

  // The hosts that have a worker now.
  std::vector<std::string> hosts() const;

 private:
  friend EventsWorkers spawn_events_workers(std::shared_ptr<const AlertEvaluator>, boost::asio::any_io_executor,
                                            async::CancellationToken);
  EventsWorkers(std::shared_ptr<detail::WorkersShared> shared, async::JoinableTask manager)
      : shared_(std::move(shared)), manager_(std::move(manager)) {}
  std::shared_ptr<detail::WorkersShared> shared_;
  async::JoinableTask manager_;
};

// Reconciles at once, then every reconcile interval: hosts that left the list lose their
// worker, new hosts get one, and so do hosts whose saved settings changed or whose worker
// failed. Cancelling `token` stops every worker and then the manager.
EventsWorkers spawn_events_workers(std::shared_ptr<const AlertEvaluator> evaluator,
                                   boost::asio::any_io_executor executor, async::CancellationToken token);

}  // namespace kestrelyn::alerts
