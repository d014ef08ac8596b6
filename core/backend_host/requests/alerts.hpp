/*
 * One alternative per alert procedure, which dispatch_alerts receives without a host.
 */
#pragma once
// Alert rules and events.

#include <variant>

#include "ipc-types/alerts/alert_procedures.hpp"
#include "ipc-types/alerts/alert_rule.hpp"

namespace kestrelyn::backend_host {

struct AlertsDispatch {
  struct RuleList {};
  struct RuleUpsert {
    // UpsertAlertRuleInput has its own "params" key, so parse_body retries a failed wrapped
    // reading of it as the bare record.
    ipc::UpsertAlertRuleInput params;
  };
  struct RuleDelete {
    ipc::DeleteAlertRuleParams params;
  };
  struct RuleReset {
    ipc::ResetAlertRuleParams params;
  };
  struct EventList {
    ipc::ListAlertEventsParams params;
  };
  std::variant<RuleList, RuleUpsert, RuleDelete, RuleReset, EventList> value;
};

}  // namespace kestrelyn::backend_host
