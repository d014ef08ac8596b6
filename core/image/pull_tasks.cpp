/*
 * Keeps one cancellation token per pull task id under a mutex, each stamped with a serial from a
 * counter that only grows, so remove and cancel act only on the exact registration they were
 * handed. Tokens taken out of the map are cancelled only after the lock is released.
 */
#include "core/image/pull_tasks.hpp"

#include <optional>
#include <utility>

namespace kestrelyn::image::progress {

PullRegistration PullTaskRegistry::insert(std::string task_id, async::CancellationToken cancel) {
  std::optional<async::CancellationToken> replaced;
  PullRegistration registration;
  {
    std::lock_guard lock(mutex_);
    // Serials start at 1 and rise with every insert, even for a reused id: inserting "a" twice
    // gives serials 1 and then 2.
    registration = PullRegistration{task_id, next_serial_++};
    auto [at, inserted] = entries_.try_emplace(std::move(task_id), Entry{registration.serial, cancel});
    if (!inserted) {
      replaced = std::move(at->second.cancel);
      at->second = Entry{registration.serial, std::move(cancel)};
    }
  }
  // Cancelling runs callbacks; never under our lock.
  if (replaced) replaced->cancel();
  return registration;
}

void PullTaskRegistry::remove(const PullRegistration& registration) {
  std::lock_guard lock(mutex_);
  auto at = entries_.find(registration.task_id);
  // A stale handle such as {"a", 1}, after serial 2 has replaced it under "a", finds a different
  // serial and erases nothing.
  if (at != entries_.end() && at->second.serial == registration.serial) entries_.erase(at);
}

void PullTaskRegistry::cancel(const PullRegistration& registration) {
  std::optional<async::CancellationToken> taken;
  {
    std::lock_guard lock(mutex_);
    auto at = entries_.find(registration.task_id);
    if (at == entries_.end() || at->second.serial != registration.serial) return;
    taken = std::move(at->second.cancel);
    entries_.erase(at);
  }
  taken->cancel();
}

bool PullTaskRegistry::contains(const std::string& task_id) const {
  std::lock_guard lock(mutex_);
  return entries_.find(task_id) != entries_.end();
}

}  // namespace kestrelyn::image::progress
