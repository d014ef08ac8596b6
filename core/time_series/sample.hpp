#pragma once
// One container's resource sample, as the sampler stores it in stats_samples_raw.

#include <cstdint>
#include <string>

#include "ipc-types/codec/utc_time.hpp"

namespace kestrelyn::time_series {

struct TimeSeriesSample {
  std::string host_id;
  std::string container_id;  // the engine's full id
  double cpu_percent{};      // of one CPU: two busy cores read 200
  double mem_percent{};      // of the memory limit
  // The engine's running totals, at most the largest signed 64-bit value.
  std::int64_t net_rx_bytes{};
  std::int64_t net_tx_bytes{};
  std::int64_t blk_read_bytes{};
  std::int64_t blk_write_bytes{};
  ipc::UtcTime ts{};

  friend bool operator==(const TimeSeriesSample&, const TimeSeriesSample&) = default;
};

}  // namespace kestrelyn::time_series
