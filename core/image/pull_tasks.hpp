#pragma once
// The daemon-wide registry of running pulls, keyed by the task id their callers chose. Each
// registration is told apart from a later one under the same id, so the end of an old pull's
// stream can never cancel a newer pull that reused its id.

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "core/async/cancellation.hpp"

namespace kestrelyn::image::progress {

// Which pull a registration is: the task id and the serial the registry gave it.
struct PullRegistration {
  std::string task_id;
  std::uint64_t serial{0};
  friend bool operator==(const PullRegistration&, const PullRegistration&) = default;
};

class PullTaskRegistry {
 public:
  // Registers the pull whose work stops when `cancel` is cancelled. A pull registered earlier
  // under the same id is cancelled: the newer one replaces it.
  PullRegistration insert(std::string task_id, async::CancellationToken cancel);

  // Takes the registration out without cancelling it, when it is still the one under its id.
  void remove(const PullRegistration& registration);

  // Takes the registration out and cancels its pull, when it is still the one under its id; a
  // newer pull under the same id is left alone.
  void cancel(const PullRegistration& registration);

  // Whether a pull is registered under the id.
  bool contains(const std::string& task_id) const;

 private:
  struct Entry {
    std::uint64_t serial;
    async::CancellationToken cancel;
  };
  mutable std::mutex mutex_;
  std::map<std::string, Entry, std::less<>> entries_;
  std::uint64_t next_serial_{1};
};

}  // namespace kestrelyn::image::progress
