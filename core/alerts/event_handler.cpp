/*
 * Handles one engine event on the alert engine's event path. handle forwards to handle_event,
 * which drops any event that is not a container event with an action and runs prepare on the
 * database thread. There, each enabled non-threshold rule that matches the event's scope is
 * checked against its silence window, its cooldown and match_rule. Every match gets its channels
 * prepared and a fired alert built. A fault in one rule becomes a warning and skips that rule
 * alone; only failing to list the rules, or a failed database call, fails the event. Warnings
 * reach the sink before claim_deliver_record takes the fired alerts on.
 */
#include "core/alerts/event_handler.hpp"

#include <fmt/format.h>

#include "core/alerts/event_matching.hpp"
#include "core/alerts/firing.hpp"
#include "core/alerts/instant_math.hpp"
#include "core/alerts/repository.hpp"
#include "core/alerts/silence.hpp"

namespace kestrelyn::alerts {

namespace asio = boost::asio;

namespace {

struct Preparation {
  std::vector<FiredAlert> fired;
  std::vector<Warning> warnings;
};

std::string_view kind_debug_name(ipc::AlertRuleKind kind) {
  switch (kind) {
    case ipc::AlertRuleKind::ContainerExitNonZero: return "ContainerExitNonZero";
    case ipc::AlertRuleKind::HealthUnhealthy: return "HealthUnhealthy";
    case ipc::AlertRuleKind::ResourceThreshold: return "ResourceThreshold";
    case ipc::AlertRuleKind::RestartBurst: return "RestartBurst";
  }
  // Reached only for a kind outside the enumerators, which then gives an empty "kind" in the alert
  // context.
  return "";
}

void skip_rule(std::vector<Warning>& warnings, const std::string& rule_id, const AlertError& error) {
  warnings.push_back({"alerts rule skipped", diagnostic_fields({{"rule", rule_id}, {"error", describe(error)}})});
}

// One rule against the event, on the database thread. Its own faults skip it alone.
void evaluate_rule(SQLite::Database& connection, const ipc::AlertRuleRecord& rule, const std::string& host_id,
                   const EngineEvent& event, ipc::UtcTime now, LocalDateTime local, RestartBurstSource& restarts,
                   const AlertDelivery& delivery, Preparation& prep) {
  // Resource threshold rules are left to the threshold path, so this path does not evaluate them.
  if (!rule.enabled || rule.kind == ipc::AlertRuleKind::ResourceThreshold) return;
  if (!rule_matches_event_scope(rule, event)) return;
  // A silenced rule still has its evaluation time stamped, as a non-matching rule does, but it is
  // neither matched nor fired. A failed stamp is only a warning.
  if (is_silenced(rule, local)) {
    if (auto marked = update_evaluation_state_evaluated(connection, rule.id, now); !marked) {
      skip_rule(prep.warnings, rule.id, marked.error());
    }
    return;
  }
  auto state = read_evaluation_state(connection, rule.id);
  if (!state) return skip_rule(prep.warnings, rule.id, state.error());
  // The check is strictly greater. With a 300 s cooldown and a last firing at 12:00:00, an event
  // at 12:04:00 is skipped and one at 12:05:00 is evaluated. A skipped rule is not stamped.
  if (state->last_fired_at && *state->last_fired_at > minus_seconds(now, rule.cooldown_seconds)) return;
  auto matched = match_rule(rule, event, restarts, host_id, now);
  // A matching error skips the rule with a warning, while a plain non-match only stamps the
  // evaluation time.
  if (!matched) return skip_rule(prep.warnings, rule.id, matched.error());
  if (!*matched) {
    if (auto marked = update_evaluation_state_evaluated(connection, rule.id, now); !marked) {
      skip_rule(prep.warnings, rule.id, marked.error());
    }
    return;
  }
  // Channels are prepared here on the database thread, because AlertDelivery::prepare reads
  // channel rows. prepare_channels is handed prep.warnings to report into.
  auto channels = prepare_channels(connection, delivery, rule, prep.warnings);
  ipc::Json context = {{"kind", kind_debug_name(rule.kind)}};
  // The title is the severity label and the rule name, joined by ": ".
  auto title = fmt::format("{}: {}", severity_label(rule.severity), rule.name);
  auto body = fmt::format("Container event matched rule {}", rule.name);
  prep.fired.push_back({rule, std::move(channels), now, std::move(context), std::move(title), std::move(body)});
}

AlertResult<Preparation> prepare(SQLite::Database& connection, const std::string& host_id, const EngineEvent& event,
                                 ipc::UtcTime now, LocalDateTime local, RestartBurstSource& restarts,
                                 const AlertDelivery& delivery) {
  auto listing = list_rules_for_evaluation(connection);
  if (!listing) return std::unexpected(listing.error());
  Preparation prep;
  // Rules whose rows could not be read become warnings first. The readable rules are then
  // evaluated in the order the listing returns them.
  for (const auto& unreadable : listing->unreadable) skip_rule(prep.warnings, unreadable.id, unreadable.error);
  for (const auto& rule : listing->rules) {
    evaluate_rule(connection, rule, host_id, event, now, local, restarts, delivery, prep);
  }
  return prep;
}

asio::awaitable<std::expected<void, std::string>> handle_event(
    db::DaemonDbHandle db, std::shared_ptr<const AlertDelivery> delivery, std::shared_ptr<RestartBurstSource> restarts,
    std::shared_ptr<const base::time::Clock> clock, DiagnosticSink sink, std::string host_id, EngineEvent event,
    async::CancellationToken token) {
  // Events that are not container events, or that have a missing or empty action, succeed with
  // nothing done.
  if (event.type != "container" || !event.action || event.action->empty()) co_return std::expected<void, std::string>{};
  // The time is read once, before the database call, so every rule for this event shares one
  // instant for cooldowns and silence windows.
  auto now = clock->now();
  auto local = local_date_time(now);
  // The closure owns copies of host_id, the event and the shared pointers, since it runs on the
  // database thread after this coroutine suspends. host_id is copied because it is still needed
  // for firing afterwards.
  auto preparing = [host_id, event = std::move(event), now, local, restarts, delivery](SQLite::Database& connection) {
    return prepare(connection, host_id, event, now, local, *restarts, *delivery);
  };
  auto prepared = co_await db.call(std::move(preparing));
  // There are two failure layers: the database call itself, then prepare's own failure to list the
  // rules.
  if (!prepared) co_return std::unexpected("alert event prepare failed: " + db::describe(prepared.error()));
  if (!*prepared) co_return std::unexpected("alert event prepare failed: " + describe(prepared->error()));
  // Warnings are emitted even when no rule fired.
  emit_warnings(sink, (*prepared)->warnings);
  if ((*prepared)->fired.empty()) co_return std::expected<void, std::string>{};
  // Firing runs after the database call has returned and is given the caller's token, through
  // which its work can be cancelled.
  auto firing = claim_deliver_record(db, std::move(host_id), std::move((*prepared)->fired), kEventFiringTexts, sink,
                                     std::move(token));
  auto fired = co_await std::move(firing);
  co_return fired;
}

}  // namespace

EventHandler::EventHandler(db::DaemonDbHandle db, std::shared_ptr<const AlertDelivery> delivery,
                           std::shared_ptr<RestartBurstSource> restarts, std::shared_ptr<const base::time::Clock> clock,
                           DiagnosticSink sink)
    : db_(std::move(db)),
      delivery_(std::move(delivery)),
      restarts_(std::move(restarts)),
      clock_(std::move(clock)),
      sink_(std::move(sink)) {}

asio::awaitable<std::expected<void, std::string>> EventHandler::handle(std::string host_id, EngineEvent event,
                                                                       async::CancellationToken token) const {
  // handle_event takes every argument by value, so the returned awaitable holds its own copies of
  // the handles and the sink.
  return handle_event(db_, delivery_, restarts_, clock_, sink_, std::move(host_id), std::move(event),
                      std::move(token));
}

}  // namespace kestrelyn::alerts
