/*
 * Declares the reply shapes of the scheduler procedures with their wire mappings: a stored task,
 * one run of a task, and the result holding a run id. Every std::optional member is declared
 * through optional_null, and every other member through required.
 */
#pragma once
// What the scheduler procedures answer: stored tasks, their runs, and the id of a started run.

#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "ipc-types/codec/declare.hpp"
#include "ipc-types/codec/utc_time.hpp"
#include "ipc-types/scheduler/task_kind.hpp"
#include "ipc-types/scheduler/task_schedule.hpp"

namespace kestrelyn::ipc {

// Repeats the upsert input's fields and adds scheduling state. That state is next_run_at,
// is_running, and the last_run_* group describing the latest run.
struct SchedulerTaskRecord {
  std::string id;
  TaskKind kind{};
  TaskSchedule schedule;
  bool enabled{};
  std::string config_json;  // kept verbatim as the client sent it
  std::optional<UtcTime> next_run_at;
  bool is_running{};
  // Each last_run_* field is its own optional, so the type allows any mix of them to be set or
  // absent.
  std::optional<UtcTime> last_run_started_at;
  std::optional<UtcTime> last_run_finished_at;
  // Status is free text here, unlike kind, which is an enum, so the record itself does not limit
  // which status strings appear.
  std::optional<std::string> last_run_status;
  std::optional<std::string> last_run_message;

  friend bool operator==(const SchedulerTaskRecord&, const SchedulerTaskRecord&) = default;
};

struct TaskRunRecord {
  std::string id;
  std::string task_id;
  // started_at is the only non-optional time in a run and is value-initialized in a
  // default-constructed record. finished_at and message may be absent.
  UtcTime started_at{};
  std::optional<UtcTime> finished_at;
  std::string status;
  std::optional<std::string> message;

  friend bool operator==(const TaskRunRecord&, const TaskRunRecord&) = default;
};

struct RunSchedulerTaskNowResult {
  std::string run_id;

  friend bool operator==(const RunSchedulerTaskNowResult&, const RunSchedulerTaskNowResult&) = default;
};

template <>
struct RecordDecl<SchedulerTaskRecord> {
  static constexpr std::string_view name = "SchedulerTaskRecord";
  // The three records in this file declare empty doc strings, so their declarations carry no
  // description text.
  static constexpr std::string_view doc = "";
  static constexpr auto fields() {
    using T = SchedulerTaskRecord;
    return std::make_tuple(required("id", &T::id),
                           required("kind", &T::kind),
                           required("schedule", &T::schedule),
                           required("enabled", &T::enabled),
                           required("configJson", &T::config_json),
                           optional_null("nextRunAt", &T::next_run_at),
                           required("isRunning", &T::is_running),
                           optional_null("lastRunStartedAt", &T::last_run_started_at),
                           optional_null("lastRunFinishedAt", &T::last_run_finished_at),
                           optional_null("lastRunStatus", &T::last_run_status),
                           optional_null("lastRunMessage", &T::last_run_message));
  }
};

template <>
struct RecordDecl<TaskRunRecord> {
  static constexpr std::string_view name = "TaskRunRecord";
  static constexpr std::string_view doc = "";
  static constexpr auto fields() {
    using T = TaskRunRecord;
    return std::make_tuple(required("id", &T::id),
                           required("taskId", &T::task_id),
                           required("startedAt", &T::started_at),
                           optional_null("finishedAt", &T::finished_at),
                           required("status", &T::status),
                           optional_null("message", &T::message));
  }
};

template <>
struct RecordDecl<RunSchedulerTaskNowResult> {
  static constexpr std::string_view name = "RunSchedulerTaskNowResult";
  static constexpr std::string_view doc = "";
  static constexpr auto fields() {
    return std::make_tuple(required("runId", &RunSchedulerTaskNowResult::run_id));
  }
};

}  // namespace kestrelyn::ipc
