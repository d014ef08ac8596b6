#pragma once
// Time as a parameter: code whose decisions depend on the hour or on waiting takes a Clock, so
// schedules, grace periods and time limits are tested by moving a clock by hand instead of by
// sleeping. Both programs use it: the daemon in its coroutines, the client also from plain code.

#include <chrono>
#include <memory>

#include <boost/asio/awaitable.hpp>

namespace kestrelyn::base::time {

class Clock {
 public:
  // The same type as the records' UTC instant, so what now() gives is stored as it is.
  using WallTime = std::chrono::sys_time<std::chrono::nanoseconds>;
  using SteadyTime = std::chrono::steady_clock::time_point;

  virtual ~Clock();

  // The wall-clock instant, for what is stored and shown.
  virtual WallTime now() const = 0;
  // The monotonic instant, for periods and deadlines: it never jumps when the wall clock is set.
  virtual SteadyTime steady_now() const = 0;
  // Completes once steady_now() has reached `deadline`. A wait that loses a race (awaitable
  // operators) is cancelled through its Asio cancellation slot and simply ends.
  virtual boost::asio::awaitable<void> sleep_until(SteadyTime deadline) const = 0;
};

// The system's clocks: std::chrono::system_clock and steady_clock, waits on an Asio timer.
std::shared_ptr<const Clock> system_clock();

// Blocks the calling thread until `clock` reaches `deadline`, for code that runs no io_context
// of its own. Never call it from an io thread.
void block_until(const Clock& clock, Clock::SteadyTime deadline);

}  // namespace kestrelyn::base::time
