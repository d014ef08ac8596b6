#pragma once
// The task store: every read and write of the tables `tasks` and `task_runs`. Each operation is
// synchronous and runs on the database thread (callers hand it to DaemonDbHandle::call). The
// current time is always an argument, so schedules are tested without a real clock.
//
// Stored times are UTC text "YYYY-MM-DD HH:MM:SS" (the form of SQLite's CURRENT_TIMESTAMP; they
// sort as text); a task's next run time is computed on every listing, never stored.

#include <cstdint>
#include <expected>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <SQLiteCpp/Database.h>

#include "core/scheduler/error.hpp"
#include "ipc-types/codec/utc_time.hpp"
#include "ipc-types/scheduler/scheduler_params.hpp"
#include "ipc-types/scheduler/task_records.hpp"

namespace kestrelyn::scheduler {

using TaskKinds = std::set<ipc::TaskKind>;

// The message of runs that a stopped daemon left open, closed when the next one starts.
inline constexpr std::string_view interrupted_run_message = "interrupted: the daemon stopped during this run";

struct SchedulerRepository {
  template <class T>
  using Result = std::expected<T, SchedulerRepositoryError>;

  // Newest-created first. A row that does not read (unknown kind, schedule or time text) fails
  // the whole listing.
  static Result<std::vector<ipc::SchedulerTaskRecord>> list_tasks(SQLite::Database& connection);
  static Result<ipc::SchedulerTaskRecord> get_task(SQLite::Database& connection, std::string_view id);
  // Validates the schedule first; an absent id inserts under a new UUID, a given one inserts or
  // updates that task (which keeps its creation time).
  static Result<ipc::SchedulerTaskRecord> upsert_task(SQLite::Database& connection,
                                                      const ipc::UpsertSchedulerTaskInput& input, ipc::UtcTime now);
  static Result<void> set_enabled(SQLite::Database& connection, std::string_view id, bool enabled, ipc::UtcTime now);
  // Newest first; 20 when no limit is given. An unknown task has no runs.
  static Result<std::vector<ipc::TaskRunRecord>> list_task_runs(SQLite::Database& connection, std::string_view task_id,
                                                                std::optional<std::uint32_t> limit);
  // The new run's id, or none when the task already has an open run. The check and the insert
  // hold the database's write lock together, so two claimants can never both get a run.
  static Result<std::optional<std::string>> claim_task_for_run(SQLite::Database& connection,
                                                               std::string_view task_id, ipc::UtcTime started_at);
  // Changes only a run that is still open; an unknown or finished run is left as it is.
  static Result<void> finish_task_run(SQLite::Database& connection, std::string_view run_id, std::string_view status,
                                      std::optional<std::string_view> message, ipc::UtcTime finished_at);
  // Enabled, of a runnable kind, not running, with a next run time at or before `now`. A task
  // whose next run time cannot be computed is never due.
  static Result<std::vector<ipc::SchedulerTaskRecord>> list_due_and_runnable(SQLite::Database& connection,
                                                                             const TaskKinds& kinds,
                                                                             ipc::UtcTime now);
  // Enabled tasks of the given kinds, running ones included; 0 without a query for no kinds.
  static Result<std::int64_t> count_enabled_runnable(SQLite::Database& connection, const TaskKinds& kinds);
  // Closes every open run as "error" with interrupted_run_message; gives how many it closed.
  // Only safe while no run can be in progress: at start, before the worker and the procedures.
  static Result<std::int64_t> close_interrupted_runs(SQLite::Database& connection, ipc::UtcTime now);
};

std::string task_kind_to_db(ipc::TaskKind kind);

// A positive interval, or a cron expression that parses and still admits a second after `now`.
std::expected<void, SchedulerRepositoryError> validate_schedule(const ipc::TaskSchedule& schedule, ipc::UtcTime now);

// RFC 3339 with any offset, "YYYY-MM-DD HH:MM:SS" or "YYYY-MM-DDTHH:MM:SS[.fraction]", the last
// two taken as UTC.
std::expected<ipc::UtcTime, SchedulerRepositoryError> parse_db_timestamp(std::string_view text);

// The stored form of an instant (sub-seconds dropped).
std::string format_db_timestamp(ipc::UtcTime time);

// When a task with this schedule, whose latest run (or, without one, creation) was at `base`,
// next falls due; none when the time cannot be computed or represented.
std::optional<ipc::UtcTime> next_run_time(const ipc::TaskSchedule& schedule, ipc::UtcTime base);

}  // namespace kestrelyn::scheduler
