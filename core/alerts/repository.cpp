/*
 * Stores alert rules and alert events in SQLite and reads them back into IPC records. Each
 * function works on the caller's connection, turns SQLite exceptions into db errors and returns
 * other faults as AlertError values. Rules are read column by column with strict storage-class
 * checks, and then their JSON and enum columns are decoded; writes validate first and then reload
 * the stored row. Instants are written by format_db_instant and read by parse_db_timestamp, which
 * also accepts SQLite's own CURRENT_TIMESTAMP form. claim_for_fire is the conditional write that
 * the firing path uses to keep a rule from firing inside its cooldown.
 */
#include "core/alerts/repository.hpp"

#include <limits>

#include <SQLiteCpp/Exception.h>
#include <SQLiteCpp/Statement.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/alerts/instant_math.hpp"
#include "core/alerts/silence.hpp"
#include "core/host_resolver/credential_store.hpp"
#include "core/time/rfc3339.hpp"
#include "ipc-types/alerts/rule_params.hpp"
#include "ipc-types/codec/codec.hpp"

namespace kestrelyn::alerts {

namespace {

// read_rule_record reads by position, so this order and its indices must change together.
constexpr const char* kRuleColumns =
    "id, name, kind, scope, target_ids_json, params_json, cooldown_seconds, silence_windows_json, severity, "
    "channels_json, enabled, is_builtin";

// Creation times keep whole seconds; rules made within one second are listed newest first by
// the order they were written in.
std::string list_rules_sql() {
  return fmt::format("SELECT {} FROM alert_rules ORDER BY created_at DESC, rowid DESC", kRuleColumns);
}
std::string load_rule_sql() { return fmt::format("SELECT {} FROM alert_rules WHERE id = ?1", kRuleColumns); }

// An existing id is updated in place; created_at, last_fired_at, last_evaluated_at and fire_count
// are not in the SET list, so they survive an edit.
constexpr const char* kUpsertSql =
    "INSERT INTO alert_rules (id, name, kind, scope, target_ids_json, params_json, cooldown_seconds, "
    "silence_windows_json, severity, channels_json, enabled, is_builtin) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12) "
    "ON CONFLICT(id) DO UPDATE SET name = excluded.name, kind = excluded.kind, scope = excluded.scope, "
    "target_ids_json = excluded.target_ids_json, params_json = excluded.params_json, "
    "cooldown_seconds = excluded.cooldown_seconds, silence_windows_json = excluded.silence_windows_json, "
    "severity = excluded.severity, channels_json = excluded.channels_json, enabled = excluded.enabled, "
    "is_builtin = excluded.is_builtin, updated_at = CURRENT_TIMESTAMP";

// Matches only built-in rows, so zero changed rows means the rule is gone or no longer built-in;
// target ids are emptied because reset binds the all-containers scope.
constexpr const char* kResetSql =
    "UPDATE alert_rules SET name = ?1, kind = ?2, scope = ?3, target_ids_json = '[]', params_json = ?4, "
    "cooldown_seconds = ?5, silence_windows_json = ?6, severity = ?7, channels_json = ?8, enabled = ?9, "
    "updated_at = CURRENT_TIMESTAMP WHERE id = ?10 AND is_builtin = 1";

// Keeps the ?2 newest events of one rule by triggered_at and deletes the rest of that rule's rows;
// other rules' events are untouched.
constexpr const char* kEventCapSql =
    "DELETE FROM alert_events WHERE rule_id = ?1 AND id NOT IN ( SELECT id FROM alert_events WHERE rule_id = ?1 "
    "ORDER BY triggered_at DESC LIMIT ?2 )";

// The fixed shape of a built-in rule; reset_rule_to_defaults looks one up by id.
struct Preset {
  std::string_view id;
  std::string_view name;
  ipc::AlertRuleKind kind;
  std::string_view params;
  std::int64_t cooldown_seconds;
};

constexpr Preset kPresets[] = {
    {"preset-container-crash", "Container crash (non-zero exit)", ipc::AlertRuleKind::ContainerExitNonZero, "{}", 300},
    {"preset-restart-loop", "Restart loop", ipc::AlertRuleKind::RestartBurst, R"({"count":3,"windowSeconds":300})",
     600},
};

AlertError db_error(const SQLite::Exception& error) { return AlertError::db(error.what()); }

// Names a column's storage class for error texts; any other type code reads as NULL.
std::string_view storage_class(int type) {
  if (type == SQLite::INTEGER) return "INTEGER";
  if (type == SQLite::FLOAT) return "REAL";
  if (type == SQLite::TEXT) return "TEXT";
  if (type == SQLite::BLOB) return "BLOB";
  return "NULL";
}

// Strict: an INTEGER, REAL, BLOB or NULL in a TEXT column is an error naming the index, the column
// and the class found, and is never converted.
AlertResult<std::string> text_at(SQLite::Statement& row, int index) {
  auto column = row.getColumn(index);
  if (column.getType() != SQLite::TEXT) {
    return std::unexpected(AlertError::db(
        fmt::format("column {} ({}) holds {}, expected TEXT", index, column.getName(), storage_class(column.getType()))));
  }
  return column.getString();
}

// NULL is the only value allowed besides TEXT.
AlertResult<std::optional<std::string>> optional_text_at(SQLite::Statement& row, int index) {
  if (row.getColumn(index).isNull()) return std::optional<std::string>{};
  auto text = text_at(row, index);
  if (!text) return std::unexpected(text.error());
  return std::optional<std::string>{std::move(*text)};
}

AlertResult<std::int64_t> integer_at(SQLite::Statement& row, int index) {
  auto column = row.getColumn(index);
  if (column.getType() != SQLite::INTEGER) {
    return std::unexpected(AlertError::db(fmt::format("column {} ({}) holds {}, expected INTEGER", index,
                                                      column.getName(), storage_class(column.getType()))));
  }
  return column.getInt64();
}

// An INTEGER is accepted and widened, so a whole-number sample stored as an integer still reads.
AlertResult<double> real_at(SQLite::Statement& row, int index) {
  auto column = row.getColumn(index);
  if (column.getType() == SQLite::FLOAT || column.getType() == SQLite::INTEGER) return column.getDouble();
  return std::unexpected(AlertError::db(fmt::format("column {} ({}) holds {}, expected REAL", index, column.getName(),
                                                    storage_class(column.getType()))));
}

template <class T>
AlertResult<T> json_from_text(const std::string& text) {
  auto read = ipc::from_text<T>(text);
  if (!read) return std::unexpected(AlertError::json(read.error()));
  return std::move(*read);
}

// The column holds the bare enum name. It is wrapped as a JSON string and decoded by the IPC
// codec, so the text must match the codec's spelling exactly.
template <class E>
AlertResult<E> enum_from_db(const std::string& text, std::string_view what) {
  auto read = ipc::from_tree<E>(ipc::Json(text));
  if (!read) return std::unexpected(AlertError::other(fmt::format("Failed to parse alert rule {}: {}", what, read.error())));
  return *read;
}

// The inverse of enum_from_db: the codec's JSON string for the value.
template <class E>
std::string enum_to_db(E value) {
  return ipc::to_tree(value).template get<std::string>();
}

// JSON of a generic value, compact and with its object keys in ascending byte order.
AlertResult<std::string> compact_json(const ipc::Json& value) {
  // dump throws on strings that are not valid UTF-8; that exception is turned into a Json error.
  try {
    return value.dump();
  } catch (const nlohmann::json::exception& error) {
    return std::unexpected(AlertError::json(error.what()));
  }
}

// One row in the column order of kRuleColumns; the first fault decides the error.
AlertResult<ipc::AlertRuleRecord> read_rule_record(SQLite::Statement& row) {
  ipc::AlertRuleRecord rule;
  auto id = text_at(row, 0);
  if (!id) return std::unexpected(id.error());
  rule.id = std::move(*id);
  auto name = text_at(row, 1);
  if (!name) return std::unexpected(name.error());
  rule.name = std::move(*name);
  auto kind_text = text_at(row, 2);
  if (!kind_text) return std::unexpected(kind_text.error());
  auto scope_text = text_at(row, 3);
  if (!scope_text) return std::unexpected(scope_text.error());
  auto targets = text_at(row, 4);
  if (!targets) return std::unexpected(targets.error());
  auto params = text_at(row, 5);
  if (!params) return std::unexpected(params.error());
  auto cooldown = integer_at(row, 6);
  if (!cooldown) return std::unexpected(cooldown.error());
  auto windows = text_at(row, 7);
  if (!windows) return std::unexpected(windows.error());
  auto severity_text = text_at(row, 8);
  if (!severity_text) return std::unexpected(severity_text.error());
  auto channels = text_at(row, 9);
  if (!channels) return std::unexpected(channels.error());
  auto enabled = integer_at(row, 10);
  if (!enabled) return std::unexpected(enabled.error());
  auto builtin = integer_at(row, 11);
  if (!builtin) return std::unexpected(builtin.error());

  // All raw columns are read before any is decoded, so a wrong storage class anywhere wins over a
  // JSON or enum fault. Among decoding faults the order is targets, params, silence windows,
  // channels, kind, scope and then severity.
  auto target_ids = json_from_text<std::vector<std::string>>(*targets);
  if (!target_ids) return std::unexpected(target_ids.error());
  auto params_value = json_from_text<ipc::Json>(*params);
  if (!params_value) return std::unexpected(params_value.error());
  auto silence = json_from_text<std::vector<ipc::SilenceWindow>>(*windows);
  if (!silence) return std::unexpected(silence.error());
  auto channel_ids = json_from_text<std::vector<std::string>>(*channels);
  if (!channel_ids) return std::unexpected(channel_ids.error());
  auto kind = enum_from_db<ipc::AlertRuleKind>(*kind_text, "kind");
  if (!kind) return std::unexpected(kind.error());
  auto scope = enum_from_db<ipc::AlertScope>(*scope_text, "scope");
  if (!scope) return std::unexpected(scope.error());
  auto severity = enum_from_db<ipc::AlertSeverity>(*severity_text, "severity");
  if (!severity) return std::unexpected(severity.error());

  rule.kind = *kind;
  rule.scope = *scope;
  rule.target_ids = std::move(*target_ids);
  rule.params = std::move(*params_value);
  rule.cooldown_seconds = *cooldown;
  rule.silence_windows = std::move(*silence);
  rule.severity = *severity;
  rule.channels = std::move(*channel_ids);
  // Any non-zero integer reads as true.
  rule.enabled = *enabled != 0;
  rule.is_builtin = *builtin != 0;
  return rule;
}

// Returns an empty string for all-blank text, which upsert_rule rejects as a missing name.
std::string trimmed(std::string_view text) {
  constexpr std::string_view blanks = " \t\n\r\f\v";
  auto begin = text.find_first_not_of(blanks);
  if (begin == std::string_view::npos) return {};
  auto end = text.find_last_not_of(blanks);
  return std::string(text.substr(begin, end - begin + 1));
}

// The kind's own parameter rules, in the order they are reported.
AlertResult<void> validate_params(ipc::AlertRuleKind kind, const ipc::Json& params) {
  // Only resource threshold and restart burst rules have their params checked; any other kind
  // stores its params unchecked.
  if (kind == ipc::AlertRuleKind::ResourceThreshold) {
    auto read = ipc::from_tree<ipc::ResourceThresholdParams>(params);
    if (!read) return std::unexpected(AlertError::validation("Invalid resource threshold params: " + read.error()));
    // Only these two metric names pass; the comparison must also parse as a threshold operator,
    // whose own error is returned unchanged.
    if (read->metric != "cpu" && read->metric != "mem_percent") {
      return std::unexpected(AlertError::validation("Unsupported resource threshold metric: " + read->metric));
    }
    if (auto comparison = parse_threshold_operator(read->comparison); !comparison) {
      return std::unexpected(comparison.error());
    }
    if (read->duration_seconds <= 0) {
      return std::unexpected(AlertError::validation("Resource threshold duration_seconds must be greater than zero"));
    }
  } else if (kind == ipc::AlertRuleKind::RestartBurst) {
    auto read = ipc::from_tree<ipc::RestartBurstParams>(params);
    if (!read) return std::unexpected(AlertError::validation("Invalid restart burst params: " + read.error()));
    if (read->count <= 0) return std::unexpected(AlertError::validation("Restart burst count must be greater than zero"));
    if (read->window_seconds <= 0) {
      return std::unexpected(AlertError::validation("Restart burst window_seconds must be greater than zero"));
    }
  }
  return {};
}

}  // namespace

std::string kind_to_db(ipc::AlertRuleKind kind) { return enum_to_db(kind); }
std::string scope_to_db(ipc::AlertScope scope) { return enum_to_db(scope); }
std::string severity_to_db(ipc::AlertSeverity severity) { return enum_to_db(severity); }

// Written with a numeric offset rather than a zone letter.
std::string format_db_instant(ipc::UtcTime instant) { return ipc::format_utc_time(instant, ipc::UtcZone::Offset); }

AlertResult<ipc::UtcTime> parse_db_timestamp(std::string_view text) {
  // Instants are held in nanoseconds since 1970: about 292 years either way.
  constexpr std::int64_t reach = std::numeric_limits<std::int64_t>::max() / 1'000'000'000 - 1;
  // reach is 9223372035 seconds, one less than the int64 maximum divided by 1e9, which leaves room
  // for the added nanosecond part so the sum cannot overflow.
  auto in_reach = [&](const ipc::Rfc3339Instant& instant) -> AlertResult<ipc::UtcTime> {
    if (instant.unix_seconds > reach || instant.unix_seconds < -reach) {
      return std::unexpected(
          AlertError::other(fmt::format("Failed to parse timestamp: '{}' lies beyond the representable range", text)));
    }
    return ipc::UtcTime{std::chrono::seconds(instant.unix_seconds) + std::chrono::nanoseconds(instant.nanoseconds)};
  };
  // A full RFC 3339 instant with its zone is read strictly first.
  if (auto strict = ipc::read_rfc3339(text, ipc::Rfc3339Reading::Strict)) return in_reach(*strict);
  // The two forms without a zone are UTC; appending the zone letter lets one reader check both.
  if (text.size() >= 19 && (text[10] == ' ' || text[10] == 'T')) {
    std::string zoned(text);
    if (zoned[10] == ' ') {
      // SQLite's own form has whole seconds only.
      if (zoned.size() != 19) {
        return std::unexpected(AlertError::other(fmt::format("Failed to parse timestamp: '{}' has trailing input", text)));
      }
      // The space is swapped for T so that the RFC 3339 reader accepts it; a T form without a zone
      // may carry fractional seconds and is read leniently.
      zoned[10] = 'T';
    }
    auto lenient = ipc::read_rfc3339(zoned + "Z", ipc::Rfc3339Reading::Lenient);
    if (lenient) return in_reach(*lenient);
    return std::unexpected(AlertError::other("Failed to parse timestamp: " + lenient.error()));
  }
  // Text shorter than 19 characters, or without a space or T between date and time, ends here.
  return std::unexpected(
      AlertError::other(fmt::format("Failed to parse timestamp: '{}' is not a date and time", text)));
}

// A single unreadable row fails the whole listing; list_rules_for_evaluation is the tolerant
// variant.
AlertResult<std::vector<ipc::AlertRuleRecord>> list_rules(SQLite::Database& connection) {
  try {
    SQLite::Statement query(connection, list_rules_sql());
    std::vector<ipc::AlertRuleRecord> rules;
    while (query.executeStep()) {
      auto rule = read_rule_record(query);
      if (!rule) return std::unexpected(rule.error());
      rules.push_back(std::move(*rule));
    }
    return rules;
  } catch (const SQLite::Exception& error) {
    return std::unexpected(db_error(error));
  }
}

// Bad rows are collected with their error instead of failing the listing, so one corrupt rule
// cannot stop the others from being evaluated; a SQLite exception still fails the listing as a
// whole.
AlertResult<RuleListing> list_rules_for_evaluation(SQLite::Database& connection) {
  try {
    SQLite::Statement query(connection, list_rules_sql());
    RuleListing listing;
    while (query.executeStep()) {
      auto rule = read_rule_record(query);
      if (rule) {
        listing.rules.push_back(std::move(*rule));
        continue;
      }
      auto id = text_at(query, 0);
      // If even the id column is unreadable, the entry carries an empty id.
      listing.unreadable.push_back({id ? *id : std::string(), std::move(rule).error()});
    }
    return listing;
  } catch (const SQLite::Exception& error) {
    return std::unexpected(db_error(error));
  }
}

// Absence is an empty optional, not an error; not_found is left to the callers.
AlertResult<std::optional<ipc::AlertRuleRecord>> load_rule_by_id(SQLite::Database& connection, std::string_view id) {
  try {
    SQLite::Statement query(connection, load_rule_sql());
    query.bind(1, std::string(id));
    if (!query.executeStep()) return std::optional<ipc::AlertRuleRecord>{};
    auto rule = read_rule_record(query);
    if (!rule) return std::unexpected(rule.error());
    return std::optional<ipc::AlertRuleRecord>{std::move(*rule)};
  } catch (const SQLite::Exception& error) {
    return std::unexpected(db_error(error));
  }
}

// A given id that has no row is inserted under that id as a non-built-in rule; without an id, a
// fresh UUID v4 is used. The stored row is reloaded and returned, so the fields the schema fills
// in are included.
AlertResult<ipc::AlertRuleRecord> upsert_rule(SQLite::Database& connection, const ipc::UpsertAlertRuleInput& input) {
  std::string id;
  std::optional<ipc::AlertRuleRecord> existing;
  if (input.id) {
    id = *input.id;
    auto loaded = load_rule_by_id(connection, id);
    if (!loaded) return std::unexpected(loaded.error());
    existing = std::move(*loaded);
  } else {
    id = host_resolver::new_uuid_v4();
  }

  // A built-in rule keeps what makes it that preset; the rest is the caller's.
  ipc::UpsertAlertRuleInput effective = input;
  // For a built-in rule, name, kind, scope, targets, params and severity come from the stored row;
  // cooldown, silence windows, channels and enabled still come from the input.
  bool builtin = existing && existing->is_builtin;
  if (builtin) {
    effective.name = existing->name;
    effective.kind = existing->kind;
    effective.scope = existing->scope;
    effective.target_ids = existing->target_ids;
    effective.params = existing->params;
    effective.severity = existing->severity;
  }

  auto name = trimmed(effective.name);
  // Validation runs in the order name, silence windows, kind params; the first failure is returned
  // and nothing is written.
  if (name.empty()) return std::unexpected(AlertError::validation("Alert rule name is required"));
  if (auto windows = validate_silence_windows(effective.silence_windows); !windows) {
    return std::unexpected(windows.error());
  }
  if (auto params = validate_params(effective.kind, effective.params); !params) return std::unexpected(params.error());

  auto params_text = compact_json(effective.params);
  if (!params_text) return std::unexpected(params_text.error());
  try {
    SQLite::Statement upsert(connection, kUpsertSql);
    upsert.bind(1, id);
    upsert.bind(2, name);
    upsert.bind(3, kind_to_db(effective.kind));
    upsert.bind(4, scope_to_db(effective.scope));
    upsert.bind(5, ipc::to_compact(effective.target_ids));
    upsert.bind(6, *params_text);
    upsert.bind(7, static_cast<std::int64_t>(effective.cooldown_seconds));
    upsert.bind(8, ipc::to_compact(effective.silence_windows));
    upsert.bind(9, severity_to_db(effective.severity));
    upsert.bind(10, ipc::to_compact(effective.channels));
    upsert.bind(11, effective.enabled ? 1 : 0);
    // The flag only carries over an existing built-in rule; no input can make a rule built-in.
    upsert.bind(12, builtin ? 1 : 0);
    upsert.exec();
  } catch (const SQLite::Exception& error) {
    return std::unexpected(db_error(error));
  }

  auto stored = load_rule_by_id(connection, id);
  if (!stored) return std::unexpected(stored.error());
  // Reached only if the row disappeared between the write and the read.
  if (!*stored) return std::unexpected(AlertError::not_found(id));
  return std::move(**stored);
}

AlertResult<void> delete_rule(SQLite::Database& connection, std::string_view id) {
  auto loaded = load_rule_by_id(connection, id);
  if (!loaded) return std::unexpected(loaded.error());
  // Built-in rules cannot be deleted; a missing id passes this check and becomes not_found through
  // the zero-row delete.
  if (*loaded && (*loaded)->is_builtin) return std::unexpected(AlertError::builtin_protected(std::string(id)));
  try {
    SQLite::Statement remove(connection, "DELETE FROM alert_rules WHERE id = ?1");
    remove.bind(1, std::string(id));
    if (remove.exec() == 0) return std::unexpected(AlertError::not_found(std::string(id)));
  } catch (const SQLite::Exception& error) {
    return std::unexpected(db_error(error));
  }
  return {};
}

// Errors by case: no row is not_found, a row that is not built-in is not_resettable, and a
// built-in id with no entry in kPresets is not_found.
AlertResult<ipc::AlertRuleRecord> reset_rule_to_defaults(SQLite::Database& connection, std::string_view id) {
  auto loaded = load_rule_by_id(connection, id);
  if (!loaded) return std::unexpected(loaded.error());
  if (!*loaded) return std::unexpected(AlertError::not_found(std::string(id)));
  if (!(*loaded)->is_builtin) return std::unexpected(AlertError::not_resettable(std::string(id)));
  const Preset* preset = nullptr;
  for (const auto& candidate : kPresets) {
    if (candidate.id == id) preset = &candidate;
  }
  if (preset == nullptr) return std::unexpected(AlertError::not_found(std::string(id)));
  try {
    SQLite::Statement reset(connection, kResetSql);
    reset.bind(1, std::string(preset->name));
    reset.bind(2, kind_to_db(preset->kind));
    // Besides the preset's own fields, a reset writes the all-containers scope, no silence
    // windows, Warning severity, the system-default channel and disabled; evaluation state and
    // created_at are left alone.
    reset.bind(3, scope_to_db(ipc::AlertScope::AllContainers));
    reset.bind(4, std::string(preset->params));
    reset.bind(5, preset->cooldown_seconds);
    reset.bind(6, "[]");
    reset.bind(7, severity_to_db(ipc::AlertSeverity::Warning));
    reset.bind(8, R"(["system-default"])");
    reset.bind(9, 0);
    reset.bind(10, std::string(id));
    // Zero rows means the row vanished or stopped being built-in after it was loaded.
    if (reset.exec() == 0) return std::unexpected(AlertError::not_found(std::string(id)));
  } catch (const SQLite::Exception& error) {
    return std::unexpected(db_error(error));
  }
  auto stored = load_rule_by_id(connection, id);
  if (!stored) return std::unexpected(stored.error());
  if (!*stored) return std::unexpected(AlertError::not_found(std::string(id)));
  return std::move(**stored);
}

AlertResult<std::vector<ipc::AlertEventRecord>> list_events(SQLite::Database& connection, std::uint64_t limit) {
  try {
    SQLite::Statement query(connection,
                            "SELECT id, rule_id, host_id, triggered_at, context_json, delivered_channels_json "
                            "FROM alert_events ORDER BY triggered_at DESC LIMIT ?1");
    // SQLite binds signed 64-bit values, so larger limits are clamped to the int64 maximum rather
    // than wrapping negative.
    constexpr auto most = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    query.bind(1, static_cast<std::int64_t>(std::min(limit, most)));
    std::vector<ipc::AlertEventRecord> events;
    while (query.executeStep()) {
      ipc::AlertEventRecord event;
      auto id = text_at(query, 0);
      if (!id) return std::unexpected(id.error());
      auto rule_id = text_at(query, 1);
      if (!rule_id) return std::unexpected(rule_id.error());
      auto host_id = text_at(query, 2);
      if (!host_id) return std::unexpected(host_id.error());
      auto triggered = text_at(query, 3);
      if (!triggered) return std::unexpected(triggered.error());
      auto context = text_at(query, 4);
      if (!context) return std::unexpected(context.error());
      auto delivered = text_at(query, 5);
      if (!delivered) return std::unexpected(delivered.error());
      // Decoding starts only after all six columns have read as TEXT; the first fault fails the
      // whole list.
      auto triggered_at = parse_db_timestamp(*triggered);
      if (!triggered_at) return std::unexpected(triggered_at.error());
      auto context_value = json_from_text<ipc::Json>(*context);
      if (!context_value) return std::unexpected(context_value.error());
      auto channels = json_from_text<std::vector<std::string>>(*delivered);
      if (!channels) return std::unexpected(channels.error());
      events.push_back({std::move(*id), std::move(*rule_id), std::move(*host_id), *triggered_at,
                        std::move(*context_value), std::move(*channels)});
    }
    return events;
  } catch (const SQLite::Exception& error) {
    return std::unexpected(db_error(error));
  }
}

// A missing rule is not_found; NULL timestamps stay empty.
AlertResult<AlertEvaluationState> read_evaluation_state(SQLite::Database& connection, std::string_view id) {
  try {
    SQLite::Statement query(connection,
                            "SELECT last_fired_at, last_evaluated_at, fire_count FROM alert_rules WHERE id = ?1");
    query.bind(1, std::string(id));
    if (!query.executeStep()) return std::unexpected(AlertError::not_found(std::string(id)));
    AlertEvaluationState state;
    // The pointers follow the SELECT's column order, so index 0 is last_fired_at and index 1 is
    // last_evaluated_at.
    std::optional<ipc::UtcTime>* instants[] = {&state.last_fired_at, &state.last_evaluated_at};
    for (int index = 0; index < 2; ++index) {
      auto text = optional_text_at(query, index);
      if (!text) return std::unexpected(text.error());
      if (!*text) continue;
      auto instant = parse_db_timestamp(**text);
      if (!instant) return std::unexpected(instant.error());
      *instants[index] = *instant;
    }
    auto count = integer_at(query, 2);
    if (!count) return std::unexpected(count.error());
    state.fire_count = *count;
    return state;
  } catch (const SQLite::Exception& error) {
    return std::unexpected(db_error(error));
  }
}

// An unknown id changes no row and still succeeds.
AlertResult<void> update_evaluation_state_evaluated(SQLite::Database& connection, std::string_view id,
                                                    ipc::UtcTime now) {
  try {
    SQLite::Statement update(connection, "UPDATE alert_rules SET last_evaluated_at = ?1 WHERE id = ?2");
    update.bind(1, format_db_instant(now));
    update.bind(2, std::string(id));
    update.exec();
  } catch (const SQLite::Exception& error) {
    return std::unexpected(db_error(error));
  }
  return {};
}

// Checks and sets in one UPDATE: the row changes only if the rule never fired or its last firing,
// compared as stored text, is at or before cutoff. The same write sets last_evaluated_at and
// increments fire_count. An unknown id returns false.
AlertResult<bool> claim_for_fire(SQLite::Database& connection, std::string_view id, ipc::UtcTime fired_at,
                                 ipc::UtcTime cutoff) {
  try {
    SQLite::Statement claim(connection,
                            "UPDATE alert_rules SET last_fired_at = ?1, last_evaluated_at = ?1, "
                            "fire_count = fire_count + 1 WHERE id = ?2 AND (last_fired_at IS NULL OR "
                            "last_fired_at <= ?3)");
    claim.bind(1, format_db_instant(fired_at));
    claim.bind(2, std::string(id));
    claim.bind(3, format_db_instant(cutoff));
    return claim.exec() == 1;
  } catch (const SQLite::Exception& error) {
    return std::unexpected(db_error(error));
  }
}

// The cap runs after the insert, so the new event counts toward kEventsKeptPerRule; a context that
// cannot be dumped fails before anything is written.
AlertResult<void> record_alert_event_with_cap(SQLite::Database& connection, std::string_view rule_id,
                                              const ipc::AlertEventRecord& event) {
  auto context = compact_json(event.context);
  if (!context) return std::unexpected(context.error());
  try {
    SQLite::Statement insert(connection,
                             "INSERT INTO alert_events (id, rule_id, host_id, triggered_at, context_json, "
                             "delivered_channels_json) VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
    insert.bind(1, event.id);
    insert.bind(2, event.rule_id);
    insert.bind(3, event.host_id);
    insert.bind(4, format_db_instant(event.triggered_at));
    insert.bind(5, *context);
    insert.bind(6, ipc::to_compact(event.delivered_channels));
    insert.exec();
    SQLite::Statement cap(connection, kEventCapSql);
    cap.bind(1, std::string(rule_id));
    cap.bind(2, kEventsKeptPerRule);
    cap.exec();
  } catch (const SQLite::Exception& error) {
    return std::unexpected(db_error(error));
  }
  return {};
}

// Reads the window from now minus duration_seconds up to now, both ends included, oldest first.
// The metric picks the value column, whose name is formatted into the SQL, and the window start
// saturates as other spans do.
AlertResult<std::vector<MetricPoint>> load_recent_metric_points(SQLite::Database& connection,
                                                                std::string_view host_id,
                                                                std::string_view container_id, ThresholdMetric metric,
                                                                std::int64_t duration_seconds, ipc::UtcTime now) {
  auto start = minus_seconds(now, duration_seconds);
  try {
    SQLite::Statement query(connection,
                            fmt::format("SELECT ts, {} FROM stats_samples_raw WHERE host_id = ?1 AND container_id = ?2 "
                                        "AND ts >= ?3 AND ts <= ?4 ORDER BY ts ASC",
                                        metric_column(metric)));
    query.bind(1, std::string(host_id));
    query.bind(2, std::string(container_id));
    query.bind(3, format_db_instant(start));
    query.bind(4, format_db_instant(now));
    std::vector<MetricPoint> points;
    while (query.executeStep()) {
      auto ts_text = text_at(query, 0);
      if (!ts_text) return std::unexpected(ts_text.error());
      auto ts = parse_db_timestamp(*ts_text);
      if (!ts) return std::unexpected(ts.error());
      auto value = real_at(query, 1);
      if (!value) return std::unexpected(value.error());
      points.push_back({*ts, *value});
    }
    return points;
  } catch (const SQLite::Exception& error) {
    return std::unexpected(db_error(error));
  }
}

}  // namespace kestrelyn::alerts
