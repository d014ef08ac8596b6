#pragma once
// A clock that moves only when a test moves it, for schedules and grace periods without sleeps.
// Any thread may advance it while waits run on others (an io_context's threads, a client's
// blocking wait).

#include <chrono>
#include <memory>
#include <mutex>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>

#include "base/time/clock.hpp"
#include "ipc-types/codec/utc_time.hpp"

namespace kestrelyn::test {

class ManualClock final : public base::time::Clock {
 public:
  explicit ManualClock(boost::asio::any_io_executor executor, ipc::UtcTime start);

  ipc::UtcTime now() const override;
  SteadyTime steady_now() const override;
  boost::asio::awaitable<void> sleep_until(SteadyTime deadline) const override;

  // Moves both clocks forward and wakes every wait whose deadline has come.
  void advance(std::chrono::nanoseconds by);

  // Whether some wait is parked on a deadline still ahead of the clock.
  bool sleeper_waiting() const;
  // Whether some wait is parked on exactly this deadline.
  bool sleeper_until(SteadyTime deadline) const;
  // How many times a wait has parked so far.
  std::size_t parks() const;
  // Completes once a wait has parked since the last completion (at once for a park before the
  // call): callers look at parks() or the sleepers again after each.
  boost::asio::awaitable<void> next_park() const;

 private:
  using Signal = boost::asio::experimental::concurrent_channel<void(boost::system::error_code)>;
  // A one-slot channel rather than a timer: a wake-up given before the wait has started is kept.
  struct Sleeper {
    SteadyTime deadline;
    std::shared_ptr<Signal> wake;
  };

  // Recursive because a wake-up can resume its sleeper inline, on the thread that is advancing,
  // and the sleeper then takes the lock to leave the list.
  mutable std::recursive_mutex mutex_;
  ipc::UtcTime now_;
  SteadyTime steady_{};
  mutable std::vector<Sleeper> sleepers_;
  mutable std::size_t parks_ = 0;
  mutable Signal parked_;
};

}  // namespace kestrelyn::test
