/*
 * Builds scheduler store errors and renders them as text. Each factory sets the kind and only the
 * fields that kind uses, leaving the rest empty or zero, so the defaulted equality compares like
 * errors by exactly those fields.
 */
#include "core/scheduler/error.hpp"

#include <fmt/format.h>

namespace kestrelyn::scheduler {

using Kind = SchedulerRepositoryErrorKind;

SchedulerRepositoryError SchedulerRepositoryError::not_found(std::string id) {
  return {.kind = Kind::NotFound, .id = std::move(id)};
}

SchedulerRepositoryError SchedulerRepositoryError::invalid_schedule(std::string reason) {
  return {.kind = Kind::InvalidSchedule, .text = std::move(reason)};
}

SchedulerRepositoryError SchedulerRepositoryError::invalid_task_kind(std::string raw) {
  return {.kind = Kind::InvalidTaskKind, .text = std::move(raw)};
}

SchedulerRepositoryError SchedulerRepositoryError::sqlite(std::string message, int code, int extended_code) {
  return {.kind = Kind::Sqlite, .text = std::move(message), .code = code, .extended_code = extended_code};
}

SchedulerRepositoryError SchedulerRepositoryError::decode(std::string field, std::string reason) {
  return {.kind = Kind::Decode, .text = std::move(reason), .field = std::move(field)};
}

// A Sqlite error shows SQLite's message unchanged. The line after the switch covers kind values
// outside the enumerators.
std::string describe(const SchedulerRepositoryError& error) {
  switch (error.kind) {
    case Kind::NotFound: return "task not found: " + error.id;
    case Kind::InvalidSchedule: return "invalid schedule: " + error.text;
    case Kind::InvalidTaskKind: return "invalid task kind: " + error.text;
    case Kind::AlreadyRunning: return "task is currently running: " + error.id;
    case Kind::Sqlite: return error.text;
    case Kind::Decode: return fmt::format("decode {}: {}", error.field, error.text);
  }
  return error.text;
}

// The doubled braces print literal braces, and {:?} prints the message quoted with its special
// characters escaped.
std::string debug_sqlite(const SchedulerRepositoryError& error) {
  return fmt::format("SqliteFailure {{ code: {}, extended_code: {}, message: {:?} }}", error.code,
                     error.extended_code, error.text);
}

}  // namespace kestrelyn::scheduler
