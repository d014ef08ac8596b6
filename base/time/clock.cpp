/*
 * Supplies the real Clock. Wall time is system_clock cast to nanoseconds, monotonic time comes
 * from steady_clock, and waits use an Asio steady_timer on the awaiting coroutine's executor.
 * system_clock() hands out one shared instance. block_until runs any Clock's sleep on a private
 * io_context so that plain code can wait.
 */
#include "base/time/clock.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace kestrelyn::base::time {

Clock::~Clock() = default;

namespace {

class SystemClock final : public Clock {
 public:
  WallTime now() const override {
    return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
  }

  SteadyTime steady_now() const override { return std::chrono::steady_clock::now(); }

  boost::asio::awaitable<void> sleep_until(SteadyTime deadline) const override {
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, deadline);
    // as_tuple turns a cancelled wait's error into a value instead of an exception, so
    // cancellation ends the wait just as expiry does.
    auto [ec] = co_await timer.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
    (void)ec;
  }
};

}  // namespace

std::shared_ptr<const Clock> system_clock() {
  // A function-local static: it is built once, with thread-safe initialisation, and every caller
  // shares it.
  static const auto clock = std::make_shared<const SystemClock>();
  return clock;
}

void block_until(const Clock& clock, Clock::SteadyTime deadline) {
  boost::asio::io_context io;
  boost::asio::co_spawn(io, clock.sleep_until(deadline), boost::asio::detached);
  // The sleep is the context's only work, so run() returns once it completes.
  io.run();
}

}  // namespace kestrelyn::base::time
