#pragma once
// The alert rule store: every read and write of the tables alert_rules and alert_events, and
// the alert engine's read of recent raw samples. Each operation is synchronous and runs on the
// database thread; the current time is always an argument.
//
// Instants are written as RFC 3339 UTC text with the offset "+00:00" and 0, 3, 6 or 9 fraction
// digits as the instant needs, one form for every writer: several statements compare them as
// text, and in that form text order is time order.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <SQLiteCpp/Database.h>

#include "core/alerts/error.hpp"
#include "core/alerts/threshold_terms.hpp"
#include "ipc-types/alerts/alert_event.hpp"
#include "ipc-types/alerts/alert_kinds.hpp"
#include "ipc-types/alerts/alert_rule.hpp"
#include "ipc-types/codec/utc_time.hpp"

namespace kestrelyn::alerts {

template <class T>
using AlertResult = std::expected<T, AlertError>;

// The newest events of a rule that are kept; older ones are deleted as new ones arrive.
inline constexpr std::int64_t kEventsKeptPerRule = 500;

struct AlertEvaluationState {
  std::optional<ipc::UtcTime> last_fired_at;
  std::optional<ipc::UtcTime> last_evaluated_at;
  std::int64_t fire_count{};

  friend bool operator==(const AlertEvaluationState&, const AlertEvaluationState&) = default;
};

struct MetricPoint {
  ipc::UtcTime ts{};
  double value{};
};

// A row of alert_rules that does not read as a rule.
struct UnreadableRule {
  std::string id;  // as stored; empty when even the id does not read
  AlertError error;
};

struct RuleListing {
  std::vector<ipc::AlertRuleRecord> rules;  // newest created first
  std::vector<UnreadableRule> unreadable;
};

// Every rule, newest created first. One row that does not read fails the whole listing.
AlertResult<std::vector<ipc::AlertRuleRecord>> list_rules(SQLite::Database& connection);
// The same rules, with each row that does not read set aside instead, so the alert engine goes
// on with the others.
AlertResult<RuleListing> list_rules_for_evaluation(SQLite::Database& connection);
AlertResult<std::optional<ipc::AlertRuleRecord>> load_rule_by_id(SQLite::Database& connection, std::string_view id);
// Validates first and writes nothing when the input is refused. A built-in rule takes only its
// cooldown, silence windows, channels and enabled flag from the input.
AlertResult<ipc::AlertRuleRecord> upsert_rule(SQLite::Database& connection, const ipc::UpsertAlertRuleInput& input);
// Built-in rules cannot be deleted; a rule's events go with it.
AlertResult<void> delete_rule(SQLite::Database& connection, std::string_view id);
// Built-in rules only: back to their preset values, disabled; the evaluation state stays.
AlertResult<ipc::AlertRuleRecord> reset_rule_to_defaults(SQLite::Database& connection, std::string_view id);
// The newest events of all rules, newest first.
AlertResult<std::vector<ipc::AlertEventRecord>> list_events(SQLite::Database& connection, std::uint64_t limit);

AlertResult<AlertEvaluationState> read_evaluation_state(SQLite::Database& connection, std::string_view id);
// A missing rule is no error.
AlertResult<void> update_evaluation_state_evaluated(SQLite::Database& connection, std::string_view id,
                                                    ipc::UtcTime now);
// True when this firing was claimed: the rule never fired, or last fired at or before `cutoff`.
// One conditional update, so two evaluations racing for a rule cannot both win.
AlertResult<bool> claim_for_fire(SQLite::Database& connection, std::string_view id, ipc::UtcTime fired_at,
                                 ipc::UtcTime cutoff);
// Inserts the event and keeps the newest kEventsKeptPerRule of `rule_id`.
AlertResult<void> record_alert_event_with_cap(SQLite::Database& connection, std::string_view rule_id,
                                              const ipc::AlertEventRecord& event);
// The samples of one container with now - duration <= ts <= now, oldest first.
AlertResult<std::vector<MetricPoint>> load_recent_metric_points(SQLite::Database& connection,
                                                                std::string_view host_id,
                                                                std::string_view container_id, ThresholdMetric metric,
                                                                std::int64_t duration_seconds, ipc::UtcTime now);

// RFC 3339 with any offset; else "YYYY-MM-DD HH:MM:SS" (SQLite's CURRENT_TIMESTAMP) or
// "YYYY-MM-DDTHH:MM:SS[.fraction]", both taken as UTC.
AlertResult<ipc::UtcTime> parse_db_timestamp(std::string_view text);
// The stored form of an instant.
std::string format_db_instant(ipc::UtcTime instant);

std::string kind_to_db(ipc::AlertRuleKind kind);
std::string scope_to_db(ipc::AlertScope scope);
std::string severity_to_db(ipc::AlertSeverity severity);

}  // namespace kestrelyn::alerts
