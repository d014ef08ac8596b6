// The task store against a migrated kestrelyn.db: next run times, claims, due tasks, runs and
// the refusals of bad input and bad rows.

#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <SQLiteCpp/Database.h>

#include "core/db/baseline.hpp"
#include "core/db/connection.hpp"
#include "core/db/pragmas.hpp"
#include "core/scheduler/repository.hpp"
#include "ipc-types/codec/codec.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/utc_time.hpp"

namespace {

namespace ipc = kestrelyn::ipc;
using kestrelyn::scheduler::SchedulerRepository;
using kestrelyn::scheduler::SchedulerRepositoryError;
using kestrelyn::scheduler::TaskKinds;
using Kind = kestrelyn::scheduler::SchedulerRepositoryErrorKind;

using kestrelyn::test::utc_at;

// Renders an optional time as its UTC text or as "none", so tables of expected times can hold the
// absent case as a string.
std::string text_of(const std::optional<ipc::UtcTime>& time) {
  return time ? ipc::format_utc_time(*time) : "none";
}

// Shorthands that build the two schedule shapes: an interval in seconds and a cron expression.
ipc::TaskSchedule interval(std::int64_t seconds) { return {ipc::IntervalSchedule{seconds}}; }
ipc::TaskSchedule cron(std::string expression) { return {ipc::CronSchedule{std::move(expression)}}; }

// A migrated database without the seeded tasks, so each test sees only its own rows.
struct TaskDatabase {
  // dir is declared before connection, so the directory exists when the connection opens and
  // outlives it, since members are destroyed in reverse order.
  kestrelyn::test::TempDir dir;
  SQLite::Database connection = open(dir / "kestrelyn.db");

  static SQLite::Database open(const std::filesystem::path& path) {
    EXPECT_TRUE(kestrelyn::db::reconcile(path).has_value());
    auto opened = kestrelyn::db::open_connection(path);
    EXPECT_TRUE(opened.has_value());
    EXPECT_TRUE(kestrelyn::db::apply_required_pragmas(*opened).has_value());
    opened->exec("DELETE FROM tasks");
    return std::move(*opened);
  }

  // Inserts a row with plain SQL and skips the repository's checks, so tests can store creation
  // times, kinds and schedules the repository would refuse; enabled is stored as 1 or 0 and
  // config_json as '{}'.
  void task(const std::string& id, const std::string& kind, const std::string& schedule_json, bool enabled,
            const std::string& created_at) {
    SQLite::Statement insert(connection,
                             "INSERT INTO tasks (id, kind, schedule_json, enabled, config_json, created_at) "
                             "VALUES (?1, ?2, ?3, ?4, '{}', ?5)");
    insert.bind(1, id);
    insert.bind(2, kind);
    insert.bind(3, schedule_json);
    insert.bind(4, enabled ? 1 : 0);
    insert.bind(5, created_at);
    insert.exec();
  }

  // When the lookup fails, records the failure with its description and returns an empty record,
  // so the caller can keep going.
  ipc::SchedulerTaskRecord get(const std::string& id) {
    auto task = SchedulerRepository::get_task(connection, id);
    EXPECT_TRUE(task) << (task ? "" : describe(task.error()));
    return task.value_or(ipc::SchedulerTaskRecord{});
  }

  // claim_task_for_run yields a result that holds an optional run id; both the call and the claim
  // must succeed, and an empty string is returned otherwise.
  std::string claim(const std::string& id, const std::string& when) {
    auto claimed = SchedulerRepository::claim_task_for_run(connection, id, utc_at(when));
    EXPECT_TRUE(claimed && *claimed) << id;
    return claimed && *claimed ? **claimed : std::string{};
  }

  // Finishes a run at the given time with no message and, by default, with status success.
  void finish(const std::string& run, const std::string& when, const std::string& status = "success") {
    EXPECT_TRUE(SchedulerRepository::finish_task_run(connection, run, status, std::nullopt, utc_at(when)));
  }
};

TEST(SchedulerRepository, NextRunTimeCountsFromTheLatestStart) {
  TaskDatabase db;
  // Created at 10:00:00 with a 300-second interval, the task's first next run is 10:05:00.
  db.task("t", "stats_aggregation", R"({"kind":"interval_seconds","value":300})", true, "2025-03-01 10:00:00");
  auto fresh = db.get("t");
  EXPECT_EQ(text_of(fresh.next_run_at), "2025-03-01T10:05:00Z");
  EXPECT_FALSE(fresh.is_running);
  EXPECT_FALSE(fresh.last_run_started_at || fresh.last_run_finished_at || fresh.last_run_status ||
               fresh.last_run_message);

  // Claiming at 10:05:02.700 stores the start without its fraction, as 10:05:02, and the task has
  // no next run time while the run is open.
  auto run = db.claim("t", "2025-03-01T10:05:02.700Z");
  auto running = db.get("t");
  EXPECT_TRUE(running.is_running);
  EXPECT_FALSE(running.next_run_at);
  EXPECT_EQ(running.last_run_status, "running");
  EXPECT_EQ(text_of(running.last_run_started_at), "2025-03-01T10:05:02Z");

  db.finish(run, "2025-03-01T10:07:30Z", "error");
  auto done = db.get("t");
  EXPECT_FALSE(done.is_running);
  // The next run counts from the latest start, not from the finish at 10:07:30: 10:05:02 plus 300
  // seconds gives 10:10:02.
  EXPECT_EQ(text_of(done.next_run_at), "2025-03-01T10:10:02Z");
  EXPECT_EQ(text_of(done.last_run_finished_at), "2025-03-01T10:07:30Z");
  EXPECT_EQ(done.last_run_status, "error");
}

TEST(SchedulerRepository, NextRunTimeOfEachScheduleShape) {
  struct Case {
    ipc::TaskSchedule schedule;
    std::string base;
    std::string next;
  };
  // Cron takes six fields with seconds first and counts strictly after the base. An expression no
  // instant matches, or text that does not parse, yields none. Zero and negative intervals are not
  // refused here and give the base itself or an earlier time, unlike upsert_task below. An
  // interval that overflows gives none rather than a wrapped time.
  const Case cases[] = {
      {cron("0 0 12 * * *"), "2025-03-01T12:00:00Z", "2025-03-02T12:00:00Z"},  // strictly after the base
      {cron("0 0 12 * * *"), "2025-03-01T11:59:59Z", "2025-03-01T12:00:00Z"},
      {cron("*/3 * * * * *"), "2025-03-01T12:00:00Z", "2025-03-01T12:00:03Z"},
      {cron("0 0 0 30 2 *"), "2025-03-01T12:00:00Z", "none"},
      {cron("not cron"), "2025-03-01T12:00:00Z", "none"},
      {interval(1), "2025-03-01T12:00:00Z", "2025-03-01T12:00:01Z"},
      {interval(0), "2025-03-01T12:00:00Z", "2025-03-01T12:00:00Z"},
      {interval(-5), "2025-03-01T12:00:00Z", "2025-03-01T11:59:55Z"},
      {interval(9'300'000'000), "2025-03-01T12:00:00Z", "none"},  // beyond the instants we can hold
      {interval(std::numeric_limits<std::int64_t>::max()), "2025-03-01T12:00:00Z", "none"},
  };
  // Each failure message shows the schedule in its compact encoding and the base it counted from.
  for (const auto& c : cases)
    EXPECT_EQ(text_of(kestrelyn::scheduler::next_run_time(c.schedule, utc_at(c.base))), c.next)
        << ipc::to_compact(c.schedule) << " from " << c.base;
}

TEST(SchedulerRepository, DueTasksAreEnabledRunnableIdleAndPastTheirTime) {
  TaskDatabase db;
  const std::string every_minute = R"({"kind":"interval_seconds","value":60})";
  // With a 60-second interval, due-older is due at 9:01 and due-newer at 9:31, both before the
  // 10:00 query.
  db.task("due-older", "stats_aggregation", every_minute, true, "2025-03-01 09:00:00");
  db.task("due-newer", "auto_prune", every_minute, true, "2025-03-01 09:30:00");
  db.task("disabled", "stats_aggregation", every_minute, false, "2025-03-01 09:00:00");
  db.task("not-runnable", "auto_backup", every_minute, true, "2025-03-01 09:00:00");
  db.task("not-yet", "stats_aggregation", R"({"kind":"interval_seconds","value":86400})", true,
          "2025-03-01 09:00:00");
  // Created at 9:59, this task's next run is exactly 10:00:00, the query time, so a task at its
  // time counts as due.
  db.task("exactly-now", "stats_aggregation", every_minute, true, "2025-03-01 09:59:00");
  // A schedule with no time at all is never due, rather than due on every look.
  db.task("never", "stats_aggregation", R"({"kind":"cron","value":"0 0 0 30 2 *"})", true, "2025-03-01 09:00:00");
  db.task("running", "stats_aggregation", every_minute, true, "2025-03-01 09:00:00");
  // An open run excludes the task even though its time has passed.
  db.claim("running", "2025-03-01T09:01:00Z");

  // auto_backup is left out of the runnable kinds, so not-runnable is skipped although it is
  // enabled and past its time.
  const TaskKinds kinds{ipc::TaskKind::StatsAggregation, ipc::TaskKind::AutoPrune};
  auto due = SchedulerRepository::list_due_and_runnable(db.connection, kinds, utc_at("2025-03-01T10:00:00Z"));
  ASSERT_TRUE(due);
  std::vector<std::string> ids;
  for (const auto& task : *due) ids.push_back(task.id);
  // The expected order falls by both next run time and creation time, so this case alone does not
  // show which of the two the listing sorts on.
  EXPECT_EQ(ids, (std::vector<std::string>{"exactly-now", "due-newer", "due-older"}));

  // An empty kind set selects nothing rather than every kind.
  auto none = SchedulerRepository::list_due_and_runnable(db.connection, {}, utc_at("2025-03-01T10:00:00Z"));
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());

  auto disabled = db.get("disabled");
  // A disabled task still reports a next run time, 9:00 plus 60 seconds; enabled only decides
  // whether the task is listed as due.
  EXPECT_EQ(text_of(disabled.next_run_at), "2025-03-01T09:01:00Z");
}

TEST(SchedulerRepository, CountsEnabledTasksOfTheGivenKindsRunningOnesIncluded) {
  TaskDatabase db;
  const std::string schedule = R"({"kind":"interval_seconds","value":60})";
  db.task("a", "stats_aggregation", schedule, true, "2025-03-01 09:00:00");
  db.task("b", "stats_aggregation", schedule, true, "2025-03-01 09:00:00");
  db.task("c", "stats_aggregation", schedule, false, "2025-03-01 09:00:00");
  db.task("d", "auto_prune", schedule, true, "2025-03-01 09:00:00");
  db.claim("b", "2025-03-01T09:01:00Z");
  // No kinds count 0. stats_aggregation counts a and b: the running b is included and the disabled
  // c is not. Adding auto_prune and auto_backup adds only d, because no auto_backup task exists.
  const std::pair<TaskKinds, std::int64_t> cases[] = {
      {{}, 0},
      {{ipc::TaskKind::StatsAggregation}, 2},
      {{ipc::TaskKind::StatsAggregation, ipc::TaskKind::AutoPrune, ipc::TaskKind::AutoBackup}, 3},
  };
  for (const auto& [kinds, expected] : cases) {
    auto count = SchedulerRepository::count_enabled_runnable(db.connection, kinds);
    ASSERT_TRUE(count);
    EXPECT_EQ(*count, expected) << kinds.size() << " kinds";
  }
}

TEST(SchedulerRepository, OneOpenRunPerTaskAndFinishingChangesOnlyOpenRuns) {
  TaskDatabase db;
  db.task("t", "auto_prune", R"({"kind":"interval_seconds","value":60})", true, "2025-03-01 09:00:00");
  auto first = db.claim("t", "2025-03-01T10:00:00Z");
  // Run ids match the text form of a version 4 UUID.
  EXPECT_TRUE(std::regex_match(first, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
      << first;
  // A second claim while a run is open is not an error: the call succeeds and yields no run id.
  auto refused = SchedulerRepository::claim_task_for_run(db.connection, "t", utc_at("2025-03-01T10:00:01Z"));
  ASSERT_TRUE(refused);
  EXPECT_FALSE(*refused);

  db.finish(first, "2025-03-01T10:00:05Z");
  // Finishing an already finished run changes nothing, so the run keeps success and its first
  // finish time, as the listing below checks.
  db.finish(first, "2025-03-01T11:00:00Z", "error");  // already finished: unchanged
  auto second = db.claim("t", "2025-03-01T10:00:06Z");
  EXPECT_NE(first, second);

  // Runs are listed newest first.
  auto runs = SchedulerRepository::list_task_runs(db.connection, "t", std::nullopt);
  ASSERT_TRUE(runs);
  ASSERT_EQ(runs->size(), 2u);
  EXPECT_EQ((*runs)[0].id, second);
  EXPECT_EQ((*runs)[0].status, "running");
  EXPECT_FALSE((*runs)[0].finished_at);
  EXPECT_EQ((*runs)[1].id, first);
  EXPECT_EQ((*runs)[1].status, "success");
  EXPECT_EQ(text_of((*runs)[1].finished_at), "2025-03-01T10:00:05Z");
  EXPECT_FALSE((*runs)[1].message);

  // Claiming for a task that does not exist fails with a SQLite error, and the count below shows
  // that no run row was left behind.
  auto orphan = SchedulerRepository::claim_task_for_run(db.connection, "no-such-task", utc_at("2025-03-01T10:00:00Z"));
  ASSERT_FALSE(orphan);
  EXPECT_EQ(orphan.error().kind, Kind::Sqlite);
  EXPECT_EQ(db.connection.execAndGet("SELECT COUNT(*) FROM task_runs WHERE task_id = 'no-such-task'").getInt(), 0);
}

TEST(SchedulerRepository, RunListingIsNewestFirstAndLimited) {
  TaskDatabase db;
  db.task("t", "auto_prune", R"({"kind":"interval_seconds","value":60})", true, "2025-03-01 09:00:00");
  // Makes 25 runs, each claimed and finished at the same minute mark from 10:10 to 10:34; minute
  // always has two digits here, so the built text is a valid time.
  for (int minute = 10; minute < 35; ++minute) {
    auto when = "2025-03-01T10:" + std::to_string(minute) + ":00Z";
    db.finish(db.claim("t", when), when);
  }
  // Without a limit 20 runs come back; a limit of 0 gives none, 3 gives 3 and 1000 gives all 25.
  // The newest run, started at 10:34, is always first.
  const std::pair<std::optional<std::uint32_t>, std::size_t> cases[] = {
      {std::nullopt, 20}, {0, 0}, {3, 3}, {1000, 25}};
  for (const auto& [limit, count] : cases) {
    auto runs = SchedulerRepository::list_task_runs(db.connection, "t", limit);
    ASSERT_TRUE(runs);
    ASSERT_EQ(runs->size(), count);
    if (count) {
      EXPECT_EQ(text_of(runs->front().started_at), "2025-03-01T10:34:00Z");
    }
  }
  // An unknown task lists no runs rather than failing, unlike get_task, which reports not found.
  auto unknown = SchedulerRepository::list_task_runs(db.connection, "nobody", std::nullopt);
  ASSERT_TRUE(unknown);
  EXPECT_TRUE(unknown->empty());
}

TEST(SchedulerRepository, UpsertInsertsUpdatesAndKeepsTheCreationTime) {
  TaskDatabase db;
  auto now = utc_at("2025-03-01T10:00:00Z");
  // Without an id, upsert_task generates one in the UUID form checked below.
  ipc::UpsertSchedulerTaskInput input{std::nullopt, ipc::TaskKind::AutoPrune, interval(60), true, "{\"x\":1}"};
  auto created = SchedulerRepository::upsert_task(db.connection, input, now);
  ASSERT_TRUE(created);
  EXPECT_TRUE(std::regex_match(created->id, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")));
  EXPECT_EQ(created->config_json, "{\"x\":1}");
  // The first next run counts from the creation time passed in: 10:00:00 plus 60 seconds.
  EXPECT_EQ(text_of(created->next_run_at), "2025-03-01T10:01:00Z");

  input.id = created->id;
  input.schedule = interval(600);
  input.enabled = false;
  // Updating at 11:00 with a 600-second interval keeps the creation time, so the next run is
  // 10:00:00 plus 600 seconds, 10:10:00, rather than 11:10:00.
  auto updated = SchedulerRepository::upsert_task(db.connection, input, utc_at("2025-03-01T11:00:00Z"));
  ASSERT_TRUE(updated);
  EXPECT_FALSE(updated->enabled);
  EXPECT_EQ(text_of(updated->next_run_at), "2025-03-01T10:10:00Z");  // still from the creation

  // An id that is not yet stored inserts a new row, so the table then holds two tasks.
  input.id = "chosen-id";
  auto named = SchedulerRepository::upsert_task(db.connection, input, now);
  ASSERT_TRUE(named);
  EXPECT_EQ(named->id, "chosen-id");
  EXPECT_EQ(db.connection.execAndGet("SELECT COUNT(*) FROM tasks").getInt(), 2);
}

TEST(SchedulerRepository, RefusesSchedulesItCouldNeverRunAndWritesNothing) {
  TaskDatabase db;
  // Zero and negative intervals, cron text with the wrong number of fields, and cron expressions
  // with no instant after the given now are each refused as invalid_schedule. The last case uses
  // the seven-field form, which carries a year.
  const std::pair<ipc::TaskSchedule, std::string> cases[] = {
      {interval(0), "interval_seconds must be positive, got 0"},
      {interval(-5), "interval_seconds must be positive, got -5"},
      {cron("* * * * *"),
       "cron parse failed for '* * * * *': expected 6 or 7 fields (seconds first, year optional), found 5"},
      {cron("0 0 0 30 2 *"), "cron schedule '0 0 0 30 2 *' admits no time after now"},
      {cron("0 0 0 1 1 * 2024"), "cron schedule '0 0 0 1 1 * 2024' admits no time after now"},
  };
  for (const auto& [schedule, reason] : cases) {
    ipc::UpsertSchedulerTaskInput input{"t", ipc::TaskKind::AutoPrune, schedule, true, "{}"};
    auto stored = SchedulerRepository::upsert_task(db.connection, input, utc_at("2025-03-01T10:00:00Z"));
    ASSERT_FALSE(stored);
    EXPECT_EQ(stored.error(), SchedulerRepositoryError::invalid_schedule(reason));
    EXPECT_EQ(describe(stored.error()), "invalid schedule: " + reason);
  }
  // Every refusal came before any write, so the table stays empty.
  EXPECT_EQ(db.connection.execAndGet("SELECT COUNT(*) FROM tasks").getInt(), 0);
}

TEST(SchedulerRepository, SetEnabledOfAnUnknownTaskIsNotFound) {
  TaskDatabase db;
  // set_enabled on a missing id fails with not_found rather than succeeding with nothing changed.
  auto missing = SchedulerRepository::set_enabled(db.connection, "ghost", true, utc_at("2025-03-01T10:00:00Z"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(describe(missing.error()), "task not found: ghost");
  auto lookup = SchedulerRepository::get_task(db.connection, "ghost");
  ASSERT_FALSE(lookup);
  EXPECT_EQ(lookup.error(), SchedulerRepositoryError::not_found("ghost"));
}

TEST(SchedulerRepository, ABadRowFailsTheWholeListing) {
  struct Case {
    // The SQL values are spliced into the INSERT below in the column order listed.
    std::string column_values;  // kind, schedule_json, enabled, created_at
    Kind kind;
    std::string text;
  };
  // Each case breaks one column: an unknown kind, a schedule kind the decoder does not know, a
  // creation time in no accepted form, and a text enabled value that the column read rejects. Only
  // a prefix of the description is compared.
  const Case cases[] = {
      {"'sweep', '{\"kind\":\"interval_seconds\",\"value\":5}', 1, '2025-03-01 09:00:00'", Kind::InvalidTaskKind,
       "invalid task kind: sweep"},
      {"'auto_prune', '{\"kind\":\"daily\",\"value\":5}', 1, '2025-03-01 09:00:00'", Kind::Decode,
       "decode schedule_json: "},
      {"'auto_prune', '{\"kind\":\"interval_seconds\",\"value\":5}', 1, 'yesterday'", Kind::Decode,
       "decode timestamp: 'yesterday' is not a date-time in a known form"},
      {"'auto_prune', '{\"kind\":\"interval_seconds\",\"value\":5}', 'yes', '2025-03-01 09:00:00'", Kind::Sqlite,
       "Invalid column type Text at index: 3, name: enabled"},
  };
  for (const auto& c : cases) {
    // Each case gets a fresh database, so only one bad row is present at a time.
    TaskDatabase db;
    db.task("good", "auto_prune", R"({"kind":"interval_seconds","value":5})", true, "2025-03-01 09:00:00");
    db.connection.exec("INSERT INTO tasks (id, kind, schedule_json, enabled, created_at, config_json) VALUES ('bad', " +
                       c.column_values + ", '{}')");
    auto listed = SchedulerRepository::list_tasks(db.connection);
    ASSERT_FALSE(listed) << c.text;
    EXPECT_EQ(listed.error().kind, c.kind) << c.text;
    EXPECT_TRUE(describe(listed.error()).starts_with(c.text)) << describe(listed.error());
    // The lookup of the good row is expected to fail too while the bad row is present.
    EXPECT_FALSE(SchedulerRepository::get_task(db.connection, "good")) << c.text;
  }
}

TEST(SchedulerRepository, ReadsStoredTimesInTheirThreeForms) {
  // Three forms are accepted. An ISO time with an offset is converted to UTC, so 12:00+02:00
  // becomes 10:00Z. A time with Z is taken as it is. A naive time with a space or a T is taken as
  // UTC and keeps fractions such as .250. A date alone, an impossible day and trailing whitespace
  // are errors.
  const std::pair<std::string, std::string> cases[] = {
      {"2025-03-01T12:00:00+02:00", "2025-03-01T10:00:00Z"},
      {"2025-03-01T12:00:00Z", "2025-03-01T12:00:00Z"},
      {"2025-03-01 12:00:00", "2025-03-01T12:00:00Z"},
      {"2025-03-01T12:00:00.250", "2025-03-01T12:00:00.250Z"},
      {"2025-03-01T12:00:00", "2025-03-01T12:00:00Z"},
      {"2025-03-01", "error"},
      {"2025-02-30 12:00:00", "error"},
      {"2025-03-01 12:00:00 ", "error"},
  };
  for (const auto& [text, expected] : cases) {
    auto parsed = kestrelyn::scheduler::parse_db_timestamp(text);
    EXPECT_EQ(parsed ? ipc::format_utc_time(*parsed) : "error", expected) << text;
    if (!parsed) {
      // Parse errors name the field timestamp.
      EXPECT_EQ(parsed.error().field, "timestamp");
    }
  }
  // Stored times use the space form and drop the fraction without rounding, so 14:05:09.999
  // becomes 14:05:09.
  EXPECT_EQ(kestrelyn::scheduler::format_db_timestamp(utc_at("2025-03-01T14:05:09.999Z")), "2025-03-01 14:05:09");
}

TEST(SchedulerRepository, ClosesRunsThatAStoppedDaemonLeftOpen) {
  TaskDatabase db;
  const std::string schedule = R"({"kind":"interval_seconds","value":60})";
  db.task("a", "auto_prune", schedule, true, "2025-03-01 09:00:00");
  db.task("b", "auto_prune", schedule, true, "2025-03-01 09:00:00");
  // Task a gets one finished run and one open run, and b gets one open run, so only the two open
  // runs are closed.
  auto done = db.claim("a", "2025-03-01T09:10:00Z");
  db.finish(done, "2025-03-01T09:11:00Z");
  db.claim("a", "2025-03-01T09:20:00Z");
  db.claim("b", "2025-03-01T09:20:00Z");

  auto closed = SchedulerRepository::close_interrupted_runs(db.connection, utc_at("2025-03-01T12:00:00Z"));
  ASSERT_TRUE(closed);
  EXPECT_EQ(*closed, 2);
  for (const char* id : {"a", "b"}) {
    auto task = db.get(id);
    EXPECT_FALSE(task.is_running) << id;
    EXPECT_EQ(task.last_run_status, "error") << id;
    // Each closed run gets status error, the shared interrupted-run message and the given time as
    // its finish.
    EXPECT_EQ(task.last_run_message, std::string(kestrelyn::scheduler::interrupted_run_message)) << id;
    EXPECT_EQ(text_of(task.last_run_finished_at), "2025-03-01T12:00:00Z") << id;
  }
  auto runs = SchedulerRepository::list_task_runs(db.connection, "a", std::nullopt);
  ASSERT_TRUE(runs);
  // The oldest run of a, listed last, was finished before the close and keeps its success.
  EXPECT_EQ(runs->back().status, "success");
}

}  // namespace
