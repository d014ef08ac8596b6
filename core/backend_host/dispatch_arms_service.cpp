// The arms of registry search, trivy, the scheduler, notifications, alerts and hosts.

#include "core/backend_host/dispatch_arm.hpp"
#include "core/backend_host/requests/alerts.hpp"
#include "core/backend_host/requests/host.hpp"
#include "core/backend_host/requests/hub.hpp"
#include "core/backend_host/requests/notification.hpp"
#include "core/backend_host/requests/scheduler.hpp"
#include "core/backend_host/requests/trivy.hpp"
#include "ipc-types/alerts/alert_procedures.hpp"
#include "ipc-types/alerts/alert_rule.hpp"
#include "ipc-types/alerts/notification_channel.hpp"
#include "ipc-types/host/host_params.hpp"
#include "ipc-types/hub/hub_image_detail_params.hpp"
#include "ipc-types/hub/hub_search_params.hpp"
#include "ipc-types/hub/hub_tags_params.hpp"
#include "ipc-types/scheduler/scheduler_params.hpp"
#include "ipc-types/trivy/trivy_params.hpp"
#include "ipc-types/trivy/trivy_status.hpp"

namespace kestrelyn::backend_host::detail {
namespace {

// Answered without waiting: the managed trivy lives under the data directory.
std::expected<DispatchOutcome, DispatchError> trivy_dir(const BackendExecutionContext& context,
                                                        const DispatchRequest& request) {
  // A body that does not parse as TrivyDirParams fails the call with the parser's error before the
  // host rule is checked. This keeps the same body-first order that dispatch_call uses for arms
  // that have a read step.
  auto parsed = parse_body<ipc::TrivyDirParams>(request.body);
  if (!parsed) return std::unexpected(std::move(parsed).error());
  // The row's host rule still applies: a Required rule with no header, or a None rule with one,
  // fails here. The id that comes back is not used, since the directory does not depend on the
  // host.
  auto host = validate_host_selection(request.registration, request.host);
  if (!host) return std::unexpected(std::move(host).error());
  // The path is built only from the context's data directory, joined with "trivy" by
  // std::filesystem, so every host gets the same answer. For example, a data directory of /srv/k
  // gives /srv/k/trivy on POSIX.
  const auto directory = context.app_data_dir() / "trivy";
  ipc::TrivyDirReport report{.path = directory.string()};
  // The report is turned into JSON and returned as a Value outcome at once. Nothing is awaited,
  // which is what lets this function sit in the direct slot of an arm.
  return DispatchOutcome::of(ipc::to_tree(report));
}

}  // namespace

// Fills keys 122 to 153 for hub, trivy, scheduler, notification, alert and host calls; keys 126,
// 127 and 130 to 134 are not set here. arm_table runs this last, so any key it sets replaces an
// earlier add_ function's entry. The trivy_dir entry at 129 sets only direct. dispatch_call runs a
// direct function before it looks at read and returns its result unawaited, so neither the
// confirmation rule nor resolve_host runs for it; trivy_dir applies the host rule itself.
void add_service_arms(ArmTable& arms) {
  // hub_search
  arms[122] = arm<ipc::HubSearchParams, HubDispatch, HubDispatch::Search>();
  // hub_image_detail
  arms[123] = arm<ipc::HubImageDetailParams, HubDispatch, HubDispatch::ImageDetail>();
  // hub_image_tags
  arms[124] = arm<ipc::HubTagsParams, HubDispatch, HubDispatch::Tags>();
  // trivy_status
  arms[125] = arm<ipc::TrivyStatusParams, TrivyDispatch, TrivyDispatch::Status>();
  // trivy_remove
  arms[128] = arm<ipc::TrivyRemoveParams, TrivyDispatch, TrivyDispatch::Remove>();
  // scheduler_list
  arms[135] = arm<ipc::ListSchedulerTasksParams, SchedulerDispatch, SchedulerDispatch::List>();
  // scheduler_upsert
  arms[136] = arm<ipc::UpsertSchedulerTaskParams, SchedulerDispatch, SchedulerDispatch::Upsert>();
  // scheduler_set_enabled
  arms[137] =
      arm<ipc::SetSchedulerTaskEnabledParams, SchedulerDispatch, SchedulerDispatch::SetEnabled>();
  // scheduler_run_now
  arms[138] = arm<ipc::RunSchedulerTaskNowParams, SchedulerDispatch, SchedulerDispatch::RunNow>();
  // scheduler_list_runs
  arms[139] =
      arm<ipc::ListSchedulerTaskRunsParams, SchedulerDispatch, SchedulerDispatch::ListRuns>();
  // notification_list
  arms[140] =
      arm<ipc::ListNotificationChannelsParams, NotificationDispatch, NotificationDispatch::List>();
  // notification_create
  arms[141] = arm<ipc::CreateNotificationChannelParams, NotificationDispatch,
                  NotificationDispatch::Create>();
  // notification_update
  arms[142] = arm<ipc::UpdateNotificationChannelParams, NotificationDispatch,
                  NotificationDispatch::Update>();
  // notification_delete
  arms[143] = arm<ipc::DeleteNotificationChannelParams, NotificationDispatch,
                  NotificationDispatch::Delete>();
  // notification_send_test
  arms[144] =
      arm<ipc::SendTestNotificationParams, NotificationDispatch, NotificationDispatch::SendTest>();
  // alert_rule_list
  arms[145] = arm<ipc::ListAlertRulesParams, AlertsDispatch, AlertsDispatch::RuleList>();
  // alert_rule_upsert
  arms[146] = arm<ipc::UpsertAlertRuleInput, AlertsDispatch, AlertsDispatch::RuleUpsert>();
  // alert_rule_delete
  arms[147] = arm<ipc::DeleteAlertRuleParams, AlertsDispatch, AlertsDispatch::RuleDelete>();
  // alert_rule_reset
  arms[148] = arm<ipc::ResetAlertRuleParams, AlertsDispatch, AlertsDispatch::RuleReset>();
  // alert_event_list
  arms[149] = arm<ipc::ListAlertEventsParams, AlertsDispatch, AlertsDispatch::EventList>();
  // host_list
  arms[150] = arm<ipc::ListHostsParams, HostDispatch, HostDispatch::List>();
  // host_create
  arms[151] = arm<ipc::CreateHostParams, HostDispatch, HostDispatch::Create>();
  // host_update
  arms[152] = arm<ipc::UpdateHostParams, HostDispatch, HostDispatch::Update>();
  // host_delete
  arms[153] = arm<ipc::DeleteHostParams, HostDispatch, HostDispatch::Delete>();
  // trivy_dir
  arms[129] = {.direct = &trivy_dir};
}

}  // namespace kestrelyn::backend_host::detail
