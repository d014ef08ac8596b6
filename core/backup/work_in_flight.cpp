/*
 * Keeps a process-wide count of live WorkInFlight objects and lets coroutines wait until that
 * count drops to zero. Each waiter parks a wake signal in a shared list, and the destructor that
 * brings the count to zero wakes every signal in it.
 */
#include "core/backup/work_in_flight.hpp"

#include <cstddef>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include <boost/asio/this_coro.hpp>

#include "base/async/wake_signal.hpp"

namespace kestrelyn::backup {

namespace {

using InFlightWait = std::shared_ptr<base::async::WakeSignal>;

struct InFlight {
  std::mutex mutex;
  std::size_t count{0};
  std::vector<InFlightWait> waits;
};

InFlight& in_flight() {
  static InFlight all;
  return all;
}

}  // namespace

WorkInFlight::WorkInFlight() {
  std::lock_guard lock(in_flight().mutex);
  ++in_flight().count;
}

// The moved-from object stops counting, so each construction is matched by one decrement only.
WorkInFlight::WorkInFlight(WorkInFlight&& other) noexcept : counted_(std::exchange(other.counted_, false)) {}

WorkInFlight::~WorkInFlight() {
  if (!counted_) return;
  std::vector<InFlightWait> waits;
  {
    std::lock_guard lock(in_flight().mutex);
    // Only the decrement that reaches zero wakes anyone. The waits are copied so they can be woken
    // after the lock is released.
    if (--in_flight().count != 0) return;
    waits = in_flight().waits;
  }
  // Outside the lock: a wake-up can resume its wait at once, on this thread.
  for (const auto& wait : waits) wait->wake();
}

boost::asio::awaitable<void> work_in_flight_ended() {
  auto wait = std::make_shared<base::async::WakeSignal>(co_await boost::asio::this_coro::executor);
  {
    std::lock_guard lock(in_flight().mutex);
    if (in_flight().count == 0) co_return;
    in_flight().waits.push_back(wait);
  }
  // After a wake-up the count is read again, so work that started in the meantime keeps the wait
  // going. A false result from the wait also ends it.
  while (true) {
    bool woken = co_await wait->wait();
    std::lock_guard lock(in_flight().mutex);
    if (!woken || in_flight().count == 0) {
      std::erase(in_flight().waits, wait);
      co_return;
    }
  }
}

}  // namespace kestrelyn::backup
