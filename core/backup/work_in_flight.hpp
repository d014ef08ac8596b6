#pragma once
// Backup work that runs on after the call that started it: the jobs of backup and restore
// streams, which a client that leaves only cancels, the creation of a helper container that its
// run stopped waiting for, and the removal of a helper whose owner was unwound. The daemon's
// shutdown waits for all of it once its server has stopped the streams: work cut off by the end
// of the process would leave a container stopped, helper containers and a working folder full of
// volume data behind.

#include <boost/asio/awaitable.hpp>

namespace kestrelyn::backup {

// Counts one piece of work from its creation, before any wait could look, to its destruction.
class WorkInFlight {
 public:
  WorkInFlight();
  WorkInFlight(WorkInFlight&& other) noexcept;
  WorkInFlight& operator=(WorkInFlight&&) = delete;
  WorkInFlight(const WorkInFlight&) = delete;
  ~WorkInFlight();

 private:
  bool counted_{true};
};

// Completes once every piece of work counted so far has ended.
boost::asio::awaitable<void> work_in_flight_ended();

}  // namespace kestrelyn::backup
