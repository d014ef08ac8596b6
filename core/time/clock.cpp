/*
 * Implements Clock over the standard system and steady clocks, and hands out one shared instance
 * of it.
 */
#include "core/time/clock.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace kestrelyn::time {

Clock::~Clock() = default;

namespace {

class SystemClock final : public Clock {
 public:
  ipc::UtcTime now() const override {
    return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
  }

  SteadyTime steady_now() const override { return std::chrono::steady_clock::now(); }

  boost::asio::awaitable<void> sleep_until(SteadyTime deadline) const override {
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, deadline);
    // The error code is dropped, so a timer cancelled by a lost race ends the wait without
    // throwing.
    auto [ec] = co_await timer.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
    (void)ec;
  }
};

}  // namespace

std::shared_ptr<const Clock> system_clock() {
  // A function-local static is built once, thread-safely, and every caller shares it.
  static const auto clock = std::make_shared<const SystemClock>();
  return clock;
}

}  // namespace kestrelyn::time
