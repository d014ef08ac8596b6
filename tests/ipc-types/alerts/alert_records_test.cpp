/*
 * Tests the alert and notification channel records against the codec: reading them from parsed
 * JSON trees, writing them as compact text, round-tripping a stored silence-window column, and
 * building their schemas. Most reading checks are tables whose cases each hold a name, a reader,
 * an input and the expected error text, or "ok" where the read must succeed. The helpers below
 * build a minimal valid upsert body and splice extra members or a single silence window into it,
 * so each case changes just one thing.
 */
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ipc-types/alerts/alert_event.hpp"
#include "ipc-types/alerts/alert_kinds.hpp"
#include "ipc-types/alerts/alert_procedures.hpp"
#include "ipc-types/alerts/alert_rule.hpp"
#include "ipc-types/alerts/notification_channel.hpp"
#include "ipc-types/alerts/rule_params.hpp"
#include "ipc-types/alerts/silence_window.hpp"
#include "ipc-types/codec/codec.hpp"
#include "tests/support/record_checks.hpp"

namespace ipc = kestrelyn::ipc;
using kestrelyn::test::ReadCase;
using kestrelyn::test::tree_read_error;
using namespace std::chrono_literals;

namespace {

// The closing brace is left off so that rule_with can append members before closing the object.
// The body holds only name, kind, scope, params and severity, which are the five keys the schema
// test below lists as required.
constexpr const char* minimal_rule =
    R"({"name":"crash","kind":"container_exit_non_zero","scope":"all_containers","params":{},"severity":"warning")";

// With an empty extra this gives the bare minimal rule; any other extra must start with a comma,
// e.g. rule_with(R"(,"enabled":null)").
std::string rule_with(const std::string& extra) { return std::string(minimal_rule) + extra + "}"; }

// Wraps the members in one window object inside silenceWindows, e.g.
// window_with(R"("start":1320)") adds ,"silenceWindows":[{"start":1320}] to the rule.
std::string window_with(const std::string& members) { return rule_with(R"(,"silenceWindows":[{)" + members + "}]"); }

}  // namespace

// Every key left out of the minimal body takes its default: no id, empty lists, zero cooldown and
// enabled true. The second read shows that a params of null is kept as null, whereas the defaulted
// lists and flags in ReadRules refuse null.
TEST(AlertRecords, UpsertDefaults) {
  auto rule = ipc::from_tree<ipc::UpsertAlertRuleInput>(ipc::Json::parse(rule_with("")));
  ASSERT_TRUE(rule) << rule.error();
  EXPECT_FALSE(rule->id);
  EXPECT_TRUE(rule->target_ids.empty());
  EXPECT_TRUE(rule->channels.empty());
  EXPECT_TRUE(rule->silence_windows.empty());
  EXPECT_EQ(rule->cooldown_seconds, 0);
  EXPECT_TRUE(rule->enabled);
  EXPECT_EQ(rule->kind, ipc::AlertRuleKind::ContainerExitNonZero);
  EXPECT_EQ(rule->severity, ipc::AlertSeverity::Warning);

  auto null_params = ipc::from_tree<ipc::UpsertAlertRuleInput>(ipc::Json::parse(
      R"({"name":"n","kind":"restart_burst","scope":"container_ids","params":null,"severity":"info"})"));
  ASSERT_TRUE(null_params) << null_params.error();
  EXPECT_TRUE(null_params->params.is_null());
}

TEST(AlertRecords, ReadRules) {
  // Most cases share this reader; the last string of each case is either the expected error or
  // "ok".
  const auto upsert = &tree_read_error<ipc::UpsertAlertRuleInput>;
  // The cases show the following. Missing keys are reported in declared order, so name comes first
  // even though params is absent too. Integers refuse fractions, exponent forms and out-of-range
  // values, yet a negative cooldown reads. Enum names must match case exactly. Unknown keys such
  // as isBuiltin are ignored, and defaulted members refuse an explicit null. Time and day specs
  // take text or an integer: a null start reads, but a fraction, a boolean, a day outside 8 bits
  // or a null list entry fails.
  const ReadCase cases[] = {
      {"params is required", upsert,
       R"({"name":"n","kind":"restart_burst","scope":"all_containers","severity":"info"})", "missing field `params`"},
      {"first missing key in declared order", upsert, R"({"params":{}})", "missing field `name`"},
      {"cooldown with a fraction", upsert, rule_with(R"(,"cooldownSeconds":5.5)"),
       "invalid type: floating point `5.5`, expected i64"},
      {"negative cooldown reads", upsert, rule_with(R"(,"cooldownSeconds":-30)"), "ok"},
      {"cooldown beyond 64 bits", upsert, rule_with(R"(,"cooldownSeconds":9223372036854775808)"),
       "invalid value: integer `9223372036854775808`, expected i64"},
      {"kind differing in case", upsert,
       R"({"name":"n","kind":"Restart_Burst","scope":"all_containers","params":{},"severity":"info"})",
       "unknown variant `Restart_Burst`, expected one of `container_exit_non_zero`, `health_unhealthy`, "
       "`resource_threshold`, `restart_burst`"},
      {"unknown severity", upsert,
       R"({"name":"n","kind":"restart_burst","scope":"all_containers","params":{},"severity":"fatal"})",
       "unknown variant `fatal`, expected one of `info`, `warning`, `critical`"},
      {"isBuiltin is just an unknown key", upsert, rule_with(R"(,"isBuiltin":true)"), "ok"},
      {"a defaulted list refuses null", upsert, rule_with(R"(,"targetIds":null)"),
       "invalid type: null, expected a sequence"},
      {"a defaulted flag refuses null", upsert, rule_with(R"(,"enabled":null)"),
       "invalid type: null, expected a boolean"},
      {"start as text", upsert, window_with(R"("start":"22:00")"), "ok"},
      {"start as minutes", upsert, window_with(R"("start":1320)"), "ok"},
      {"start as a fraction", upsert, window_with(R"("start":13.5)"),
       "data did not match any variant of untagged enum SilenceTimeSpec"},
      {"start as a boolean", upsert, window_with(R"("start":true)"),
       "data did not match any variant of untagged enum SilenceTimeSpec"},
      {"start as null", upsert, window_with(R"("start":null)"), "ok"},
      {"mixed weekdays", upsert, window_with(R"("weekdays":["mon",2])"), "ok"},
      {"weekday above 8 bits", upsert, window_with(R"("weekdays":[256])"),
       "data did not match any variant of untagged enum SilenceDaySpec"},
      {"negative weekday", upsert, window_with(R"("days":[-1])"),
       "data did not match any variant of untagged enum SilenceDaySpec"},
      {"null inside the day list", upsert, window_with(R"("days":[null])"),
       "data did not match any variant of untagged enum SilenceDaySpec"},
      {"weekdays as null", upsert, window_with(R"("weekdays":null)"), "invalid type: null, expected a sequence"},
      {"window minutes with an exponent", upsert, window_with(R"("startMinutes":1e2)"),
       "invalid type: floating point `100.0`, expected i64"},
      {"window from a string", &tree_read_error<ipc::SilenceWindow>, R"("22:00")",
       "invalid type: string \"22:00\", expected struct SilenceWindow"},
      {"integer threshold", &tree_read_error<ipc::ResourceThresholdParams>,
       R"({"metric":"cpu","operator":">","threshold":80,"durationSeconds":60})", "ok"},
      {"duration with a fraction", &tree_read_error<ipc::ResourceThresholdParams>,
       R"({"metric":"cpu","operator":">","threshold":80,"durationSeconds":1.5})",
       "invalid type: floating point `1.5`, expected i64"},
      {"threshold params from a number", &tree_read_error<ipc::ResourceThresholdParams>, "5",
       "invalid type: integer `5`, expected struct ResourceThresholdParams"},
      {"burst params from null", &tree_read_error<ipc::RestartBurstParams>, "null",
       "invalid type: null, expected struct RestartBurstParams"},
      {"burst params from an array", &tree_read_error<ipc::RestartBurstParams>, "[3,300]", "ok"},
      {"list rules from an empty array", &tree_read_error<ipc::ListAlertRulesParams>, "[]", "ok"},
      {"list rules from any object", &tree_read_error<ipc::ListAlertRulesParams>, R"({"a":1})", "ok"},
      {"list rules from a one-element array", &tree_read_error<ipc::ListAlertRulesParams>, "[1]",
       "invalid length 1, expected fewer elements in array"},
      {"delete needs the rule id", &tree_read_error<ipc::DeleteAlertRuleParams>, "{}", "missing field `ruleId`"},
      {"reset from a string", &tree_read_error<ipc::ResetAlertRuleParams>, R"("r1")",
       "invalid type: string \"r1\", expected struct ResetAlertRuleParams"},
      {"event limit without a bound", &tree_read_error<ipc::ListAlertEventsParams>,
       R"({"limit":18446744073709551615})", "ok"},
      {"negative event limit", &tree_read_error<ipc::ListAlertEventsParams>, R"({"limit":-1})",
       "invalid value: integer `-1`, expected usize"},
  };
  // The later cases also cover positional reads. RestartBurstParams reads from [3,300].
  // ListAlertRulesParams reads from an empty array or any object but refuses a one-element array.
  // ListAlertEventsParams takes an unsigned limit and refuses -1.
  kestrelyn::test::expect_reads(cases);
}

// Silence windows are kept as one compact text column. Writing emits every member, with nulls and
// empty lists, in declaration order, and reading the column back must give windows equal to the
// originals.
TEST(AlertRecords, SilenceWindowsRoundTripThroughTheStoredColumn) {
  // An empty object reads because no SilenceWindow member is required; the schema test confirms
  // that the definition has no required list.
  auto empty = ipc::from_tree<ipc::SilenceWindow>(ipc::Json::object());
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_EQ(ipc::to_compact(*empty),
            R"({"start":null,"end":null,"startMinutes":null,"endMinutes":null,"weekdays":[],"days":[]})");

  // The first window mixes both spec forms, with a text start and an end in integer minutes, and
  // its weekdays mix a name with a number. The second window is all defaults.
  const std::vector<ipc::SilenceWindow> windows = {
      {.start = ipc::SilenceTimeSpec{std::string("22:00")}, .end = ipc::SilenceTimeSpec{std::int64_t{420}},
       .start_minutes = 1320, .weekdays = {ipc::SilenceDaySpec{std::string("sat")}, ipc::SilenceDaySpec{std::uint8_t{0}}}},
      {},
  };
  // Each form is written back as it was given: 420 stays an integer, "sat" stays text, and the
  // unset endMinutes is written as null.
  const std::string column = ipc::to_compact(windows);
  EXPECT_EQ(column,
            R"([{"start":"22:00","end":420,"startMinutes":1320,"endMinutes":null,"weekdays":["sat",0],"days":[]},)"
            R"({"start":null,"end":null,"startMinutes":null,"endMinutes":null,"weekdays":[],"days":[]}])");
  auto read_back = ipc::from_text<std::vector<ipc::SilenceWindow>>(column);
  ASSERT_TRUE(read_back) << read_back.error();
  EXPECT_EQ(*read_back, windows);

  // The column is read from text, so a repeated key is an error there, unlike in a request body.
  auto repeated = ipc::from_text<std::vector<ipc::SilenceWindow>>(R"([{"start":"22:00","start":"23:00"}])");
  ASSERT_FALSE(repeated);
  // Only the prefix is compared, so the exact column of the position suffix is not pinned.
  EXPECT_TRUE(repeated.error().starts_with("duplicate field `start` at line 1 column ")) << repeated.error();
}

// Result records write every key, including empty lists. The free-form params are written with
// sorted keys, so count comes before windowSeconds whatever order they were parsed in.
TEST(AlertRecords, ResultsWriteEveryKey) {
  ipc::AlertRuleRecord rule{.id = "r1", .name = "restarts", .kind = ipc::AlertRuleKind::RestartBurst,
                            .scope = ipc::AlertScope::ComposeProject, .target_ids = {"web"},
                            .params = ipc::Json::parse(R"({"windowSeconds":300,"count":3})"),
                            .cooldown_seconds = 600, .severity = ipc::AlertSeverity::Critical,
                            .enabled = true, .is_builtin = true};
  EXPECT_EQ(ipc::to_compact(rule),
            R"({"id":"r1","name":"restarts","kind":"restart_burst","scope":"compose_project","targetIds":["web"],)"
            R"("params":{"count":3,"windowSeconds":300},"cooldownSeconds":600,"silenceWindows":[],)"
            R"("severity":"critical","channels":[],"enabled":true,"isBuiltin":true})");
  // Params held as generic JSON can be decoded into the typed RestartBurstParams afterwards,
  // giving count 3 and window_seconds 300.
  auto burst = ipc::from_tree<ipc::RestartBurstParams>(rule.params);
  ASSERT_TRUE(burst) << burst.error();
  EXPECT_EQ(*burst, (ipc::RestartBurstParams{.count = 3, .window_seconds = 300}));

  // The extra 1500us shows that timestamps are written in UTC with six fractional digits and a
  // trailing Z, as .001500Z.
  const auto fired = std::chrono::sys_days{std::chrono::January / 2 / 2025} + 3h + 4min + 5s;
  ipc::AlertEventRecord event{.id = "e1", .rule_id = "r1", .host_id = "LOCALHOST", .triggered_at = fired + 1500us,
                              .context = ipc::Json::parse(R"({"exitCode":1})"), .delivered_channels = {"system-default"}};
  EXPECT_EQ(ipc::to_compact(event),
            R"({"id":"e1","ruleId":"r1","hostId":"LOCALHOST","triggeredAt":"2025-01-02T03:04:05.001500Z",)"
            R"("context":{"exitCode":1},"deliveredChannels":["system-default"]})");
}

// Channel creation reads from an object or from a positional array. The array may stop after the
// url, leaving the trailing enabled at its default, but a shorter array reports the full count of
// 3, and a four-element array is refused. Kind names must match case exactly, and the list params
// read only from null.
TEST(AlertRecords, NotificationChannels) {
  const ReadCase cases[] = {
      {"enabled defaults to true from an object", &tree_read_error<ipc::CreateNotificationChannelParams>,
       R"({"name":"n","url":"ntfy://x"})", "ok"},
      {"array may stop after the url", &tree_read_error<ipc::CreateNotificationChannelParams>,
       R"(["n","ntfy://x"])", "ok"},
      {"array short of the url", &tree_read_error<ipc::CreateNotificationChannelParams>, R"(["n"])",
       "invalid length 1, expected struct CreateNotificationChannelParams with 3 elements"},
      {"array too long", &tree_read_error<ipc::CreateNotificationChannelParams>, R"(["n","u",true,1])",
       "invalid length 4, expected fewer elements in array"},
      {"name is reported before url", &tree_read_error<ipc::CreateNotificationChannelParams>, "{}",
       "missing field `name`"},
      {"null name", &tree_read_error<ipc::CreateNotificationChannelParams>, R"({"name":null,"url":"u"})",
       "invalid type: null, expected a string"},
      {"null enabled", &tree_read_error<ipc::CreateNotificationChannelParams>,
       R"({"name":"n","url":"u","enabled":null})", "invalid type: null, expected a boolean"},
      {"update needs its id", &tree_read_error<ipc::UpdateNotificationChannelParams>, R"({"name":"n","url":"u"})",
       "missing field `id`"},
      {"delete needs the channel id", &tree_read_error<ipc::DeleteNotificationChannelParams>, "[]",
       "invalid length 0, expected struct DeleteNotificationChannelParams with 1 element"},
      {"test send from an object", &tree_read_error<ipc::SendTestNotificationParams>, R"({"channelId":"c1"})", "ok"},
      {"list from null", &tree_read_error<ipc::ListNotificationChannelsParams>, "null", "ok"},
      {"list refuses an object", &tree_read_error<ipc::ListNotificationChannelsParams>, "{}",
       "invalid type: map, expected unit struct ListNotificationChannelsParams"},
      {"kind is case-sensitive", &tree_read_error<ipc::ChannelKind>, R"("Telegram")",
       "unknown variant `Telegram`, expected one of `system`, `telegram`, `ntfy`, `gotify`, `discord`, `webhook`"},
      {"kind reads", &tree_read_error<ipc::ChannelKind>, R"("telegram")", "ok"},
  };
  kestrelyn::test::expect_reads(cases);

  // The positional order is id, name, url, and the enabled flag that is left out defaults to true.
  auto positional = ipc::from_tree<ipc::UpdateNotificationChannelParams>(ipc::Json::parse(R"(["c1","n","u"])"));
  ASSERT_TRUE(positional) << positional.error();
  EXPECT_TRUE(positional->enabled);

  // The record is built without a URL, and the written text carries redactedUrl as null rather
  // than leaving the key out.
  const ipc::NotificationChannelRecord builtin{.id = "system-default", .name = "System Notifications",
                                              .kind = ipc::ChannelKind::System, .enabled = true, .is_builtin = true};
  EXPECT_EQ(ipc::to_compact(builtin),
            R"({"id":"system-default","name":"System Notifications","kind":"system","redactedUrl":null,)"
            R"("enabled":true,"isBuiltin":true})");
}

// The required list comes out in alphabetical order, not declaration order. The params property is
// the literal true, so any JSON is accepted there. Defaults and integer formats are copied into
// each property, and no description key appears.
TEST(AlertRecords, Schemas) {
  const auto upsert = ipc::schema_document<ipc::UpsertAlertRuleInput>();
  EXPECT_EQ(upsert.at("required"), ipc::Json::parse(R"(["kind","name","params","scope","severity"])"));
  const auto& properties = upsert.at("properties");
  EXPECT_EQ(properties.at("params"), true);
  EXPECT_EQ(properties.at("targetIds").at("default"), ipc::Json::array());
  EXPECT_EQ(properties.at("cooldownSeconds").at("default"), 0);
  EXPECT_EQ(properties.at("cooldownSeconds").at("format"), "int64");
  EXPECT_EQ(properties.at("enabled").at("default"), true);
  EXPECT_FALSE(upsert.contains("description"));

  // The window definition has no required list, which matches the empty-object read above. A
  // nullable integer is typed ["integer","null"]. Both spec unions list the text alternative first
  // and the integer second, with uint8 for days and int64 for times.
  const auto window = upsert.at("definitions").at("SilenceWindow");
  EXPECT_FALSE(window.contains("required"));
  EXPECT_EQ(window.at("properties").at("startMinutes").at("type"), ipc::Json::parse(R"(["integer","null"])"));
  const auto& days = upsert.at("definitions").at("SilenceDaySpec").at("anyOf");
  ASSERT_EQ(days.size(), 2u);
  EXPECT_EQ(days[0].at("type"), "string");
  EXPECT_EQ(days[1].at("format"), "uint8");
  EXPECT_EQ(upsert.at("definitions").at("SilenceTimeSpec").at("anyOf")[1].at("format"), "int64");

  const auto create = ipc::schema_document<ipc::CreateNotificationChannelParams>();
  EXPECT_EQ(create.at("required"), ipc::Json::parse(R"(["name","url"])"));
  EXPECT_EQ(create.at("properties").at("enabled").at("default"), true);
  EXPECT_EQ(ipc::schema_document<ipc::ListAlertEventsParams>().at("properties").at("limit").at("format"), "uint");

  // Every public alert and channel type is put through the same schema check in one call.
  kestrelyn::test::expect_self_contained_schemas<
      ipc::AlertRuleKind, ipc::AlertScope, ipc::AlertSeverity, ipc::SilenceTimeSpec, ipc::SilenceDaySpec,
      ipc::SilenceWindow, ipc::AlertRuleRecord, ipc::UpsertAlertRuleInput, ipc::AlertEventRecord,
      ipc::ResourceThresholdParams, ipc::RestartBurstParams, ipc::ListAlertRulesParams, ipc::DeleteAlertRuleParams,
      ipc::ResetAlertRuleParams, ipc::ListAlertEventsParams, ipc::ChannelKind, ipc::NotificationChannelRecord,
      ipc::ListNotificationChannelsParams, ipc::CreateNotificationChannelParams,
      ipc::UpdateNotificationChannelParams, ipc::DeleteNotificationChannelParams,
      ipc::SendTestNotificationParams>();
}
