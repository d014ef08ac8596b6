/*
 * Tests an engine event against an event rule in two separate steps, scope and then kind, and
 * works out when the event happened; it also holds the per-host reconnect backoff. Only the
 * restart_burst test reads outside state: it asks the restart source how many restarts the
 * container had in the window that ends at the event's time, so the caller records a restart
 * before matching it.
 */
#include "core/alerts/event_matching.hpp"

#include <algorithm>
#include <limits>

#include "core/alerts/instant_math.hpp"
#include "ipc-types/alerts/rule_params.hpp"
#include "ipc-types/codec/codec.hpp"

namespace kestrelyn::alerts {

namespace {

// Exact, case-sensitive comparison; a rule with no targets matches nothing.
bool is_target(const ipc::AlertRuleRecord& rule, const std::string& value) {
  return std::find(rule.target_ids.begin(), rule.target_ids.end(), value) != rule.target_ids.end();
}

bool action_is(const EngineEvent& event, std::string_view action) { return event.action && *event.action == action; }

}  // namespace

bool rule_matches_event_scope(const ipc::AlertRuleRecord& rule, const EngineEvent& event) {
  switch (rule.scope) {
    case ipc::AlertScope::AllContainers: return true;
    case ipc::AlertScope::ComposeProject: {
      auto project = event.attributes.find("com.docker.compose.project");
      return project != event.attributes.end() && is_target(rule, project->second);
    }
    // An event without an actor id is out of scope for a ContainerIds rule.
    case ipc::AlertScope::ContainerIds: return event.actor_id && is_target(rule, *event.actor_id);
  }
  return false;
}

std::expected<bool, AlertError> match_rule(const ipc::AlertRuleRecord& rule, const EngineEvent& event,
                                           RestartBurstSource& restarts, std::string_view host_id,
                                           ipc::UtcTime now) {
  switch (rule.kind) {
    case ipc::AlertRuleKind::ContainerExitNonZero: {
      // The exit code is compared as text, so a die event without an exitCode attribute never
      // fires.
      if (!action_is(event, "die")) return false;
      auto code = event.attributes.find("exitCode");
      return code != event.attributes.end() && code->second != "0";
    }
    case ipc::AlertRuleKind::HealthUnhealthy: return action_is(event, "health_status: unhealthy");
    // Threshold rules are never fired by engine events.
    case ipc::AlertRuleKind::ResourceThreshold: return false;
    case ipc::AlertRuleKind::RestartBurst: {
      if (!action_is(event, "restart")) return false;
      auto params = ipc::from_tree<ipc::RestartBurstParams>(rule.params);
      if (!params) return std::unexpected(AlertError::json(params.error()));
      auto at = event_timestamp(event, now);
      // Example: windowSeconds 300 and a restart at time t count the restarts from t minus 300 s
      // up to t; with count 3, the third such restart fires.
      auto since = minus_seconds(at, params->window_seconds);
      // An event without an actor id is counted under the empty container id.
      auto count = restarts.count_within(host_id, event.actor_id.value_or(""), since, at);
      // A count beyond the signed range is more than any rule asks for.
      if (count > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return true;
      return static_cast<std::int64_t>(count) >= params->count;
    }
  }
  return false;
}

ipc::UtcTime event_timestamp(const EngineEvent& event, ipc::UtcTime now) {
  // timeNano is taken as it is, with no range check.
  if (event.time_nano) return ipc::UtcTime{std::chrono::nanoseconds(*event.time_nano)};
  // Whole seconds stand in for the instant only while they fit its nanosecond count.
  constexpr std::int64_t reach = std::numeric_limits<std::int64_t>::max() / 1'000'000'000;
  if (event.time && *event.time <= reach && *event.time >= -reach) {
    return ipc::UtcTime{std::chrono::seconds(*event.time)};
  }
  return now;
}

std::chrono::seconds reconnect_delay(std::uint32_t attempt) {
  // The max check keeps attempt + 1 from wrapping. Example: attempt 0 gives step 1 and 2 s,
  // attempt 14 gives step 15 and 30 s, and attempt 15 or more gives 30 s.
  std::uint32_t step = attempt == std::numeric_limits<std::uint32_t>::max() ? attempt : attempt + 1;
  if (step < 16) return std::chrono::seconds(2 * step);
  return std::chrono::seconds(30);
}

}  // namespace kestrelyn::alerts
