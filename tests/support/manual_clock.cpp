#include "tests/support/manual_clock.hpp"

#include <algorithm>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace kestrelyn::test {

namespace asio = boost::asio;

ManualClock::ManualClock(asio::any_io_executor executor, ipc::UtcTime start)
    : now_(start), steady_(std::chrono::hours(1000)), parked_(executor, 1) {}

ipc::UtcTime ManualClock::now() const {
  std::lock_guard lock(mutex_);
  return now_;
}

ManualClock::SteadyTime ManualClock::steady_now() const {
  std::lock_guard lock(mutex_);
  return steady_;
}

asio::awaitable<void> ManualClock::sleep_until(SteadyTime deadline) const {
  auto wake = std::make_shared<Signal>(co_await asio::this_coro::executor, 1);
  {
    std::lock_guard lock(mutex_);
    if (deadline <= steady_) co_return;
    sleepers_.push_back({deadline, wake});
    ++parks_;
  }
  // A signal already pending tells the waiter the same.
  parked_.try_send(boost::system::error_code{});
  auto [ec] = co_await wake->async_receive(asio::as_tuple(asio::use_awaitable));
  (void)ec;
  std::lock_guard lock(mutex_);
  std::erase_if(sleepers_, [&](const Sleeper& s) { return s.wake == wake; });
}

void ManualClock::advance(std::chrono::nanoseconds by) {
  // Everything under the lock: a woken sleeper leaves the list only after this lets go of its
  // signal, so the last reference is always the sleeper's own, dropped on its own executor. A
  // signal released here instead could outlive the io_context it belongs to (a blocking wait's
  // private one is gone as soon as the wait returns).
  std::lock_guard lock(mutex_);
  now_ += by;
  steady_ += by;
  std::vector<std::shared_ptr<Signal>> due;
  for (auto& sleeper : sleepers_)
    if (sleeper.deadline <= steady_) due.push_back(sleeper.wake);
  for (auto& wake : due) wake->try_send(boost::system::error_code{});
}

bool ManualClock::sleeper_waiting() const {
  std::lock_guard lock(mutex_);
  return std::any_of(sleepers_.begin(), sleepers_.end(), [&](const Sleeper& s) { return s.deadline > steady_; });
}

bool ManualClock::sleeper_until(SteadyTime deadline) const {
  std::lock_guard lock(mutex_);
  return std::any_of(sleepers_.begin(), sleepers_.end(), [&](const Sleeper& s) { return s.deadline == deadline; });
}

std::size_t ManualClock::parks() const {
  std::lock_guard lock(mutex_);
  return parks_;
}

asio::awaitable<void> ManualClock::next_park() const {
  auto [ec] = co_await parked_.async_receive(asio::as_tuple(asio::use_awaitable));
  (void)ec;
}

}  // namespace kestrelyn::test
