/*
 * Remembers container restart times in memory, one queue per host and container pair, guarded by
 * one mutex. Both record and count_within first drop entries older than the retention before their
 * own reference time, then append or count.
 */
#include "core/alerts/restart_source.hpp"

#include "core/alerts/instant_math.hpp"

namespace kestrelyn::alerts {

void InMemoryRestartSource::prune(std::deque<ipc::UtcTime>& queue, ipc::UtcTime reference) const {
  auto cutoff = saturating_sub(reference, retention_);
  while (!queue.empty() && queue.front() < cutoff) queue.pop_front();
}

void InMemoryRestartSource::record(std::string_view host_id, std::string_view container_id, ipc::UtcTime at) {
  std::lock_guard lock(mutex_);
  auto& queue = restarts_[Key{std::string(host_id), std::string(container_id)}];
  prune(queue, at);
  queue.push_back(at);
}

std::uint64_t InMemoryRestartSource::count_within(std::string_view host_id, std::string_view container_id,
                                                  ipc::UtcTime since, ipc::UtcTime until) {
  std::lock_guard lock(mutex_);
  auto found = restarts_.find(Key{std::string(host_id), std::string(container_id)});
  if (found == restarts_.end()) return 0;
  // Counting also prunes against `until`, so a `since` earlier than until minus retention cannot
  // reach entries already dropped.
  prune(found->second, until);
  std::uint64_t count = 0;
  for (auto time : found->second) {
    if (since <= time && time <= until) ++count;
  }
  return count;
}

}  // namespace kestrelyn::alerts
