#pragma once
// Time as a parameter: code whose decisions depend on the hour or on waiting takes a Clock, so
// schedules and grace periods are tested by moving a clock by hand instead of by sleeping.

#include <chrono>
#include <memory>

#include <boost/asio/awaitable.hpp>

#include "ipc-types/codec/utc_time.hpp"

namespace kestrelyn::time {

class Clock {
 public:
  using SteadyTime = std::chrono::steady_clock::time_point;

  virtual ~Clock();

  // The wall-clock instant, for what is stored and shown.
  virtual ipc::UtcTime now() const = 0;
  // The monotonic instant, for periods and deadlines: it never jumps when the wall clock is set.
  virtual SteadyTime steady_now() const = 0;
  // Completes once steady_now() has reached `deadline`. A wait that loses a race (awaitable
  // operators) is cancelled through its Asio cancellation slot and simply ends.
  virtual boost::asio::awaitable<void> sleep_until(SteadyTime deadline) const = 0;
};

// The system's clocks: std::chrono::system_clock and steady_clock, waits on an Asio timer.
std::shared_ptr<const Clock> system_clock();

}  // namespace kestrelyn::time
