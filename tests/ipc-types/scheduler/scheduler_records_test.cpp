/*
 * Checks how the scheduler's IPC records move between C++ values, compact JSON text, JSON trees
 * and JSON Schema documents through the codec calls to_compact, to_tree, from_text, from_tree and
 * schema_document. The schedule tests set the two readers side by side: both take keys in any
 * order and skip unknown keys, and only the tree reader is also given the positional array form.
 * Duplicate-key cases are run through the text reader. Parameter rows pin exact error texts in
 * ReadCase tables, result tests pin written key order, nulls and UTC time strings, and schema
 * tests pin the published enums, required lists and formats.
 */
#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "ipc-types/codec/codec.hpp"
#include "ipc-types/scheduler/scheduler_params.hpp"
#include "ipc-types/scheduler/task_kind.hpp"
#include "ipc-types/scheduler/task_records.hpp"
#include "ipc-types/scheduler/task_schedule.hpp"
#include "tests/support/record_checks.hpp"

namespace ipc = kestrelyn::ipc;
using kestrelyn::test::ReadCase;
using kestrelyn::test::tree_read_error;
using namespace std::chrono_literals;

namespace {

// Text readers see members in document order, as the stored schedule holds them. Where the
// reader stops within the line is its own business, so the column is cut off.
std::string text_read_error(std::string_view json) {
  auto schedule = ipc::from_text<ipc::TaskSchedule>(json);
  // Success collapses to "ok", so accepting rows and refusing rows can both be checked against one
  // expected-string column.
  if (schedule) return "ok";
  std::string error = schedule.error();
  return error.substr(0, error.rfind(" column "));
}

// These shorthands wrap one alternative in a TaskSchedule, so expected values stay as short as the
// JSON they are compared with.
ipc::TaskSchedule interval(std::int64_t seconds) { return {ipc::IntervalSchedule{seconds}}; }
ipc::TaskSchedule cron(std::string expression) { return {ipc::CronSchedule{std::move(expression)}}; }

}  // namespace

// The compact writer puts kind before value, the same order the text reader finds in the stored
// form.
TEST(SchedulerRecords, ScheduleTextIsTheStoredForm) {
  EXPECT_EQ(ipc::to_compact(interval(300)), R"({"kind":"interval_seconds","value":300})");
  EXPECT_EQ(ipc::to_compact(cron("0 0 * * *")), R"({"kind":"cron","value":"0 0 * * *"})");

  // The three texts differ only in key order and in extra keys x, y and z holding a number, an
  // array and an object; each must still decode to the 300-second interval.
  for (const char* text : {R"({"kind":"interval_seconds","value":300})", R"({"value":300,"kind":"interval_seconds"})",
                           R"({"x":1,"value":300,"y":[],"kind":"interval_seconds","z":{}})"}) {
    auto from_text = ipc::from_text<ipc::TaskSchedule>(text);
    ASSERT_TRUE(from_text) << text << ": " << from_text.error();
    EXPECT_EQ(*from_text, interval(300)) << text;
    // The same text goes through the tree reader as well, so both readers are held to one result
    // for every key order.
    auto from_tree = ipc::from_tree<ipc::TaskSchedule>(ipc::Json::parse(text));
    ASSERT_TRUE(from_tree) << text << ": " << from_tree.error();
    EXPECT_EQ(*from_tree, interval(300)) << text;
  }
  // The positional form is a two-element array of tag then value, here read as the cron variant.
  auto positional = ipc::from_tree<ipc::TaskSchedule>(ipc::Json::parse(R"(["cron","0 0 * * *"])"));
  ASSERT_TRUE(positional) << positional.error();
  EXPECT_EQ(*positional, cron("0 0 * * *"));
}

TEST(SchedulerRecords, ScheduleReadRules) {
  // Taking the address of one template instance gives a plain function pointer, which a ReadCase
  // row can hold just as it holds text_read_error.
  const auto tree = &tree_read_error<ipc::TaskSchedule>;
  // The rows show kind is checked before value ("neither key" reports kind), an interval has no
  // lower bound (zero and -5 both read), and a duplicate is refused before the later value is
  // typed or the tag is seen.
  const ReadCase cases[] = {
      {"value missing", tree, R"({"kind":"cron"})", "missing field `value`"},
      {"kind missing", tree, R"({"value":"0 0 * * *"})", "missing field `kind`"},
      {"neither key", tree, R"({"other":1})", "missing field `kind`"},
      {"unknown kind", tree, R"({"kind":"hourly","value":1})",
       "unknown variant `hourly`, expected `cron` or `interval_seconds`"},
      {"interval as text", tree, R"({"kind":"interval_seconds","value":"300"})",
       "invalid type: string \"300\", expected i64"},
      {"cron as a number", tree, R"({"kind":"cron","value":5})", "invalid type: integer `5`, expected a string"},
      {"negative interval reads", tree, R"({"kind":"interval_seconds","value":-5})", "ok"},
      {"zero interval reads", tree, R"({"kind":"interval_seconds","value":0})", "ok"},
      {"one-element array", tree, R"(["cron"])", "invalid length 1, expected adjacently tagged enum TaskSchedule"},
      {"empty array", tree, "[]", "invalid length 0, expected adjacently tagged enum TaskSchedule"},
      {"tag that is not text", tree, R"([1,"0 0 * * *"])", "invalid type: integer `1`, expected variant identifier"},
      {"neither object nor array", tree, "300", "invalid type: integer `300`, expected adjacently tagged enum TaskSchedule"},
      {"kind given twice", &text_read_error, R"({"kind":"cron","kind":"cron","value":"x"})",
       "duplicate field `kind` at line 1"},
      {"value given twice after kind", &text_read_error, R"({"kind":"cron","value":"x","value":"y"})",
       "duplicate field `value` at line 1"},
      {"value given twice before kind", &text_read_error, R"({"value":1,"value":2,"kind":"interval_seconds"})",
       "duplicate field `value` at line 1"},
      {"kind after value from text", &text_read_error, R"({"value":300,"kind":"interval_seconds"})", "ok"},
  };
  kestrelyn::test::expect_reads(cases);
}

// Missing-field errors name the first absent key in declaration order: with only id and enabled
// present, kind is reported ahead of schedule and configJson.
TEST(SchedulerRecords, ParamsReadRules) {
  // In object form id may be left out, but the array form needs all five slots with null standing
  // in for id; limit must fit u32, so 4294967296, one past the largest u32, is refused, as is -1.
  const ReadCase cases[] = {
      {"insert without id", &tree_read_error<ipc::UpsertSchedulerTaskInput>,
       R"({"kind":"auto_prune","schedule":{"kind":"cron","value":"0 0 * * *"},"enabled":true,"configJson":"{}"})", "ok"},
      {"required keys in declared order", &tree_read_error<ipc::UpsertSchedulerTaskInput>,
       R"({"id":"t1","enabled":true})", "missing field `kind`"},
      {"schedule after kind", &tree_read_error<ipc::UpsertSchedulerTaskInput>,
       R"({"kind":"auto_prune","enabled":true,"configJson":"{}"})", "missing field `schedule`"},
      {"unknown task kind", &tree_read_error<ipc::UpsertSchedulerTaskInput>,
       R"({"kind":"AutoPrune","schedule":["cron","x"],"enabled":true,"configJson":"{}"})",
       "unknown variant `AutoPrune`, expected one of `stats_aggregation`, `stats_retention_prune`, "
       "`image_upgrade_check`, `auto_backup`, `auto_prune`"},
      {"array needs every field, id included", &tree_read_error<ipc::UpsertSchedulerTaskInput>,
       R"([null,"auto_prune",["cron","x"],true])",
       "invalid length 4, expected struct UpsertSchedulerTaskInput with 5 elements"},
      {"input wrapper", &tree_read_error<ipc::UpsertSchedulerTaskParams>, R"({})", "missing field `input`"},
      {"limit above 32 bits", &tree_read_error<ipc::ListSchedulerTaskRunsParams>,
       R"({"taskId":"t1","limit":4294967296})", "invalid value: integer `4294967296`, expected u32"},
      {"negative limit", &tree_read_error<ipc::ListSchedulerTaskRunsParams>, R"({"taskId":"t1","limit":-1})",
       "invalid value: integer `-1`, expected u32"},
      {"null limit", &tree_read_error<ipc::ListSchedulerTaskRunsParams>, R"({"taskId":"t1","limit":null})", "ok"},
      {"optional limit must still fill the array", &tree_read_error<ipc::ListSchedulerTaskRunsParams>, R"(["t1"])",
       "invalid length 1, expected struct ListSchedulerTaskRunsParams with 2 elements"},
      {"enabled flag is a boolean", &tree_read_error<ipc::SetSchedulerTaskEnabledParams>,
       R"({"taskId":"t1","enabled":"true"})", "invalid type: string \"true\", expected a boolean"},
      {"run-now from a number", &tree_read_error<ipc::RunSchedulerTaskNowParams>, "7",
       "invalid type: integer `7`, expected struct RunSchedulerTaskNowParams"},
      {"list from null", &tree_read_error<ipc::ListSchedulerTasksParams>, "null", "ok"},
      {"list refuses an empty object", &tree_read_error<ipc::ListSchedulerTasksParams>, "{}",
       "invalid type: map, expected unit struct ListSchedulerTasksParams"},
  };
  kestrelyn::test::expect_reads(cases);

  // An explicit null id and a schedule written value-first both read through the tree reader.
  auto insert = ipc::from_tree<ipc::UpsertSchedulerTaskInput>(ipc::Json::parse(
      R"({"id":null,"kind":"auto_prune","schedule":{"value":60,"kind":"interval_seconds"},"enabled":false,"configJson":"{}"})"));
  ASSERT_TRUE(insert) << insert.error();
  // The optional id is disengaged, which marks the upsert as an insert with no id.
  EXPECT_FALSE(insert->id);
  EXPECT_EQ(insert->kind, ipc::TaskKind::AutoPrune);
  EXPECT_EQ(insert->schedule, interval(60));
}

// A record that never ran writes each optional member as null rather than leaving it out, and
// every time is written in UTC with a trailing Z.
TEST(SchedulerRecords, ResultsWriteNullsAndUtcTimes) {
  // A calendar day plus whole hours, minutes and seconds gives a UTC time point with no fraction,
  // so the zero-offset row below writes none.
  const auto started = std::chrono::sys_days{std::chrono::March / 14 / 2025} + 9h + 26min + 53s;
  ipc::SchedulerTaskRecord never_ran{.id = "t1", .kind = ipc::TaskKind::ImageUpgradeCheck,
                                     .schedule = cron("0 0 * * *"), .enabled = true, .config_json = "{}",
                                     .next_run_at = started};
  // Keys follow declaration order in camelCase, so config_json is written as configJson and
  // next_run_at as nextRunAt; isRunning is written as false since the initializer leaves it unset.
  EXPECT_EQ(ipc::to_compact(never_ran),
            R"({"id":"t1","kind":"image_upgrade_check","schedule":{"kind":"cron","value":"0 0 * * *"},)"
            R"("enabled":true,"configJson":"{}","nextRunAt":"2025-03-14T09:26:53Z","isRunning":false,)"
            R"("lastRunStartedAt":null,"lastRunFinishedAt":null,"lastRunStatus":null,"lastRunMessage":null})");

  // Fractions appear only when needed, in the shortest of 3, 6 or 9 digits that is exact.
  const struct {
    // Nanoseconds hold every offset exactly, so 250ms, 1us and 120ns add to started without
    // rounding.
    std::chrono::nanoseconds offset;
    const char* written;
  } times[] = {
      {0ns, "2025-03-14T09:26:53Z"},
      {250ms, "2025-03-14T09:26:53.250Z"},
      {1us, "2025-03-14T09:26:53.000001Z"},
      {120ns, "2025-03-14T09:26:53.000000120Z"},
  };
  // Traced: 250ms is exact in 3 digits and gives .250; 1us needs 6 and gives .000001; 120ns is not
  // a whole microsecond, so all 9 digits .000000120 are written.
  for (const auto& time : times) {
    ipc::TaskRunRecord run{.id = "r1", .task_id = "t1", .started_at = started + time.offset, .status = "running"};
    // The tree is checked by key lookup, so only values matter here, not key order.
    const auto tree = ipc::to_tree(run);
    EXPECT_EQ(tree.at("startedAt"), time.written);
    EXPECT_TRUE(tree.at("finishedAt").is_null());
    EXPECT_TRUE(tree.at("message").is_null());
  }
  // A result with a single member is still written as an object keyed runId, not as a bare string.
  EXPECT_EQ(ipc::to_compact(ipc::RunSchedulerTaskNowResult{"r9"}), R"({"runId":"r9"})");
}

// The schedule schema is a oneOf with cron first, each variant pinning kind to a one-value enum;
// the int64 format on the interval matches the i64 refusal text in the read rules.
TEST(SchedulerRecords, Schemas) {
  const auto schedule = ipc::schema_document<ipc::TaskSchedule>();
  const auto& variants = schedule.at("oneOf");
  ASSERT_EQ(variants.size(), 2u);
  EXPECT_EQ(variants[0].at("properties").at("kind").at("enum"), ipc::Json::parse(R"(["cron"])"));
  EXPECT_EQ(variants[0].at("properties").at("value").at("type"), "string");
  EXPECT_EQ(variants[1].at("properties").at("kind").at("enum"), ipc::Json::parse(R"(["interval_seconds"])"));
  EXPECT_EQ(variants[1].at("properties").at("value").at("format"), "int64");
  EXPECT_EQ(variants[1].at("required"), ipc::Json::parse(R"(["kind","value"])"));
  // Only the first paragraph of the description and its blank line are pinned; any text after them
  // is left free.
  EXPECT_TRUE(schedule.at("description").get<std::string>().starts_with(
      "Schedule shape — either a cron expression or a fixed interval in seconds.\n\n"));

  EXPECT_EQ(ipc::schema_document<ipc::TaskKind>().at("enum"),
            ipc::Json::parse(R"(["stats_aggregation","stats_retention_prune","image_upgrade_check","auto_backup","auto_prune"])"));

  const auto runs = ipc::schema_document<ipc::ListSchedulerTaskRunsParams>();
  EXPECT_EQ(runs.at("required"), ipc::Json::parse(R"(["taskId"])"));
  const auto& limit = runs.at("properties").at("limit");
  // The optional limit is published as a nullable integer with no default.
  EXPECT_EQ(limit.at("type"), ipc::Json::parse(R"(["integer","null"])"));
  EXPECT_EQ(limit.at("format"), "uint32");
  EXPECT_FALSE(limit.contains("default"));

  const auto input = ipc::schema_document<ipc::UpsertSchedulerTaskInput>();
  // Required keys are listed alphabetically, not in declaration order, and id is absent because it
  // is optional.
  EXPECT_EQ(input.at("required"), ipc::Json::parse(R"(["configJson","enabled","kind","schedule"])"));
  EXPECT_FALSE(input.at("properties").at("id").contains("default"));
  EXPECT_TRUE(input.at("description").get<std::string>().starts_with("Input payload for `upsert_scheduler_task` — "));

  // The unit-struct params publish type null, in line with the read rule that takes null and
  // refuses {}.
  EXPECT_EQ(ipc::schema_document<ipc::ListSchedulerTasksParams>().at("type"), "null");

  // Each scheduler type, nested ones included, is listed so that each one's schema is checked on
  // its own.
  kestrelyn::test::expect_self_contained_schemas<
      ipc::TaskKind, ipc::TaskSchedule, ipc::SchedulerTaskRecord, ipc::TaskRunRecord, ipc::RunSchedulerTaskNowResult,
      ipc::UpsertSchedulerTaskInput, ipc::UpsertSchedulerTaskParams, ipc::SetSchedulerTaskEnabledParams,
      ipc::RunSchedulerTaskNowParams, ipc::ListSchedulerTaskRunsParams, ipc::ListSchedulerTasksParams>();
}
