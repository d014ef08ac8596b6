#pragma once
// A short memory of container restarts, so a rule can tell a burst from a single restart. The
// event workers record every "restart" event; rule matching counts them.

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "ipc-types/codec/utc_time.hpp"

namespace kestrelyn::alerts {

class RestartBurstSource {
 public:
  virtual ~RestartBurstSource() = default;
  virtual void record(std::string_view host_id, std::string_view container_id, ipc::UtcTime at) = 0;
  // The restarts of that container on that host with since <= time <= until.
  virtual std::uint64_t count_within(std::string_view host_id, std::string_view container_id, ipc::UtcTime since,
                                     ipc::UtcTime until) = 0;
};

// Kept in memory and lost when the daemon stops. Each container's queue keeps the restarts of
// the last `retention` before the newest time it was asked about.
class InMemoryRestartSource final : public RestartBurstSource {
 public:
  explicit InMemoryRestartSource(std::chrono::nanoseconds retention) : retention_(retention) {}

  void record(std::string_view host_id, std::string_view container_id, ipc::UtcTime at) override;
  std::uint64_t count_within(std::string_view host_id, std::string_view container_id, ipc::UtcTime since,
                             ipc::UtcTime until) override;

 private:
  using Key = std::pair<std::string, std::string>;
  // Drops the front entries earlier than `reference` minus the retention.
  void prune(std::deque<ipc::UtcTime>& queue, ipc::UtcTime reference) const;

  std::chrono::nanoseconds retention_;
  std::mutex mutex_;
  std::map<Key, std::deque<ipc::UtcTime>, std::less<>> restarts_;
};

}  // namespace kestrelyn::alerts
