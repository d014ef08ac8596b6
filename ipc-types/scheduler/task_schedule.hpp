#pragma once
// When a task runs: a cron expression or a fixed interval. The same compact text is what the
// scheduler stores, so its form ({"kind":...,"value":...}) must stay stable.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "ipc-types/codec/declare.hpp"

namespace kestrelyn::ipc {

struct CronScheduleTag {};
struct IntervalScheduleTag {};

// The record accepts any cron text and any interval, zero and negative ones included; the
// scheduler refuses what it cannot run when a task is stored.
using CronSchedule = Content<std::string, CronScheduleTag>;
using IntervalSchedule = Content<std::int64_t, IntervalScheduleTag>;

struct TaskSchedule {
  std::variant<CronSchedule, IntervalSchedule> value;

  friend bool operator==(const TaskSchedule&, const TaskSchedule&) = default;
};

template <>
struct UnionDecl<TaskSchedule> {
  static constexpr std::string_view name = "TaskSchedule";
  static constexpr std::string_view doc =
      "Schedule shape — either a cron expression or a fixed interval in seconds.\n\n"
      "Written as `{\"kind\": \"cron\", \"value\": \"0 0 * * *\"}` or "
      "`{\"kind\": \"interval_seconds\", \"value\": 300}`, which matches the wire format of the "
      "existing desktop frontend.";
  static constexpr UnionStyle style = UnionStyle::AdjacentContent;
  static constexpr std::string_view tag = "kind";
  static constexpr std::string_view content = "value";
  static constexpr std::array variants = {
      VariantName{"cron", "Cron"},
      VariantName{"interval_seconds", "IntervalSeconds"},
  };
};

}  // namespace kestrelyn::ipc
