/*
 * Declares one snapshot of resource use and registers it with the codec. It holds two memory
 * totals as unsigned 64-bit counts, three disk strings, and a list of processes, each described by
 * a WslProcess record. Every field of both records is required.
 */
#pragma once
// Resource use inside the managed distribution. The disk and process values are the listings'
// own text, not converted to numbers.

#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "ipc-types/codec/declare.hpp"

namespace kestrelyn::ipc {

// All three members are strings, including pid and memory_kb, so no numeric range is enforced on
// them here.
struct WslProcess {
  std::string name;
  std::string pid;
  std::string memory_kb;

  friend bool operator==(const WslProcess&, const WslProcess&) = default;
};

struct WslResourceUsage {
  // Both memory values are held as std::uint64_t and so cannot be negative. Nothing here keeps the
  // used value at or below the total.
  std::uint64_t memory_total_mb{};
  std::uint64_t memory_used_mb{};
  std::string disk_total;
  std::string disk_used;
  std::string disk_usage_percent;
  // An empty vector is a valid list with no processes.
  std::vector<WslProcess> processes;

  friend bool operator==(const WslResourceUsage&, const WslResourceUsage&) = default;
};

template <>
struct RecordDecl<WslProcess> {
  static constexpr std::string_view name = "WslProcess";
  static constexpr std::string_view doc = "";
  static constexpr auto fields() {
    using T = WslProcess;
    return std::make_tuple(required("name", &T::name),
                           required("pid", &T::pid),
                           required("memoryKb", &T::memory_kb));
  }
};

template <>
struct RecordDecl<WslResourceUsage> {
  static constexpr std::string_view name = "WslResourceUsage";
  static constexpr std::string_view doc = "";
  static constexpr auto fields() {
    using T = WslResourceUsage;
    return std::make_tuple(required("memoryTotalMb", &T::memory_total_mb),
                           required("memoryUsedMb", &T::memory_used_mb),
                           required("diskTotal", &T::disk_total),
                           required("diskUsed", &T::disk_used),
                           required("diskUsagePercent", &T::disk_usage_percent),
                           required("processes", &T::processes));
  }
};

}  // namespace kestrelyn::ipc
