#pragma once
// Whether an engine event fires an event rule: the rule's scope, its kind's test, and the time
// the event happened. Pure, apart from the restart counting of "restart_burst" rules.

#include <chrono>
#include <cstdint>
#include <expected>
#include <string_view>

#include "core/alerts/engine_event.hpp"
#include "core/alerts/error.hpp"
#include "core/alerts/restart_source.hpp"
#include "ipc-types/alerts/alert_rule.hpp"
#include "ipc-types/codec/utc_time.hpp"

namespace kestrelyn::alerts {

// All containers; else the event's compose project label, or its container id, is one of the
// rule's targets exactly.
bool rule_matches_event_scope(const ipc::AlertRuleRecord& rule, const EngineEvent& event);

// The kind's test. Only a "restart_burst" rule can fail: its params must read as a count and a
// window (a Json error otherwise). `now` stands in for an event without a usable time.
std::expected<bool, AlertError> match_rule(const ipc::AlertRuleRecord& rule, const EngineEvent& event,
                                           RestartBurstSource& restarts, std::string_view host_id,
                                           ipc::UtcTime now);

// "timeNano" when present, else "time" when present and representable, else `now`.
ipc::UtcTime event_timestamp(const EngineEvent& event, ipc::UtcTime now);

// How long a host's event worker waits before its next attempt: 2 s, 4 s, … 28 s for attempts
// 0 to 13, then 30 s.
std::chrono::seconds reconnect_delay(std::uint32_t attempt);

}  // namespace kestrelyn::alerts
