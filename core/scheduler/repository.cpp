/*
 * Stores scheduler tasks and their runs in SQLite through SQLiteCpp. Each public operation runs
 * inside guarded, which turns a SQLiteCpp exception into a Sqlite store error. Task rows come from
 * one query that also pulls each task's latest run and whether any run is unfinished. read_task
 * decodes that row with strict column types and derives next_run_at from the schedule and the
 * latest start, or the creation time when there is none. Claims go through an immediate
 * transaction, so a task never gets a second unfinished run. Times are written as "YYYY-MM-DD
 * HH:MM:SS" in UTC.
 */
#include "core/scheduler/repository.hpp"

#include <limits>
#include <type_traits>

#include <fmt/format.h>
#include <SQLiteCpp/Exception.h>
#include <SQLiteCpp/Statement.h>
#include <sqlite3.h>

#include "core/host_resolver/credential_store.hpp"
#include "core/scheduler/cron.hpp"
#include "core/time/rfc3339.hpp"
#include "ipc-types/codec/codec.hpp"

namespace kestrelyn::scheduler {

namespace {

using Error = SchedulerRepositoryError;
template <class T>
using Result = SchedulerRepository::Result<T>;

Error sqlite_error(const SQLite::Exception& e) {
  return Error::sqlite(e.what(), e.getErrorCode(), e.getExtendedErrorCode());
}

// Runs `body`, turning an exception of the SQLite binding into the store's error.
template <class F>
auto guarded(F&& body) -> decltype(body()) {
  try {
    return body();
  } catch (const SQLite::Exception& e) {
    return std::unexpected(sqlite_error(e));
  }
}

const char* type_name(int type) {
  switch (type) {
    case SQLITE_INTEGER: return "Integer";
    case SQLITE_FLOAT: return "Real";
    case SQLITE_TEXT: return "Text";
    case SQLITE_BLOB: return "Blob";
    // SQLITE_NULL and any other code fall to "Null".
    default: return "Null";
  }
}

// Both result codes are set to SQLITE_MISMATCH, so a wrong column type reads as a SQLite type
// mismatch rather than a decode failure.
Error wrong_type(const SQLite::Column& column, int index) {
  return Error::sqlite(fmt::format("Invalid column type {} at index: {}, name: {}", type_name(column.getType()), index,
                                   column.getName()),
                       SQLITE_MISMATCH, SQLITE_MISMATCH);
}

// A NULL has type SQLITE_NULL, so it is refused here the same way as a number is.
Result<std::string> text_column(SQLite::Statement& row, int index) {
  auto column = row.getColumn(index);
  if (column.getType() != SQLITE_TEXT) return std::unexpected(wrong_type(column, index));
  return column.getString();
}

// NULL becomes an empty optional; any other non-text value is still an error.
Result<std::optional<std::string>> optional_text_column(SQLite::Statement& row, int index) {
  auto column = row.getColumn(index);
  if (column.isNull()) return std::nullopt;
  if (column.getType() != SQLITE_TEXT) return std::unexpected(wrong_type(column, index));
  return column.getString();
}

// No coercion: a REAL or a TEXT holding digits is refused.
Result<std::int64_t> integer_column(SQLite::Statement& row, int index) {
  auto column = row.getColumn(index);
  if (column.getType() != SQLITE_INTEGER) return std::unexpected(wrong_type(column, index));
  return column.getInt64();
}

Result<std::optional<ipc::UtcTime>> optional_time(std::optional<std::string> text) {
  if (!text) return std::nullopt;
  auto parsed = parse_db_timestamp(*text);
  if (!parsed) return std::unexpected(parsed.error());
  return *parsed;
}

// The stored text is wrapped as a JSON string and read by the codec, the reverse of
// task_kind_to_db. Text the codec does not accept gives no kind.
std::optional<ipc::TaskKind> kind_from_db(const std::string& text) {
  auto kind = ipc::from_tree<ipc::TaskKind>(ipc::Json(text));
  if (!kind) return std::nullopt;
  return *kind;
}

// Tasks come newest first by comparing created_at as text, which follows time order for the
// fixed-width form format_db_timestamp writes.
constexpr const char* list_tasks_sql =
    "SELECT t.id, t.kind, t.schedule_json, t.enabled, t.config_json, t.created_at, "
    // The four latest-run columns order alike, with the row id last, so they describe one run
    // even when two runs started within the same second.
    "(SELECT r.started_at FROM task_runs r WHERE r.task_id = t.id "
    "ORDER BY r.started_at DESC, r.rowid DESC LIMIT 1) AS latest_started_at, "
    "(SELECT r.finished_at FROM task_runs r WHERE r.task_id = t.id "
    "ORDER BY r.started_at DESC, r.rowid DESC LIMIT 1) AS latest_finished_at, "
    "(SELECT r.status FROM task_runs r WHERE r.task_id = t.id "
    "ORDER BY r.started_at DESC, r.rowid DESC LIMIT 1) AS latest_status, "
    "(SELECT r.message FROM task_runs r WHERE r.task_id = t.id "
    "ORDER BY r.started_at DESC, r.rowid DESC LIMIT 1) AS latest_message, "
    "EXISTS (SELECT 1 FROM task_runs r WHERE r.task_id = t.id AND r.finished_at IS NULL) "
    "AS has_unfinished_run "
    "FROM tasks t ORDER BY t.created_at DESC";

// One row of list_tasks_sql, decoded in column order; the first fault decides the error.
Result<ipc::SchedulerTaskRecord> read_task(SQLite::Statement& row) {
  // Columns are read in order and the first fault returns, so one undecodable row fails the whole
  // listing and any get_task.
  ipc::SchedulerTaskRecord record;
  auto id = text_column(row, 0);
  if (!id) return std::unexpected(id.error());
  record.id = std::move(*id);

  auto kind_text = text_column(row, 1);
  if (!kind_text) return std::unexpected(kind_text.error());
  auto kind = kind_from_db(*kind_text);
  if (!kind) return std::unexpected(Error::invalid_task_kind(*kind_text));
  record.kind = *kind;

  auto schedule_text = text_column(row, 2);
  if (!schedule_text) return std::unexpected(schedule_text.error());
  auto schedule = ipc::from_text<ipc::TaskSchedule>(*schedule_text);
  if (!schedule) return std::unexpected(Error::decode("schedule_json", schedule.error()));
  record.schedule = std::move(*schedule);

  auto enabled = integer_column(row, 3);
  if (!enabled) return std::unexpected(enabled.error());
  record.enabled = *enabled != 0;

  auto config = text_column(row, 4);
  if (!config) return std::unexpected(config.error());
  record.config_json = std::move(*config);

  auto created_text = text_column(row, 5);
  if (!created_text) return std::unexpected(created_text.error());
  auto created = parse_db_timestamp(*created_text);
  if (!created) return std::unexpected(created.error());

  auto started_text = optional_text_column(row, 6);
  if (!started_text) return std::unexpected(started_text.error());
  auto started = optional_time(std::move(*started_text));
  if (!started) return std::unexpected(started.error());
  auto finished_text = optional_text_column(row, 7);
  if (!finished_text) return std::unexpected(finished_text.error());
  auto finished = optional_time(std::move(*finished_text));
  if (!finished) return std::unexpected(finished.error());
  auto status = optional_text_column(row, 8);
  if (!status) return std::unexpected(status.error());
  auto message = optional_text_column(row, 9);
  if (!message) return std::unexpected(message.error());
  auto unfinished = integer_column(row, 10);
  if (!unfinished) return std::unexpected(unfinished.error());

  record.last_run_started_at = *started;
  record.last_run_finished_at = *finished;
  record.last_run_status = std::move(*status);
  record.last_run_message = std::move(*message);
  record.is_running = *unfinished != 0;
  // A task with an unfinished run gets no next time. Otherwise the base is the latest start, or
  // the creation time: an interval of 3600 s after a start at 10:00:00 gives 11:00:00.
  if (!record.is_running) record.next_run_at = next_run_time(record.schedule, started->value_or(*created));
  return record;
}

// Columns follow the SELECT in list_task_runs; unlike the task listing, status must be present
// here.
Result<ipc::TaskRunRecord> read_run(SQLite::Statement& row) {
  ipc::TaskRunRecord run;
  auto id = text_column(row, 0);
  if (!id) return std::unexpected(id.error());
  run.id = std::move(*id);
  auto task_id = text_column(row, 1);
  if (!task_id) return std::unexpected(task_id.error());
  run.task_id = std::move(*task_id);
  auto started_text = text_column(row, 2);
  if (!started_text) return std::unexpected(started_text.error());
  auto started = parse_db_timestamp(*started_text);
  if (!started) return std::unexpected(started.error());
  run.started_at = *started;
  auto finished_text = optional_text_column(row, 3);
  if (!finished_text) return std::unexpected(finished_text.error());
  auto finished = optional_time(std::move(*finished_text));
  if (!finished) return std::unexpected(finished.error());
  run.finished_at = *finished;
  auto status = text_column(row, 4);
  if (!status) return std::unexpected(status.error());
  run.status = std::move(*status);
  auto message = optional_text_column(row, 5);
  if (!message) return std::unexpected(message.error());
  run.message = std::move(*message);
  return run;
}

// A write transaction taken at once, so a check and the write after it cannot be split by
// another connection; rolled back unless committed.
class ImmediateTransaction {
 public:
  // BEGIN IMMEDIATE takes the write lock at once. A failure throws out of the constructor, leaving
  // nothing to roll back.
  explicit ImmediateTransaction(SQLite::Database& connection) : connection_(connection) {
    connection_.exec("BEGIN IMMEDIATE");
  }
  ImmediateTransaction(const ImmediateTransaction&) = delete;
  ImmediateTransaction& operator=(const ImmediateTransaction&) = delete;
  // A destructor must not throw, so a failing ROLLBACK is swallowed.
  ~ImmediateTransaction() {
    if (open_) {
      try {
        connection_.exec("ROLLBACK");
      } catch (const SQLite::Exception&) {
        // SQLite has already rolled back after the failure that brought us here.
      }
    }
  }
  // open_ clears only after COMMIT succeeds, so a failed COMMIT still leads to a ROLLBACK in the
  // destructor.
  void commit() {
    connection_.exec("COMMIT");
    open_ = false;
  }

 private:
  SQLite::Database& connection_;
  bool open_ = true;
};

}  // namespace

// Writes the kind's JSON string form, the same text kind_from_db reads back.
std::string task_kind_to_db(ipc::TaskKind kind) { return ipc::to_tree(kind).get<std::string>(); }

std::string format_db_timestamp(ipc::UtcTime time) {
  using namespace std::chrono;
  // Flooring drops any fraction, so 59.9 s past a minute is stored as 59. Flooring also keeps
  // instants before 1970 on the right day.
  auto seconds_since = floor<seconds>(time);
  auto day = floor<days>(seconds_since);
  year_month_day date{day};
  hh_mm_ss<seconds> clock{seconds_since - day};
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", static_cast<int>(date.year()),
                     static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()), clock.hours().count(),
                     clock.minutes().count(), clock.seconds().count());
}

std::expected<ipc::UtcTime, SchedulerRepositoryError> parse_db_timestamp(std::string_view text) {
  // First RFC 3339 with its offset; then the stored form and an ISO form without a zone, both
  // UTC. Appending the zone letter lets the one RFC 3339 reader check all three.
  auto instant = time::parse_rfc3339(text);
  // Instants are held in nanoseconds since 1970: about 292 years either way.
  constexpr std::int64_t reach = std::numeric_limits<std::int64_t>::max() / 1'000'000'000 - 1;
  // The bound is checked before converting to nanoseconds so the multiplication cannot overflow:
  // reach is int64 max / 10^9 - 1 seconds, about 292 years from 1970.
  if (instant && (instant->unix_seconds > reach || instant->unix_seconds < -reach))
    return std::unexpected(Error::decode("timestamp", fmt::format("'{}' lies beyond the representable range", text)));
  if (instant) {
    auto since = std::chrono::seconds(instant->unix_seconds) + std::chrono::nanoseconds(instant->nanoseconds);
    return ipc::UtcTime{since};
  }
  // The stored form is 19 characters with a space at index 10. It becomes "YYYY-MM-DDTHH:MM:SSZ"
  // before parsing. The size checks also keep text[10] in bounds.
  if (text.size() == 19 && text[10] == ' ') {
    std::string iso(text);
    iso[10] = 'T';
    if (auto parsed = ipc::parse_utc_time(iso + "Z")) return *parsed;
  }
  // An ISO form without a zone, including one with a fraction, gets "Z" appended and is read as
  // UTC.
  if (text.size() >= 19 && text[10] == 'T') {
    if (auto parsed = ipc::parse_utc_time(std::string(text) + "Z")) return *parsed;
  }
  return std::unexpected(Error::decode("timestamp", fmt::format("'{}' is not a date-time in a known form", text)));
}

std::optional<ipc::UtcTime> next_run_time(const ipc::TaskSchedule& schedule, ipc::UtcTime base) {
  if (const auto* interval = std::get_if<ipc::IntervalSchedule>(&schedule.value)) {
    using Rep = ipc::UtcTime::rep;
    constexpr Rep per_second = 1'000'000'000;
    const Rep seconds = interval->content;
    const Rep base_ns = base.time_since_epoch().count();
    // Anything that does not fit the instant's range has no next time.
    if (seconds > std::numeric_limits<Rep>::max() / per_second ||
        seconds < std::numeric_limits<Rep>::min() / per_second)
      return std::nullopt;
    Rep next_ns = 0;
    // A negative interval is computed here too; validate_schedule refuses it only when a task is
    // stored.
    if (__builtin_add_overflow(base_ns, seconds * per_second, &next_ns)) return std::nullopt;
    return ipc::UtcTime{std::chrono::nanoseconds(next_ns)};
  }
  const auto& cron = std::get<ipc::CronSchedule>(schedule.value);
  // The expression is parsed again on every call; one that no longer parses just gives no next
  // time.
  auto parsed = CronSchedule::parse(cron.content);
  if (!parsed) return std::nullopt;
  // The extra second keeps a run that started on an admitted second from being due again for that
  // same second: base 10:00:00 with "0 * * * * *" gives 10:01:00.
  auto next = parsed->first_at_or_after(base + std::chrono::seconds(1));
  if (!next) return std::nullopt;
  return ipc::UtcTime{*next};
}

std::expected<void, SchedulerRepositoryError> validate_schedule(const ipc::TaskSchedule& schedule, ipc::UtcTime now) {
  if (const auto* interval = std::get_if<ipc::IntervalSchedule>(&schedule.value)) {
    // Zero is refused as well as negatives, so every stored interval moves time forward.
    if (interval->content <= 0)
      return std::unexpected(Error::invalid_schedule(fmt::format("interval_seconds must be positive, got {}",
                                                                 interval->content)));
    return {};
  }
  const auto& expression = std::get<ipc::CronSchedule>(schedule.value).content;
  auto parsed = CronSchedule::parse(expression);
  if (!parsed)
    return std::unexpected(
        Error::invalid_schedule(fmt::format("cron parse failed for '{}': {}", expression, parsed.error())));
  // A schedule that never fires again would never run its task; refuse it when it is stored.
  if (!parsed->first_at_or_after(now + std::chrono::seconds(1)))
    return std::unexpected(
        Error::invalid_schedule(fmt::format("cron schedule '{}' admits no time after now", expression)));
  return {};
}

Result<std::vector<ipc::SchedulerTaskRecord>> SchedulerRepository::list_tasks(SQLite::Database& connection) {
  return guarded([&]() -> Result<std::vector<ipc::SchedulerTaskRecord>> {
    SQLite::Statement query(connection, list_tasks_sql);
    std::vector<ipc::SchedulerTaskRecord> tasks;
    while (query.executeStep()) {
      auto task = read_task(query);
      if (!task) return std::unexpected(task.error());
      tasks.push_back(std::move(*task));
    }
    return tasks;
  });
}

Result<ipc::SchedulerTaskRecord> SchedulerRepository::get_task(SQLite::Database& connection, std::string_view id) {
  // Reuses the full listing so the record has the same derived fields as list_tasks; the lookup
  // reads every task.
  auto tasks = list_tasks(connection);
  if (!tasks) return std::unexpected(tasks.error());
  for (auto& task : *tasks)
    if (task.id == id) return std::move(task);
  return std::unexpected(Error::not_found(std::string(id)));
}

Result<ipc::SchedulerTaskRecord> SchedulerRepository::upsert_task(SQLite::Database& connection,
                                                                  const ipc::UpsertSchedulerTaskInput& input,
                                                                  ipc::UtcTime now) {
  // Validation runs before any database work, so a bad schedule writes nothing.
  auto valid = validate_schedule(input.schedule, now);
  if (!valid) return std::unexpected(valid.error());
  // Without an id the call inserts a new task under a fresh UUID v4; with one it may update an
  // existing row.
  auto id = input.id ? *input.id : host_resolver::new_uuid_v4();
  auto stored = guarded([&]() -> Result<void> {
    // The creation time comes from the caller's clock, in the same form CURRENT_TIMESTAMP has.
    SQLite::Statement upsert(connection,
                             "INSERT INTO tasks (id, kind, schedule_json, enabled, config_json, created_at, "
                             "updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?6) "
                             "ON CONFLICT(id) DO UPDATE SET kind = excluded.kind, "
                             "schedule_json = excluded.schedule_json, enabled = excluded.enabled, "
                             "config_json = excluded.config_json, updated_at = excluded.updated_at");
    // ?6 fills both created_at and updated_at on insert. On conflict only updated_at changes, so a
    // task keeps its first creation time.
    upsert.bind(1, id);
    upsert.bind(2, task_kind_to_db(input.kind));
    upsert.bind(3, ipc::to_compact(input.schedule));
    upsert.bind(4, input.enabled ? 1 : 0);
    upsert.bind(5, input.config_json);
    upsert.bind(6, format_db_timestamp(now));
    upsert.exec();
    return {};
  });
  if (!stored) return std::unexpected(stored.error());
  // Read back through the listing to return the derived fields such as next_run_at.
  return get_task(connection, id);
}

Result<void> SchedulerRepository::set_enabled(SQLite::Database& connection, std::string_view id, bool enabled,
                                              ipc::UtcTime now) {
  return guarded([&]() -> Result<void> {
    // Parameters are bound by number, so their order in the SQL does not matter.
    SQLite::Statement update(connection, "UPDATE tasks SET enabled = ?1, updated_at = ?3 WHERE id = ?2");
    update.bind(1, enabled ? 1 : 0);
    update.bind(2, std::string(id));
    update.bind(3, format_db_timestamp(now));
    // exec returns the rows changed, so zero means no task has this id.
    if (update.exec() == 0) return std::unexpected(Error::not_found(std::string(id)));
    return {};
  });
}

Result<std::vector<ipc::TaskRunRecord>> SchedulerRepository::list_task_runs(SQLite::Database& connection,
                                                                           std::string_view task_id,
                                                                           std::optional<std::uint32_t> limit) {
  return guarded([&]() -> Result<std::vector<ipc::TaskRunRecord>> {
    SQLite::Statement query(connection,
                            "SELECT id, task_id, started_at, finished_at, status, message FROM task_runs "
                            "WHERE task_id = ?1 ORDER BY started_at DESC, rowid DESC LIMIT ?2");
    query.bind(1, std::string(task_id));
    // Without a limit, the 20 newest runs are returned; rowid breaks ties between starts in the
    // same second.
    query.bind(2, static_cast<std::int64_t>(limit.value_or(20)));
    std::vector<ipc::TaskRunRecord> runs;
    while (query.executeStep()) {
      auto run = read_run(query);
      if (!run) return std::unexpected(run.error());
      runs.push_back(std::move(*run));
    }
    return runs;
  });
}

Result<std::optional<std::string>> SchedulerRepository::claim_task_for_run(SQLite::Database& connection,
                                                                           std::string_view task_id,
                                                                           ipc::UtcTime started_at) {
  // The id is made before the transaction and returned only if its row was inserted.
  auto run_id = host_resolver::new_uuid_v4();
  return guarded([&]() -> Result<std::optional<std::string>> {
    // The check for an unfinished run and the insert form one statement inside a write
    // transaction, so two claimers cannot both see no unfinished run and both insert.
    ImmediateTransaction transaction(connection);
    SQLite::Statement insert(connection,
                             "INSERT INTO task_runs (id, task_id, started_at, status) "
                             "SELECT ?1, ?2, ?3, 'running' WHERE NOT EXISTS "
                             "(SELECT 1 FROM task_runs WHERE task_id = ?2 AND finished_at IS NULL)");
    insert.bind(1, run_id);
    insert.bind(2, std::string(task_id));
    insert.bind(3, format_db_timestamp(started_at));
    auto inserted = insert.exec();
    // Commits even when nothing was inserted, which only ends the transaction. An exception before
    // this point rolls it back in the destructor.
    transaction.commit();
    // Zero rows inserted means another run is still unfinished; the caller reports the task as
    // running.
    if (inserted != 1) return std::nullopt;
    return run_id;
  });
}

Result<void> SchedulerRepository::finish_task_run(SQLite::Database& connection, std::string_view run_id,
                                                  std::string_view status, std::optional<std::string_view> message,
                                                  ipc::UtcTime finished_at) {
  return guarded([&]() -> Result<void> {
    SQLite::Statement update(connection,
                             "UPDATE task_runs SET finished_at = ?1, status = ?2, message = ?3 "
                             "WHERE id = ?4 AND finished_at IS NULL");
    update.bind(1, format_db_timestamp(finished_at));
    update.bind(2, std::string(status));
    if (message) {
      update.bind(3, std::string(*message));
    } else {
      // Binding with no value stores NULL as the message.
      update.bind(3);
    }
    update.bind(4, std::string(run_id));
    update.exec();
    return {};
  });
}

Result<std::vector<ipc::SchedulerTaskRecord>> SchedulerRepository::list_due_and_runnable(SQLite::Database& connection,
                                                                                        const TaskKinds& kinds,
                                                                                        ipc::UtcTime now) {
  auto tasks = list_tasks(connection);
  if (!tasks) return std::unexpected(tasks.error());
  std::vector<ipc::SchedulerTaskRecord> due;
  for (auto& task : *tasks) {
    // Disabled tasks, kinds without a handler and tasks with an unfinished run are skipped first.
    if (!task.enabled || !kinds.contains(task.kind) || task.is_running) continue;
    // A task with no next time is never due; one whose time is exactly now is due.
    if (!task.next_run_at || *task.next_run_at > now) continue;
    due.push_back(std::move(task));
  }
  return due;
}

Result<std::int64_t> SchedulerRepository::count_enabled_runnable(SQLite::Database& connection,
                                                                 const TaskKinds& kinds) {
  // Returns zero without a query, since no placeholders could be built.
  if (kinds.empty()) return 0;
  return guarded([&]() -> Result<std::int64_t> {
    std::string placeholders;
    // One placeholder per kind: three kinds give "?,?,?", bound below from index 1 in the set's
    // order.
    for (std::size_t i = 0; i < kinds.size(); ++i) placeholders += i == 0 ? "?" : ",?";
    SQLite::Statement query(connection,
                            "SELECT COUNT(*) FROM tasks WHERE enabled = 1 AND kind IN (" + placeholders + ")");
    int index = 1;
    for (auto kind : kinds) query.bind(index++, task_kind_to_db(kind));
    // COUNT(*) always yields exactly one row, so the column is read without checking the step's
    // result.
    query.executeStep();
    return query.getColumn(0).getInt64();
  });
}

Result<std::int64_t> SchedulerRepository::close_interrupted_runs(SQLite::Database& connection, ipc::UtcTime now) {
  return guarded([&]() -> Result<std::int64_t> {
    // Closes every unfinished run as an error with one shared message and returns how many were
    // closed; run ids and tasks are not checked.
    SQLite::Statement update(connection,
                             "UPDATE task_runs SET finished_at = ?1, status = 'error', message = ?2 "
                             "WHERE finished_at IS NULL");
    update.bind(1, format_db_timestamp(now));
    update.bind(2, std::string(interrupted_run_message));
    return static_cast<std::int64_t>(update.exec());
  });
}

}  // namespace kestrelyn::scheduler
