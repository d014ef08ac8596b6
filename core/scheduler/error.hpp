#pragma once
// The failures of the scheduler's task store. They reach clients as coded errors (dispatch.hpp
// maps each kind to its status and code).

#include <string>

namespace kestrelyn::scheduler {

enum class SchedulerRepositoryErrorKind {
  NotFound,         // id: the task id
  InvalidSchedule,  // text: the reason, shown alone to clients
  InvalidTaskKind,  // text: the stored kind text
  AlreadyRunning,   // id: the task id
  Sqlite,           // text: SQLite's own message; code and extended_code its result codes
  Decode,           // field: "schedule_json" or "timestamp"; text: the reader's reason
};

struct SchedulerRepositoryError {
  SchedulerRepositoryErrorKind kind{SchedulerRepositoryErrorKind::Sqlite};
  std::string id;
  std::string text;
  std::string field;
  int code{};
  int extended_code{};

  static SchedulerRepositoryError not_found(std::string id);
  static SchedulerRepositoryError invalid_schedule(std::string reason);
  static SchedulerRepositoryError invalid_task_kind(std::string raw);
  static SchedulerRepositoryError sqlite(std::string message, int code, int extended_code);
  static SchedulerRepositoryError decode(std::string field, std::string reason);

  friend bool operator==(const SchedulerRepositoryError&, const SchedulerRepositoryError&) = default;
};

// The display text: "task not found: {id}", "invalid schedule: {reason}", "invalid task kind:
// {raw}", "task is currently running: {id}", SQLite's message, "decode {field}: {reason}".
std::string describe(const SchedulerRepositoryError& error);

// The SQLite failure as a diagnostic line that names its kind, codes and message.
std::string debug_sqlite(const SchedulerRepositoryError& error);

}  // namespace kestrelyn::scheduler
