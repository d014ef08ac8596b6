/*
 * Declares the request bodies of the scheduler procedures. Each struct is paired with a RecordDecl
 * that gives its name, its doc text and a fields() tuple binding each camelCase wire key to a
 * member pointer. Because of that pairing, a member and its declared key must change together.
 * UpsertSchedulerTaskParams nests its payload under a single "input" key instead of flattening it.
 * ListSchedulerTasksParams declares no fields and marks itself unit instead.
 */
#pragma once
// Request bodies of the scheduler procedures.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "ipc-types/codec/declare.hpp"
#include "ipc-types/scheduler/task_kind.hpp"
#include "ipc-types/scheduler/task_schedule.hpp"

namespace kestrelyn::ipc {

// kind, schedule, enabled and configJson use the same C++ types and wire keys as the matching
// fields of SchedulerTaskRecord.
struct UpsertSchedulerTaskInput {
  std::optional<std::string> id;  // absent inserts a new task
  TaskKind kind{};
  TaskSchedule schedule;
  bool enabled{};
  // Declared as a plain std::string, so the configuration travels as text inside the request
  // rather than as a nested JSON object.
  std::string config_json;

  friend bool operator==(const UpsertSchedulerTaskInput&, const UpsertSchedulerTaskInput&) = default;
};

struct UpsertSchedulerTaskParams {
  UpsertSchedulerTaskInput input;

  friend bool operator==(const UpsertSchedulerTaskParams&, const UpsertSchedulerTaskParams&) = default;
};

struct SetSchedulerTaskEnabledParams {
  std::string task_id;
  bool enabled{};

  friend bool operator==(const SetSchedulerTaskEnabledParams&, const SetSchedulerTaskEnabledParams&) = default;
};

struct RunSchedulerTaskNowParams {
  std::string task_id;

  friend bool operator==(const RunSchedulerTaskNowParams&, const RunSchedulerTaskNowParams&) = default;
};

struct ListSchedulerTaskRunsParams {
  std::string task_id;
  std::optional<std::uint32_t> limit;  // absent leaves the count to the scheduler

  friend bool operator==(const ListSchedulerTaskRunsParams&, const ListSchedulerTaskRunsParams&) = default;
};

struct ListSchedulerTasksParams {
  friend bool operator==(const ListSchedulerTasksParams&, const ListSchedulerTasksParams&) = default;
};

template <>
struct RecordDecl<UpsertSchedulerTaskInput> {
  static constexpr std::string_view name = "UpsertSchedulerTaskInput";
  static constexpr std::string_view doc =
      "Input payload for `upsert_scheduler_task` — an absent `id` inserts a new task, a present "
      "`id` updates the task with that id.";
  // The tuple follows member order. Only id is declared through optional_null, matching its place
  // as the only std::optional member.
  static constexpr auto fields() {
    using T = UpsertSchedulerTaskInput;
    return std::make_tuple(optional_null("id", &T::id),
                           required("kind", &T::kind),
                           required("schedule", &T::schedule),
                           required("enabled", &T::enabled),
                           required("configJson", &T::config_json));
  }
};

template <>
struct RecordDecl<UpsertSchedulerTaskParams> {
  static constexpr std::string_view name = "UpsertSchedulerTaskParams";
  static constexpr std::string_view doc =
      "Params for `upsert_scheduler_task`. Returns `SchedulerTaskRecord`.";
  static constexpr auto fields() {
    // The whole upsert payload sits under the one key "input", so an upsert request nests the task
    // one level deeper than the other params in this file.
    return std::make_tuple(required("input", &UpsertSchedulerTaskParams::input));
  }
};

template <>
struct RecordDecl<SetSchedulerTaskEnabledParams> {
  static constexpr std::string_view name = "SetSchedulerTaskEnabledParams";
  static constexpr std::string_view doc =
      "Params for `set_scheduler_task_enabled`. Returns nothing.";
  static constexpr auto fields() {
    using T = SetSchedulerTaskEnabledParams;
    return std::make_tuple(required("taskId", &T::task_id), required("enabled", &T::enabled));
  }
};

template <>
struct RecordDecl<RunSchedulerTaskNowParams> {
  static constexpr std::string_view name = "RunSchedulerTaskNowParams";
  static constexpr std::string_view doc = "Params for `run_scheduler_task_now`.";
  static constexpr auto fields() {
    return std::make_tuple(required("taskId", &RunSchedulerTaskNowParams::task_id));
  }
};

template <>
struct RecordDecl<ListSchedulerTaskRunsParams> {
  static constexpr std::string_view name = "ListSchedulerTaskRunsParams";
  static constexpr std::string_view doc =
      "Params for `list_scheduler_task_runs`. Returns a list of `TaskRunRecord`.";
  static constexpr auto fields() {
    using T = ListSchedulerTaskRunsParams;
    // taskId is required while limit may be left out, so a request naming only the task is
    // accepted.
    return std::make_tuple(required("taskId", &T::task_id), optional_null("limit", &T::limit));
  }
};

template <>
struct RecordDecl<ListSchedulerTasksParams> {
  static constexpr std::string_view name = "ListSchedulerTasksParams";
  static constexpr std::string_view doc =
      "Params for `list_scheduler_tasks` (unit-shaped — no inputs).\n\n"
      "Returns a list of `SchedulerTaskRecord`.";
  // DockerInfoParams and SystemDfParams return an empty fields() tuple. This type has no fields()
  // at all and sets unit instead.
  static constexpr bool unit = true;
};

}  // namespace kestrelyn::ipc
