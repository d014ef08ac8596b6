#pragma once
// What a stream's consumer receives: records, heartbeats, counts of lost frames, and the end.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <variant>

#include "core/error/core_error.hpp"
#include "base/time/clock.hpp"

namespace kestrelyn::streaming {

template <class T>
struct StreamFrame {
  struct Data {
    T record;
  };
  struct Heartbeat {};
  // Records and heartbeats that could not be queued since the previous report.
  struct Dropped {
    std::uint64_t count = 0;
  };
  struct End {};
  struct Error {
    error::CoreError error;
  };
  std::variant<Data, Heartbeat, Dropped, End, Error> value;
};

struct StreamConfig {
  std::size_t buffer = 256;                       // queued frames before records are dropped
  std::chrono::steady_clock::duration heartbeat = std::chrono::seconds(15);
  // How long a record that finds the queue full waits for the reader to make room; a reader
  // that takes nothing in that time has stalled and loses records until it takes one again.
  std::chrono::steady_clock::duration stall = std::chrono::seconds(2);
  // What the heartbeat period is measured on.
  std::shared_ptr<const base::time::Clock> clock = base::time::system_clock();
};

}  // namespace kestrelyn::streaming
