#pragma once
// The resource-statistics stream: its parameters and the sample each data frame carries.

#include <cstdint>
#include <string>

#include "ipc-types/codec/declare.hpp"

namespace kestrelyn::ipc {

struct StatsStreamParams {
  std::string container_id{};
  friend bool operator==(const StatsStreamParams&, const StatsStreamParams&) = default;
};

// Every counter is required and 0 when the engine reports nothing, so a renderer never has to
// tell a missing value from an idle container.
struct StatsSnapshot {
  std::string timestamp{};  // when the daemon took the sample, RFC 3339 UTC
  double cpu_percent{};     // 100 per fully used processor
  std::uint64_t memory_usage_bytes{};
  std::uint64_t memory_limit_bytes{};
  double memory_percent{};
  std::uint64_t network_rx_bytes{};
  std::uint64_t network_tx_bytes{};
  std::uint64_t block_read_bytes{};
  std::uint64_t block_write_bytes{};
  std::uint64_t pids{};
  friend bool operator==(const StatsSnapshot&, const StatsSnapshot&) = default;
};

template <>
struct RecordDecl<StatsStreamParams> {
  static constexpr std::string_view name = "StatsStreamParams";
  static constexpr std::string_view doc = "";
  static constexpr auto fields() {
    return std::make_tuple(required("containerId", &StatsStreamParams::container_id));
  }
};

template <>
struct RecordDecl<StatsSnapshot> {
  static constexpr std::string_view name = "StatsSnapshot";
  static constexpr std::string_view doc = "";
  static constexpr auto fields() {
    return std::make_tuple(required("timestamp", &StatsSnapshot::timestamp),
                           required("cpuPercent", &StatsSnapshot::cpu_percent),
                           required("memoryUsageBytes", &StatsSnapshot::memory_usage_bytes),
                           required("memoryLimitBytes", &StatsSnapshot::memory_limit_bytes),
                           required("memoryPercent", &StatsSnapshot::memory_percent),
                           required("networkRxBytes", &StatsSnapshot::network_rx_bytes),
                           required("networkTxBytes", &StatsSnapshot::network_tx_bytes),
                           required("blockReadBytes", &StatsSnapshot::block_read_bytes),
                           required("blockWriteBytes", &StatsSnapshot::block_write_bytes),
                           required("pids", &StatsSnapshot::pids));
  }
};

}  // namespace kestrelyn::ipc
