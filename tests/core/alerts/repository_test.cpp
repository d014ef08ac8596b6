// The alert rule store against a migrated kestrelyn.db: saving rules (custom and built-in),
// their refusals, delete and reset, the event cap, the cooldown claim, the recent-samples read
// and the time forms stored rows come in.

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <SQLiteCpp/Database.h>

#include "core/alerts/repository.hpp"
#include "core/db/baseline.hpp"
#include "core/db/connection.hpp"
#include "core/db/pragmas.hpp"
#include "ipc-types/codec/codec.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/utc_time.hpp"

namespace {

namespace alerts = kestrelyn::alerts;
namespace ipc = kestrelyn::ipc;
using alerts::AlertErrorKind;
using Json = ipc::Json;

using kestrelyn::test::utc_at;

// A migrated database; the two preset rules are in it, as on every fresh install.
struct AlertDatabase {
  // Declared first, so the directory exists before connection opens a file in it and is destroyed
  // after the connection.
  kestrelyn::test::TempDir dir;
  SQLite::Database connection = open(dir / "kestrelyn.db");

  static SQLite::Database open(const std::filesystem::path& path) {
    EXPECT_TRUE(kestrelyn::db::reconcile(path).has_value());
    auto opened = kestrelyn::db::open_connection(path);
    EXPECT_TRUE(opened.has_value());
    EXPECT_TRUE(kestrelyn::db::apply_required_pragmas(*opened).has_value());
    return std::move(*opened);
  }

  // Parses the input with the IPC codec and upserts it; on any failure the test is marked failed
  // and a default record is returned so the test can go on.
  ipc::AlertRuleRecord save(const std::string& input_json) {
    auto input = ipc::from_text<ipc::UpsertAlertRuleInput>(input_json);
    EXPECT_TRUE(input) << (input ? "" : input.error());
    auto saved = alerts::upsert_rule(connection, input.value_or(ipc::UpsertAlertRuleInput{}));
    EXPECT_TRUE(saved) << (saved ? "" : describe(saved.error()));
    return saved.value_or(ipc::AlertRuleRecord{});
  }

  // The inverse of save: the upsert must fail and its error is returned, or a default error if it
  // unexpectedly saved.
  alerts::AlertError refuse(const std::string& input_json) {
    auto input = ipc::from_text<ipc::UpsertAlertRuleInput>(input_json);
    EXPECT_TRUE(input) << (input ? "" : input.error());
    auto saved = alerts::upsert_rule(connection, input.value_or(ipc::UpsertAlertRuleInput{}));
    EXPECT_FALSE(saved) << input_json;
    return saved ? alerts::AlertError{} : saved.error();
  }

  // Returns the first column of the first row as text, or "<no row>" when the query yields
  // nothing, so a missing row shows up in the comparison.
  std::string column(const std::string& sql) {
    SQLite::Statement query(connection, sql);
    return query.executeStep() ? query.getColumn(0).getString() : "<no row>";
  }

  // Records an event on host "LOCALHOST" with an empty JSON object, through the same capped insert
  // the engine uses.
  void event(const std::string& id, const std::string& rule_id, const std::string& triggered_at) {
    ipc::AlertEventRecord record{id, rule_id, "LOCALHOST", utc_at(triggered_at), Json::object(), {}};
    auto recorded = alerts::record_alert_event_with_cap(connection, rule_id, record);
    ASSERT_TRUE(recorded) << describe(recorded.error());
  }

  // Lists events up to the limit and keeps only their ids, in the order list_events returns them.
  std::vector<std::string> event_ids(std::uint64_t limit = 1000) {
    auto events = alerts::list_events(connection, limit);
    EXPECT_TRUE(events) << (events ? "" : describe(events.error()));
    std::vector<std::string> ids;
    for (const auto& event : events.value_or(std::vector<ipc::AlertEventRecord>{})) ids.push_back(event.id);
    return ids;
  }
};

// A valid custom rule whose name has surrounding spaces; it checks trimming and also serves as a
// throwaway rule where the definition does not matter.
const std::string kExitRule =
    R"({"name":"  crash  ","kind":"container_exit_non_zero","scope":"all_containers","params":{},"severity":"critical"})";

// A fresh database holds exactly two rules, both built-in, disabled and sending to
// "system-default".
TEST(AlertRuleStore, AFreshDatabaseListsTheTwoDisabledPresets) {
  AlertDatabase db;
  auto rules = alerts::list_rules(db.connection);
  ASSERT_TRUE(rules) << describe(rules.error());
  ASSERT_EQ(rules->size(), 2u);
  for (const auto& rule : *rules) {
    EXPECT_TRUE(rule.is_builtin) << rule.id;
    EXPECT_FALSE(rule.enabled) << rule.id;
    EXPECT_EQ(rule.channels, std::vector<std::string>{"system-default"});
  }
}

TEST(AlertRuleStore, ANewRuleGetsAFreshIdAndItsTrimmedNameAndReadsBackAsSaved) {
  AlertDatabase db;
  auto saved = db.save(kExitRule);
  // The id is 36 characters and already lower case, since lower(id) of the row found by its
  // trimmed name equals it.
  EXPECT_EQ(saved.id.size(), 36u);
  EXPECT_EQ(saved.id, db.column("SELECT lower(id) FROM alert_rules WHERE name = 'crash'"));
  EXPECT_EQ(saved.name, "crash");
  EXPECT_TRUE(saved.enabled);
  EXPECT_FALSE(saved.is_builtin);
  // A rule saved without cooldownSeconds reads back with 0.
  EXPECT_EQ(saved.cooldown_seconds, 0);
  auto listed = alerts::list_rules(db.connection);
  ASSERT_TRUE(listed);
  auto found = std::find_if(listed->begin(), listed->end(), [&](const auto& rule) { return rule.id == saved.id; });
  ASSERT_NE(found, listed->end());
  // The listed record equals the returned one in every field, so nothing changes on the way
  // through the store.
  EXPECT_EQ(*found, saved);
  // is_builtin is stored as the integer 0 for a custom rule.
  EXPECT_EQ(db.column("SELECT is_builtin FROM alert_rules WHERE id = '" + saved.id + "'"), "0");
}

TEST(AlertRuleStore, RulesMadeInOneSecondAreListedNewestFirst) {
  AlertDatabase db;
  std::vector<std::string> made;
  for (const char* name : {"first", "second", "third"}) {
    made.push_back(db.save(R"({"name":")" + std::string(name) +
                           R"(","kind":"container_exit_non_zero","scope":"all_containers","params":{},"severity":"critical"})")
                       .id);
  }
  // Every rule, presets included, in one second: only the order of writing tells them apart.
  db.connection.exec("UPDATE alert_rules SET created_at = '2026-12-15 02:00:00'");
  // With created_at equal everywhere, the list falls back to writing order, newest first, and the
  // two presets, written before any custom rule, come last.
  auto rules = alerts::list_rules(db.connection);
  ASSERT_TRUE(rules) << describe(rules.error());
  ASSERT_EQ(rules->size(), 5u);
  EXPECT_EQ((std::vector<std::string>{(*rules)[0].id, (*rules)[1].id, (*rules)[2].id}),
            (std::vector<std::string>{made[2], made[1], made[0]}));
  EXPECT_TRUE((*rules)[3].is_builtin);
  EXPECT_TRUE((*rules)[4].is_builtin);
}

TEST(AlertRuleStore, UpdatingACustomRuleReplacesItsDefinitionAndKeepsItsState) {
  AlertDatabase db;
  auto saved = db.save(kExitRule);
  // Records one firing before the update, so the test can show that the update leaves that state
  // alone.
  ASSERT_TRUE(alerts::claim_for_fire(db.connection, saved.id, utc_at("2025-03-01T10:00:00Z"), utc_at("2025-03-01T09:55:00Z")));
  auto created = db.column("SELECT created_at FROM alert_rules WHERE id = '" + saved.id + "'");
  // The update changes kind, scope, targets, params, cooldown, severity, channels and enabled all
  // at once.
  auto updated = db.save(R"({"id":")" + saved.id +
                         R"(","name":"burst","kind":"restart_burst","scope":"container_ids","targetIds":["abc"],)"
                         R"("params":{"count":2,"windowSeconds":60},"cooldownSeconds":30,"severity":"info",)"
                         R"("channels":["c1"],"enabled":false})");
  EXPECT_EQ(updated.id, saved.id);
  EXPECT_EQ(updated.kind, ipc::AlertRuleKind::RestartBurst);
  EXPECT_EQ(updated.scope, ipc::AlertScope::ContainerIds);
  EXPECT_EQ(updated.target_ids, std::vector<std::string>{"abc"});
  EXPECT_EQ(updated.params, Json::parse(R"({"count":2,"windowSeconds":60})"));
  EXPECT_FALSE(updated.enabled);
  // created_at is kept across the update.
  EXPECT_EQ(db.column("SELECT created_at FROM alert_rules WHERE id = '" + saved.id + "'"), created);
  // Fire count and last firing survive the update.
  auto state = alerts::read_evaluation_state(db.connection, saved.id);
  ASSERT_TRUE(state);
  EXPECT_EQ(state->fire_count, 1);
  EXPECT_EQ(state->last_fired_at, utc_at("2025-03-01T10:00:00Z"));
}

TEST(AlertRuleStore, ABuiltInRuleTakesOnlyItsCooldownSilenceChannelsAndSwitchFromTheInput) {
  AlertDatabase db;
  // The input tries to change every field of the preset; name, kind, scope, targets, params and
  // severity stay the preset's, which here are "Restart loop", a restart burst of 3 in 300 s, all
  // containers and warning.
  auto saved = db.save(
      R"({"id":"preset-restart-loop","name":"mine","kind":"health_unhealthy","scope":"container_ids",)"
      R"("targetIds":["x"],"params":{"a":1},"cooldownSeconds":60,"severity":"critical","channels":["c9"],)"
      R"("silenceWindows":[{"start":"22:00","end":"06:00"}],"enabled":true})");
  EXPECT_EQ(saved.name, "Restart loop");
  EXPECT_EQ(saved.kind, ipc::AlertRuleKind::RestartBurst);
  EXPECT_EQ(saved.scope, ipc::AlertScope::AllContainers);
  EXPECT_TRUE(saved.target_ids.empty());
  EXPECT_EQ(saved.params, Json::parse(R"({"count":3,"windowSeconds":300})"));
  EXPECT_EQ(saved.severity, ipc::AlertSeverity::Warning);
  EXPECT_EQ(saved.cooldown_seconds, 60);
  EXPECT_EQ(saved.channels, std::vector<std::string>{"c9"});
  EXPECT_EQ(saved.silence_windows.size(), 1u);
  EXPECT_TRUE(saved.enabled);
  EXPECT_TRUE(saved.is_builtin);
}

TEST(AlertRuleStore, RefusesRulesThatCannotBeEvaluatedWithTheFirstFaultAndWritesNothing) {
  struct Case {
    std::string input;
    std::string text;
  };
  // Builds rule input with fixed scope and severity; extra is spliced in before the closing brace.
  auto rule = [](const std::string& name, const std::string& kind, const std::string& params,
                 const std::string& extra = "") {
    return R"({"name":")" + name + R"(","kind":")" + kind + R"(","scope":"all_containers","params":)" + params +
           R"(,"severity":"info")" + extra + "}";
  };
  // Each input may hold several faults and the expected text is the first one found; the first
  // case has both a blank name and an empty window, and the name error wins. The texts name fields
  // in snake case while the input uses camel case.
  const Case cases[] = {
      // The name comes before the windows.
      {rule("   ", "container_exit_non_zero", "{}", R"(,"silenceWindows":[{}])"), "Alert rule name is required"},
      {rule("w", "container_exit_non_zero", "{}", R"(,"silenceWindows":[{"start":"24:00","end":"01:00"}])"),
       "silence window start must be HH:MM"},
      {rule("t", "resource_threshold", R"({"metric":"cpu"})"),
       "Invalid resource threshold params: missing field `operator`"},
      {rule("t", "resource_threshold", R"({"metric":"CPU","operator":">","threshold":1,"durationSeconds":60})"),
       "Unsupported resource threshold metric: CPU"},
      {rule("t", "resource_threshold", R"({"metric":"cpu","operator":">= ","threshold":1,"durationSeconds":60})"),
       "Unsupported resource threshold operator: >= "},
      {rule("t", "resource_threshold", R"({"metric":"mem_percent","operator":">","threshold":1,"durationSeconds":0})"),
       "Resource threshold duration_seconds must be greater than zero"},
      {rule("r", "restart_burst", R"({"count":0,"windowSeconds":0})"), "Restart burst count must be greater than zero"},
      {rule("r", "restart_burst", R"({"count":1,"windowSeconds":-5})"),
       "Restart burst window_seconds must be greater than zero"},
      {rule("r", "restart_burst", R"([])"), "Invalid restart burst params: invalid length 0, expected struct RestartBurstParams with 2 elements"},
  };
  // One database serves all cases, so a refusal that wrote anything would show in the final count.
  AlertDatabase db;
  for (const auto& c : cases) {
    auto error = db.refuse(c.input);
    EXPECT_EQ(error.kind, AlertErrorKind::Validation) << c.input;
    EXPECT_EQ(error.text, c.text) << c.input;
  }
  // Still only the two presets: no refused input left a row.
  EXPECT_EQ(db.column("SELECT count(*) FROM alert_rules"), "2");
}

TEST(AlertRuleStore, DeleteRefusesPresetsAndUnknownIdsAndTakesACustomRulesEventsAlong) {
  AlertDatabase db;
  auto kept = db.save(kExitRule);
  auto gone = db.save(kExitRule);
  // Each custom rule gets one event, so the delete can be seen taking only its own.
  db.event("e-kept", kept.id, "2025-03-01T10:00:00Z");
  db.event("e-gone", gone.id, "2025-03-01T10:00:01Z");

  // A preset cannot be deleted and an unknown id is not found; both errors are read through
  // describe.
  auto preset = alerts::delete_rule(db.connection, "preset-restart-loop");
  ASSERT_FALSE(preset);
  EXPECT_EQ(describe(preset.error()), "alert rule preset-restart-loop is built-in and cannot be modified");
  auto unknown = alerts::delete_rule(db.connection, "ghost");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(describe(unknown.error()), "alert rule ghost not found");

  // Deleting the custom rule removes its event, while the other rule's event and the preset stay.
  ASSERT_TRUE(alerts::delete_rule(db.connection, gone.id));
  EXPECT_EQ(db.event_ids(), std::vector<std::string>{"e-kept"});
  EXPECT_EQ(db.column("SELECT count(*) FROM alert_rules WHERE id = 'preset-restart-loop'"), "1");
}

TEST(AlertRuleStore, ResetRestoresAPresetDisabledAndKeepsItsFiringCount) {
  AlertDatabase db;
  // Customizes the preset through save, which accepts the cooldown, channels and enabled switch.
  db.save(R"({"id":"preset-container-crash","name":"x","kind":"container_exit_non_zero","scope":"all_containers",)"
          R"("params":{},"cooldownSeconds":5,"severity":"info","channels":[],"enabled":true})");
  // Writes target ids straight into the row, which save would not accept for a preset, to show
  // reset restores more than the fields the input can change.
  db.connection.exec("UPDATE alert_rules SET target_ids_json = '[\"a\"]' WHERE id = 'preset-container-crash'");
  // One firing is claimed so the fire count can be checked after the reset.
  ASSERT_TRUE(alerts::claim_for_fire(db.connection, "preset-container-crash", utc_at("2025-03-01T10:00:00Z"),
                                     utc_at("2025-03-01T10:00:00Z")));
  auto reset = alerts::reset_rule_to_defaults(db.connection, "preset-container-crash");
  ASSERT_TRUE(reset) << describe(reset.error());
  // The reset record matches the preset defaults in every field: disabled, cooldown 300, the
  // system-default channel, warning severity and empty targets.
  EXPECT_EQ(ipc::to_tree(*reset), Json::parse(R"json({"channels":["system-default"],"cooldownSeconds":300,"enabled":false,
      "id":"preset-container-crash","isBuiltin":true,"kind":"container_exit_non_zero",
      "name":"Container crash (non-zero exit)","params":{},"scope":"all_containers","severity":"warning",
      "silenceWindows":[],"targetIds":[]})json"));
  // The reset leaves the fire count at 1.
  EXPECT_EQ(alerts::read_evaluation_state(db.connection, "preset-container-crash")->fire_count, 1);

  auto custom = db.save(kExitRule);
  // Resetting a custom rule is refused with BuiltinProtected, and an unknown id with NotFound.
  auto refused = alerts::reset_rule_to_defaults(db.connection, custom.id);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, AlertErrorKind::BuiltinProtected);
  EXPECT_EQ(alerts::reset_rule_to_defaults(db.connection, "ghost").error().kind, AlertErrorKind::NotFound);
}

TEST(AlertRuleStore, KeepsTheNewestFiveHundredEventsOfARuleAndLeavesOtherRulesAlone) {
  AlertDatabase db;
  auto busy = db.save(kExitRule);
  auto quiet = db.save(kExitRule);
  // The quiet rule's only event is older than every busy event, so a global cap would have dropped
  // it first.
  db.event("quiet-old", quiet.id, "2024-01-01T00:00:00Z");
  // The 501 inserts run in one transaction; the cap is still applied by each insert inside it.
  db.connection.exec("BEGIN");
  for (int i = 0; i < 501; ++i) {
    char stamp[32];
    // i / 60 and i % 60 give minutes and seconds, so e0 is at 10:00:00 and e500 at 10:08:20, each
    // a second apart.
    std::snprintf(stamp, sizeof stamp, "2025-03-01T10:%02d:%02dZ", i / 60, i % 60);
    ipc::AlertEventRecord record{"e" + std::to_string(i), busy.id, "LOCALHOST", utc_at(stamp), Json::object(), {}};
    ASSERT_TRUE(alerts::record_alert_event_with_cap(db.connection, busy.id, record));
  }
  db.connection.exec("COMMIT");
  // 501 inserted and 500 kept: the oldest, e0, is the one dropped.
  EXPECT_EQ(db.column("SELECT count(*) FROM alert_events WHERE rule_id = '" + busy.id + "'"), "500");
  EXPECT_EQ(db.column("SELECT count(*) FROM alert_events WHERE id = 'e0'"), "0");
  // The cap counts per rule, so the quiet rule's far older event stays.
  EXPECT_EQ(db.column("SELECT count(*) FROM alert_events WHERE id = 'quiet-old'"), "1");
}

TEST(AlertRuleStore, ListsEventsOfAllRulesNewestFirstUpToTheLimit) {
  AlertDatabase db;
  auto one = db.save(kExitRule);
  auto two = db.save(kExitRule);
  db.event("a", one.id, "2025-03-01T10:00:00Z");
  // b falls half a second between a and c and belongs to the other rule, so the order interleaves
  // rules by time.
  db.event("b", two.id, "2025-03-01T10:00:00.5Z");
  db.event("c", one.id, "2025-03-01T10:00:01Z");
  EXPECT_EQ(db.event_ids(), (std::vector<std::string>{"c", "b", "a"}));
  EXPECT_EQ(db.event_ids(2), (std::vector<std::string>{"c", "b"}));
  // A limit of 0 returns no events.
  EXPECT_TRUE(db.event_ids(0).empty());
  // Times are stored as text with milliseconds and a +00:00 offset.
  EXPECT_EQ(db.column("SELECT triggered_at FROM alert_events WHERE id = 'b'"), "2025-03-01T10:00:00.500+00:00");
}

// A claim succeeds when the rule has never fired or its last firing is at or before the cutoff;
// each success sets the last firing to fired_at and adds one to the count.
TEST(AlertRuleStore, ClaimsAFiringOnlyAtOrAfterTheCooldownCutoff) {
  AlertDatabase db;
  auto rule = db.save(kExitRule);
  struct Step {
    const char* fired_at;
    const char* cutoff;
    bool claimed;
    std::int64_t count;
  };
  // Step 2 is refused because the last firing at 10:00:00 is after the cutoff 09:59:59.999; step 4
  // is refused because 10:05:00 is after 10:04:59.9; step 5 passes because 10:05:00 is before
  // 10:05:00.1.
  const Step steps[] = {
      {"2025-03-01T10:00:00Z", "2025-03-01T09:55:00Z", true, 1},  // never fired
      {"2025-03-01T10:01:00Z", "2025-03-01T09:59:59.999Z", false, 1},
      {"2025-03-01T10:05:00Z", "2025-03-01T10:00:00Z", true, 2},  // equal to the last firing
      {"2025-03-01T10:05:00.25Z", "2025-03-01T10:04:59.9Z", false, 2},
      // A whole second sorts before the same second with a fraction, as text and in time.
      {"2025-03-01T10:05:01Z", "2025-03-01T10:05:00.1Z", true, 3},
  };
  for (const auto& step : steps) {
    auto claimed = alerts::claim_for_fire(db.connection, rule.id, utc_at(step.fired_at), utc_at(step.cutoff));
    ASSERT_TRUE(claimed);
    EXPECT_EQ(*claimed, step.claimed) << step.fired_at;
    auto state = alerts::read_evaluation_state(db.connection, rule.id);
    ASSERT_TRUE(state);
    EXPECT_EQ(state->fire_count, step.count) << step.fired_at;
  }
  // After the steps, last_evaluated_at is the final claim's time.
  EXPECT_EQ(alerts::read_evaluation_state(db.connection, rule.id)->last_evaluated_at, utc_at("2025-03-01T10:05:01Z"));
  // An unknown rule gives false, not an error.
  EXPECT_EQ(*alerts::claim_for_fire(db.connection, "ghost", utc_at(steps[0].fired_at), utc_at(steps[0].cutoff)), false);
}

TEST(AlertRuleStore, RecentMetricPointsIncludeBothEndsOldestFirst) {
  AlertDatabase db;
  // Inserts a raw sample by column position: the id is container plus time, the host LOCALHOST,
  // the cpu value as given and 1.5 in the column read as mem_percent; the rest are zero.
  auto add = [&](const char* container, const char* ts, double cpu) {
    SQLite::Statement insert(db.connection,
                             "INSERT INTO stats_samples_raw VALUES (?1, 'LOCALHOST', ?2, ?3, ?4, 1.5, 0, 0, 0, 0)");
    insert.bind(1, std::string(container) + ts);
    insert.bind(2, container);
    insert.bind(3, ts);
    insert.bind(4, cpu);
    insert.exec();
  };
  add("c", "2025-03-01T10:00:59.999+00:00", 1);  // before the window
  add("c", "2025-03-01T10:01:00+00:00", 2);
  add("c", "2025-03-01T10:01:30.5+00:00", 3);
  add("c", "2025-03-01T10:02:00+00:00", 4);
  add("c", "2025-03-01T10:02:00.001+00:00", 5);  // after now
  add("other", "2025-03-01T10:01:30+00:00", 9);
  // 60 seconds back from 10:02:00 gives the window [10:01:00, 10:02:00], both ends included and
  // only container c, so the values are 2, 3 and 4, oldest first.
  auto points = alerts::load_recent_metric_points(db.connection, "LOCALHOST", "c", alerts::ThresholdMetric::Cpu, 60,
                                                  utc_at("2025-03-01T10:02:00Z"));
  ASSERT_TRUE(points) << describe(points.error());
  std::vector<double> values;
  for (const auto& point : *points) values.push_back(point.value);
  EXPECT_EQ(values, (std::vector<double>{2, 3, 4}));
  // A fractional second in the stored text is kept in the point's time.
  EXPECT_EQ(points->at(1).ts, utc_at("2025-03-01T10:01:30.5Z"));
  auto memory = alerts::load_recent_metric_points(db.connection, "LOCALHOST", "c", alerts::ThresholdMetric::MemPercent,
                                                  60, utc_at("2025-03-01T10:02:00Z"));
  ASSERT_TRUE(memory);
  // The same rows read for mem_percent yield the 1.5 column.
  EXPECT_EQ(memory->front().value, 1.5);
}

TEST(AlertRuleStore, ReadsStoredTimesInAnyOfTheirForms) {
  struct Case {
    const char* text;
    const char* instant;  // empty: refused
  };
  // Offsets are turned into UTC and a space separator or a missing offset is read as UTC, with
  // digits past nanoseconds cut off; a space-separated time with a fraction is refused, as are
  // text that is not a date and empty text.
  const Case cases[] = {
      {"2025-03-01T10:00:00+00:00", "2025-03-01T10:00:00Z"},
      {"2025-03-01T12:00:00+02:00", "2025-03-01T10:00:00Z"},
      {"2025-03-01 10:00:00", "2025-03-01T10:00:00Z"},
      {"2025-03-01T10:00:00.123456789123", "2025-03-01T10:00:00.123456789Z"},
      {"2025-03-01T10:00:00", "2025-03-01T10:00:00Z"},
      {"2025-03-01 10:00:00.5", ""},
      {"yesterday", ""},
      {"", ""},
  };
  for (const auto& c : cases) {
    auto parsed = alerts::parse_db_timestamp(c.text);
    if (std::string(c.instant).empty()) {
      ASSERT_FALSE(parsed) << c.text;
      // Every refusal has kind Other and the same display prefix.
      EXPECT_EQ(parsed.error().kind, AlertErrorKind::Other);
      EXPECT_TRUE(describe(parsed.error()).starts_with("alert error: Failed to parse timestamp: ")) << c.text;
    } else {
      ASSERT_TRUE(parsed) << c.text;
      EXPECT_EQ(*parsed, utc_at(c.instant)) << c.text;
    }
  }
}

TEST(AlertRuleStore, OneUnreadableRowFailsTheListingButIsOnlySetAsideForTheAlertEngine) {
  AlertDatabase db;
  auto good = db.save(kExitRule);
  // Two rows written directly: one with an unknown kind, one whose targets JSON "[" cannot be
  // parsed.
  db.connection.exec(
      "INSERT INTO alert_rules (id, name, kind, scope, target_ids_json, params_json, severity, channels_json) "
      "VALUES ('bad-kind', 'b', 'sometimes', 'all_containers', '[]', '{}', 'info', '[]'), "
      "('bad-json', 'b', 'health_unhealthy', 'all_containers', '[', '{}', 'info', '[]')");
  // The strict listing fails as a whole on either bad row.
  auto strict = alerts::list_rules(db.connection);
  ASSERT_FALSE(strict);
  // The evaluation listing returns the readable rules and sets the unreadable ones aside, each
  // with its id and error.
  auto tolerant = alerts::list_rules_for_evaluation(db.connection);
  ASSERT_TRUE(tolerant) << describe(tolerant.error());
  std::vector<std::string> readable;
  for (const auto& rule : tolerant->rules) readable.push_back(rule.id);
  std::sort(readable.begin(), readable.end());
  EXPECT_EQ(readable, (std::vector<std::string>{good.id, "preset-container-crash", "preset-restart-loop"}));
  ASSERT_EQ(tolerant->unreadable.size(), 2u);
  for (const auto& bad : tolerant->unreadable) {
    // The unknown kind is Other with a text naming the variant; the malformed JSON is a Json
    // error.
    if (bad.id == "bad-kind") {
      EXPECT_EQ(bad.error.kind, AlertErrorKind::Other);
      EXPECT_TRUE(bad.error.text.starts_with("Failed to parse alert rule kind: unknown variant `sometimes`"))
          << bad.error.text;
    } else {
      EXPECT_EQ(bad.id, "bad-json");
      EXPECT_EQ(bad.error.kind, AlertErrorKind::Json);
    }
  }
}

TEST(AlertErrors, DisplayTexts) {
  // Each constructor pairs with the display text describe gives, its prefix naming the kind of
  // error.
  const std::pair<alerts::AlertError, std::string> cases[] = {
      {alerts::AlertError::db("locked"), "alert sqlite: locked"},
      {alerts::AlertError::json("eof"), "alert json: eof"},
      {alerts::AlertError::validation("Alert rule name is required"), "alert validation: Alert rule name is required"},
      {alerts::AlertError::not_found("r1"), "alert rule r1 not found"},
      {alerts::AlertError::builtin_protected("p"), "alert rule p is built-in and cannot be modified"},
      {alerts::AlertError::host_resolve("h", "gone"), "alert host resolve h: gone"},
      {alerts::AlertError::docker_events("h", "reset"), "alert docker events h: reset"},
      {alerts::AlertError::other("x"), "alert error: x"},
  };
  for (const auto& [error, text] : cases) EXPECT_EQ(describe(error), text);
}

TEST(ThresholdTerms, ReadOnlyTheExactTexts) {
  // Only the exact texts are read: case, trailing spaces and near names are refused.
  EXPECT_EQ(alerts::parse_resource_metric("cpu"), alerts::ThresholdMetric::Cpu);
  EXPECT_EQ(alerts::parse_resource_metric("mem_percent"), alerts::ThresholdMetric::MemPercent);
  for (const char* refused : {"CPU", "cpu ", "mem", ""}) {
    auto read = alerts::parse_resource_metric(refused);
    ASSERT_FALSE(read) << refused;
    // A refused metric is a validation error whose text repeats the input as given.
    EXPECT_EQ(describe(read.error()), std::string("alert validation: Unsupported resource threshold metric: ") + refused);
  }
  EXPECT_EQ(alerts::parse_threshold_operator(">"), alerts::ThresholdOperator::Greater);
  EXPECT_EQ(alerts::parse_threshold_operator(">="), alerts::ThresholdOperator::GreaterOrEqual);
  // A refused operator's text repeats the input, so "<", "=>", " >" and ">= " each show in it.
  for (const char* refused : {"<", "=>", " >", ">= "}) {
    EXPECT_EQ(alerts::parse_threshold_operator(refused).error().text,
              std::string("Unsupported resource threshold operator: ") + refused);
  }
}

}  // namespace
