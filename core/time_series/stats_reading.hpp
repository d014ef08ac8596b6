#pragma once
// Figures out of one engine stats reading (the Docker Engine API's container stats document),
// and the previous readings that give a single one-shot reading its CPU delta.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ipc-types/codec/declare.hpp"

namespace kestrelyn::time_series {

// CPU time per wall-clock time between "preread" and "read", in percent of one CPU; nothing
// when either time does not read or they lie not within (0, 1 h].
std::optional<double> cpu_percent_wall_clock(const ipc::Json& stats);

// The wall-clock figure when there is one, else the engine's system-time delta times the
// online CPUs; 0 when a delta is not positive.
double cpu_percent_from_stats(const ipc::Json& stats);

// Usage over limit, in percent; 0 without a positive limit.
double mem_percent_from_stats(const ipc::Json& stats);

// Bytes received and sent over all networks, saturating.
std::pair<std::uint64_t, std::uint64_t> network_io_from_stats(const ipc::Json& stats);

// Bytes read and written ("read"/"Read", "write"/"Write" entries only), saturating.
std::pair<std::uint64_t, std::uint64_t> block_io_from_stats(const ipc::Json& stats);

// One container's CPU counters of an earlier reading.
struct CpuBaseline {
  ipc::Json cpu_stats;
  ipc::Json read;
};

// Per host, the CPU counters each container had at the previous pass.
class CpuBaselines {
 public:
  // Gives each reading the same container's previous counters as its "precpu_stats" and
  // "preread" (its own, so a first reading counts 0, when there are none or the counter went
  // backwards, as after a restart), then keeps this pass's counters; containers not read in
  // this pass lose theirs.
  void carry(std::vector<std::pair<std::string, ipc::Json>>& readings);

  std::size_t size() const { return baselines_.size(); }

 private:
  std::map<std::string, CpuBaseline> baselines_;
};

}  // namespace kestrelyn::time_series
