/*
 * Checks that dispatch_call turns a prepared request into at most one call on the backend context,
 * after its checks. dispatch_request_for_rpc builds the request from a procedure name, its handler
 * key, the JSON body and the optional host header. dispatch_call then decodes the body, enforces
 * confirm on destructive procedures and the host-header rules, resolves a host through the context
 * when one is needed, and calls the family method. RecordingContext answers with fixed values and
 * records host lookups and calls, so each case compares both the outcome and what reached the
 * context.
 */
#include "core/backend_host/dispatch_call.hpp"

#include <cctype>
#include <map>
#include <set>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "core/backend_host/requests/container.hpp"
#include "core/backend_host/requests/host.hpp"
#include "core/backend_host/requests/k8s.hpp"
#include "core/backend_host/requests/scheduler.hpp"
#include "core/backend_host/requests/tunnel.hpp"

namespace kestrelyn::backend_host {
namespace {

namespace asio = boost::asio;

// Records what the dispatcher asked of it. Hosts are opaque handles the dispatcher only passes
// on, so a resolved host is a marker pointer that is never looked into.
class RecordingContext final : public BackendExecutionContext {
 public:
  // Host ids passed to resolve_host, in order.
  std::vector<std::string> resolved;
  // One entry per family call: the family, the index of the request's variant arm, and whether a
  // host came with it.
  std::vector<std::string> calls;

  // Fixed, so trivy_dir's answer has the known path /data/app/trivy.
  std::filesystem::path app_data_dir() const override { return "/data/app"; }

  asio::awaitable<std::expected<HostContext, DispatchError>> resolve_host(
      std::string host_id, async::CancellationToken) override {
    resolved.push_back(host_id);
    // The id missing stands for a host the context does not know and produces the unknown host
    // error.
    if (host_id == "missing") co_return std::unexpected(DispatchError::unknown_host());
    co_return host_handle();
  }

  asio::awaitable<DispatchResult> dispatch_container(HostContext host, ContainerDispatch request,
                                                     async::CancellationToken) override {
    // The variant index tells which procedure's arm was built, as 0 for list_container and 5 for
    // remove_container in the cases below.
    calls.push_back("container:" + std::to_string(request.value.index()) + host_text(host));
    co_return ipc::Json{{"ok", true}};
  }
  asio::awaitable<DispatchResult> dispatch_tunnel(HostContext host, TunnelDispatch request,
                                                  async::CancellationToken) override {
    std::string all;
    // Only the List arm carries all_hosts, recorded as all or one.
    if (auto* list = std::get_if<TunnelDispatch::List>(&request.value)) {
      all = list->all_hosts ? " all" : " one";
    }
    calls.push_back("tunnel:" + std::to_string(request.value.index()) + all + host_text(host));
    co_return ipc::Json::array();
  }
  asio::awaitable<DispatchResult> dispatch_k8s(K8sDispatch request,
                                               async::CancellationToken) override {
    calls.push_back("k8s:" + std::to_string(request.value.index()));
    co_return nullptr;
  }
  asio::awaitable<DispatchResult> dispatch_scheduler(SchedulerDispatch request,
                                                     async::CancellationToken) override {
    calls.push_back("scheduler:" + std::to_string(request.value.index()));
    co_return nullptr;
  }
  asio::awaitable<DispatchResult> dispatch_host(HostDispatch request,
                                                async::CancellationToken) override {
    calls.push_back("host:" + std::to_string(request.value.index()));
    // Answers a coded error so a case can show it reaches the caller unchanged.
    co_return std::unexpected(
        DispatchError::coded("host_not_found", 404, "host not found", ipc::Json{{"id", "x"}}));
  }

 private:
  HostContext host_handle() {
    // The handle is built from anchor_ and a pointer to its int, so it is non-null and host_text
    // reports host.
    return HostContext(anchor_, reinterpret_cast<host_resolver::ResolvedHostContext*>(anchor_.get()));
  }
  std::string host_text(const HostContext& host) const {
    // Procedures that run without a host get a null HostContext, shown as no-host.
    return host == nullptr ? " no-host" : " host";
  }
  std::shared_ptr<int> anchor_ = std::make_shared<int>(0);
};

// Prepares the request from the name, its handler key, the body and the host header, then runs
// dispatch_call on a fresh io_context until it completes.
std::expected<DispatchOutcome, DispatchError> run_call(std::shared_ptr<RecordingContext> context,
                                                       std::string_view rpc, std::string body,
                                                       std::optional<std::string> host = {}) {
  auto request = dispatch_request_for_rpc(rpc, backend_handler_key(rpc), ipc::Json::parse(body),
                                          DispatchHostSelection{std::move(host)});
  EXPECT_TRUE(request);
  std::optional<std::expected<DispatchOutcome, DispatchError>> result;
  asio::io_context io;
  asio::co_spawn(io, dispatch_call(context, std::move(*request), async::CancellationToken{}),
                 [&](std::exception_ptr failure, std::expected<DispatchOutcome, DispatchError> r) {
                   // Rethrowing from the completion handler makes io.run throw, so an exception
                   // inside the dispatch fails the test instead of being lost.
                   if (failure) std::rethrow_exception(failure);
                   result = std::move(r);
                 });
  io.run();
  return std::move(*result);
}

// Each callable procedure and the parameters record its arm must read. A bad body names the
// record that refused it, so an arm that reads another procedure's record shows here.
const std::map<std::string_view, std::string_view>& arm_records() {
  // Several procedures share one record, such as K8sNamespaceOnlyParams for the namespaced k8s
  // lists. For those the check confirms only the shared record, not which of them was built.
  static const std::map<std::string_view, std::string_view> table = {
      {"list_container", "ListContainersParams"},
      {"rename_container", "RenameContainerParams"},
      {"start_container", "StartContainerParams"},
      {"stop_container", "StopContainerParams"},
      {"restart_container", "RestartContainerParams"},
      {"remove_container", "RemoveContainerParams"},
      {"create_container", "CreateContainerParams"},
      {"pause_container", "PauseContainerParams"},
      {"unpause_container", "UnpauseContainerParams"},
      {"commit_container", "CommitContainerParams"},
      {"inspect_container_config", "InspectContainerConfigParams"},
      {"inspect_backup_targets", "InspectBackupTargetsParams"},
      {"preview_backup", "PreviewBackupParams"},
      {"tunnel_status", "TunnelStatusParams"},
      {"tunnel_targets", "TunnelTargetsParams"},
      {"tunnel_list", "TunnelListParams"},
      {"tunnel_close", "TunnelCloseParams"},
      {"tunnel_close_container", "TunnelCloseContainerParams"},
      {"wsl_status", "WslStatusParams"},
      {"wsl_start", "WslStartParams"},
      {"wsl_stop", "WslStopParams"},
      {"wsl_read_daemon_config", "WslReadDaemonConfigParams"},
      {"wsl_apply_daemon_config", "WslApplyDaemonConfigParams"},
      {"wsl_resources", "WslResourcesParams"},
      {"wsl_unregister", "WslUnregisterParams"},
      {"list_image", "ListImagesParams"},
      {"inspect_image", "InspectImageParams"},
      {"remove_image", "RemoveImageParams"},
      {"tag_image", "TagImageParams"},
      {"image_history", "ImageHistoryParams"},
      {"search_images", "SearchImagesParams"},
      {"prune_images", "PruneImagesParams"},
      {"export_image", "ExportImageParams"},
      {"import_image", "ImportImageParams"},
      {"list_compose_projects", "ListComposeProjectsParams"},
      {"compose_up", "ComposeUpParams"},
      {"compose_restart", "ComposeRestartParams"},
      {"compose_stop", "ComposeStopParams"},
      {"compose_start", "ComposeStartParams"},
      {"compose_remove", "ComposeRemoveParams"},
      {"deploy_compose_stack", "DeployComposeStackParams"},
      {"list_volumes", "ListVolumeParams"},
      {"inspect_volume", "InspectVolumeParams"},
      {"create_volume", "CreateVolumeParams"},
      {"remove_volume", "RemoveVolumeParams"},
      {"prune_volumes", "PruneVolumeParams"},
      {"list_networks", "ListNetworkParams"},
      {"inspect_network", "InspectNetworkParams"},
      {"create_network", "CreateNetworkParams"},
      {"remove_network", "RemoveNetworkParams"},
      {"connect_container_to_network", "ConnectNetworkParams"},
      {"disconnect_container_from_network", "DisconnectNetworkParams"},
      {"system_df", "SystemDfParams"},
      {"system_prune", "SystemPruneParams"},
      {"docker_info", "DockerInfoParams"},
      {"ping_host", "PingHostParams"},
      {"k8s_list_clusters", "ListK8sClustersParams"},
      {"k8s_list_namespaces", "ListK8sNamespacesParams"},
      {"k8s_get_overview", "K8sOverviewParams"},
      {"k8s_list_pods", "K8sNamespaceOnlyParams"},
      {"k8s_describe_pod", "K8sNameParams"},
      {"k8s_fetch_pod_logs", "K8sFetchPodLogsParams"},
      {"k8s_list_deployments", "K8sNamespaceOnlyParams"},
      {"k8s_get_deployment", "K8sNameParams"},
      {"k8s_list_services", "K8sNamespaceOnlyParams"},
      {"k8s_get_service", "K8sNameParams"},
      {"k8s_list_events", "K8sEventsParams"},
      {"k8s_list_stateful_sets", "K8sNamespaceOnlyParams"},
      {"k8s_get_stateful_set", "K8sNameParams"},
      {"k8s_list_daemon_sets", "K8sNamespaceOnlyParams"},
      {"k8s_get_daemon_set", "K8sNameParams"},
      {"k8s_list_jobs", "K8sNamespaceOnlyParams"},
      {"k8s_get_job", "K8sNameParams"},
      {"k8s_list_cron_jobs", "K8sNamespaceOnlyParams"},
      {"k8s_get_cron_job", "K8sNameParams"},
      {"k8s_list_replica_sets", "K8sNamespaceOnlyParams"},
      {"k8s_get_replica_set", "K8sNameParams"},
      {"k8s_list_ingresses", "K8sNamespaceOnlyParams"},
      {"k8s_get_ingress", "K8sNameParams"},
      {"k8s_list_endpoints", "K8sNamespaceOnlyParams"},
      {"k8s_get_endpoint", "K8sNameParams"},
      {"k8s_list_endpoint_slices", "K8sNamespaceOnlyParams"},
      {"k8s_get_endpoint_slice", "K8sNameParams"},
      {"k8s_list_network_policies", "K8sNamespaceOnlyParams"},
      {"k8s_get_network_policy", "K8sNameParams"},
      {"k8s_list_config_maps", "K8sNamespaceOnlyParams"},
      {"k8s_get_config_map", "K8sNameParams"},
      {"k8s_list_secrets", "K8sNamespaceOnlyParams"},
      {"k8s_get_secret", "K8sNameParams"},
      {"k8s_list_pvcs", "K8sNamespaceOnlyParams"},
      {"k8s_get_pvc", "K8sNameParams"},
      {"k8s_list_service_accounts", "K8sNamespaceOnlyParams"},
      {"k8s_get_service_account", "K8sNameParams"},
      {"k8s_list_roles", "K8sNamespaceOnlyParams"},
      {"k8s_get_role", "K8sNameParams"},
      {"k8s_list_role_bindings", "K8sNamespaceOnlyParams"},
      {"k8s_get_role_binding", "K8sNameParams"},
      {"k8s_list_nodes", "K8sClusterOnlyParams"},
      {"k8s_get_node", "K8sClusterNameParams"},
      {"k8s_list_pvs", "K8sClusterOnlyParams"},
      {"k8s_get_pv", "K8sClusterNameParams"},
      {"k8s_list_storage_classes", "K8sClusterOnlyParams"},
      {"k8s_get_storage_class", "K8sClusterNameParams"},
      {"k8s_list_cluster_roles", "K8sClusterOnlyParams"},
      {"k8s_get_cluster_role", "K8sClusterNameParams"},
      {"k8s_list_cluster_role_bindings", "K8sClusterOnlyParams"},
      {"k8s_get_cluster_role_binding", "K8sClusterNameParams"},
      {"k8s_list_crds", "K8sClusterOnlyParams"},
      {"k8s_get_crd", "K8sClusterNameParams"},
      {"k8s_list_api_resources", "K8sApiResourceListParams"},
      {"k8s_list_resource", "K8sResourceListParams"},
      {"k8s_get_resource_yaml", "K8sResourceYamlParams"},
      {"hub_search", "HubSearchParams"},
      {"hub_image_detail", "HubImageDetailParams"},
      {"hub_image_tags", "HubTagsParams"},
      {"trivy_status", "TrivyStatusParams"},
      {"trivy_remove", "TrivyRemoveParams"},
      {"trivy_dir", "TrivyDirParams"},
      {"fetch_logs", "FetchLogsParams"},
      {"scheduler_list", "ListSchedulerTasksParams"},
      {"scheduler_upsert", "UpsertSchedulerTaskParams"},
      {"scheduler_set_enabled", "SetSchedulerTaskEnabledParams"},
      {"scheduler_run_now", "RunSchedulerTaskNowParams"},
      {"scheduler_list_runs", "ListSchedulerTaskRunsParams"},
      {"notification_list", "ListNotificationChannelsParams"},
      {"notification_create", "CreateNotificationChannelParams"},
      {"notification_update", "UpdateNotificationChannelParams"},
      {"notification_delete", "DeleteNotificationChannelParams"},
      {"notification_send_test", "SendTestNotificationParams"},
      {"alert_rule_list", "ListAlertRulesParams"},
      {"alert_rule_upsert", "UpsertAlertRuleInput"},
      {"alert_rule_delete", "DeleteAlertRuleParams"},
      {"alert_rule_reset", "ResetAlertRuleParams"},
      {"alert_event_list", "ListAlertEventsParams"},
      {"host_list", "ListHostsParams"},
      {"host_create", "CreateHostParams"},
      {"host_update", "UpdateHostParams"},
      {"host_delete", "DeleteHostParams"},
  };
  return table;
}

// The codec's message says "struct Name"; a longer name that starts the same is another record.
bool names_record(std::string_view text, std::string_view record) {
  const std::string wanted = "struct " + std::string(record);
  // Every occurrence is tried, so a match on a longer name earlier in the text does not hide a
  // later exact one.
  for (auto at = text.find(wanted); at != std::string_view::npos; at = text.find(wanted, at + 1)) {
    auto end = at + wanted.size();
    // A match counts only at the end of the text or before a character that cannot continue an
    // identifier, so searching for FooParams rejects struct FooParamsV2.
    if (end == text.size() || !(std::isalnum(static_cast<unsigned char>(text[end])) || text[end] == '_')) return true;
  }
  return false;
}

// Every registered procedure gets a JSON string body, which no record accepts. A non-callable one
// must have no table row and answer NotImplemented as a value, not an error. A callable one must
// fail as a bad request naming its own record.
TEST(DispatchCall, EachArmReadsItsOwnProceduresRecordAndNoOtherProcedureHasOne) {
  auto context = std::make_shared<RecordingContext>();
  std::set<std::string_view> seen;
  for (const auto& row : registrations()) {
    SCOPED_TRACE(std::string(row.name));
    // A JSON string is no parameters record of any procedure.
    auto result = run_call(context, row.name, R"("not a record")");
    auto record = arm_records().find(row.name);
    if (!row.callable) {
      EXPECT_EQ(record, arm_records().end()) << "only callable procedures have an arm";
      ASSERT_TRUE(result);
      EXPECT_EQ(result->kind, DispatchOutcome::Kind::NotImplemented);
      continue;
    }
    ASSERT_NE(record, arm_records().end()) << "a callable procedure without a row in the table";
    seen.insert(row.name);
    ASSERT_FALSE(result);
    const auto text = describe(result.error());
    EXPECT_TRUE(text.starts_with("bad request: invalid request body: ")) << text;
    EXPECT_TRUE(names_record(text, record->second)) << text;
  }
  // seen is a set of callable names found in the table, so equal sizes mean every table row
  // matched a registered callable procedure.
  EXPECT_EQ(seen.size(), arm_records().size()) << "a row of the table names no registered procedure";
  // A bad body is refused before any host is resolved or any handler is called.
  EXPECT_TRUE(context->resolved.empty());
  EXPECT_TRUE(context->calls.empty());
}

struct CallCase {
  std::string rpc;
  std::string body;
  std::optional<std::string> host;
  std::string outcome;                   // the displayed error, or the value's JSON text
  std::vector<std::string> resolved;     // host ids the context was asked for
  std::vector<std::string> calls;        // family requests that reached the context
};

// A bad body or a missing confirm fails before any host is resolved. A host header on a procedure
// that takes none fails even when it is LOCALHOST or empty, but a bad body is reported first. A
// hostless request for a host procedure resolves LOCALHOST, except fetch_logs, which reports
// unknown host without asking the context.
TEST(DispatchCall, ChecksRunInOrderAndReachTheRightHandler) {
  // Destructive procedures expect their parameters wrapped as params beside confirm:true; a bare
  // parameters object gets this error before any host lookup.
  const std::string confirm_error = "bad request: destructive requests require confirm=true";
  // tunnel_list with allHosts true refuses any host header and runs with no host, while allHosts
  // false resolves LOCALHOST. trivy_dir is answered from app_data_dir without any family call.
  const std::vector<CallCase> cases = {
      {"list_container", "{}", std::nullopt, R"({"ok":true})", {"LOCALHOST"},
       {"container:0 host"}},
      {"list_container", "{}", "h1", R"({"ok":true})", {"h1"}, {"container:0 host"}},
      {"list_container", "{}", "missing", "unknown host", {"missing"}, {}},
      {"remove_container", R"({"name":"web"})", std::nullopt, confirm_error, {}, {}},
      {"remove_container", R"("x")", std::nullopt,
       "bad request: invalid request body: invalid type: string \"x\", expected struct "
       "RemoveContainerParams",
       {}, {}},
      {"remove_container", R"({"params":{"name":"web"},"confirm":true})", std::nullopt,
       R"({"ok":true})", {"LOCALHOST"}, {"container:5 host"}},
      // Every destructive procedure confirms, the scheduler's included.
      {"scheduler_set_enabled", R"({"taskId":"t","enabled":true})", std::nullopt, confirm_error,
       {}, {}},
      {"scheduler_set_enabled", R"({"params":{"taskId":"t","enabled":true},"confirm":true})",
       std::nullopt, "null", {}, {"scheduler:2"}},
      {"fetch_logs", R"({"containerId":"c"})", std::nullopt, "unknown host", {}, {}},
      {"fetch_logs", R"({"containerId":"c"})", "h2", R"({"ok":true})", {"h2"},
       {"container:13 host"}},
      {"k8s_list_pods", R"({"clusterId":"c","namespace":"n"})", "LOCALHOST",
       "host header is not allowed for this rpc", {}, {}},
      {"k8s_list_clusters", "{}", std::nullopt, "null", {}, {"k8s:0"}},
      {"k8s_get_resource_yaml", R"("x")", "LOCALHOST",
       "bad request: invalid request body: invalid type: string \"x\", expected struct "
       "K8sResourceYamlParams",
       {}, {}},
      {"tunnel_list", R"({"allHosts":true})", "h1",
       "bad request: allHosts requires no X-Kestrelyn-Host header", {}, {}},
      {"tunnel_list", R"({"allHosts":true})", std::nullopt, "[]", {}, {"tunnel:2 all no-host"}},
      {"tunnel_list", R"({"allHosts":false})", std::nullopt, "[]", {"LOCALHOST"},
       {"tunnel:2 one host"}},
      {"tunnel_status", "{}", "", "host header is not allowed for this rpc", {}, {}},
      {"tunnel_status", "{}", std::nullopt, "[]", {}, {"tunnel:0 no-host"}},
      // A coded error of a handler reaches the caller unchanged.
      {"host_delete", R"({"params":{"hostId":"x"},"confirm":true})", std::nullopt,
       "host not found", {}, {"host:3"}},
      {"host_list", "null", "h", "host header is not allowed for this rpc", {}, {}},
      {"trivy_dir", "{}", std::nullopt, R"({"path":"/data/app/trivy"})", {}, {}},
      // A family nobody built yet answers the one honest refusal.
      {"ping_host", R"({"address":"127.0.0.1"})", std::nullopt,
       "this procedure is not implemented by this daemon yet", {}, {}},
  };
  // A fresh context per case keeps one case's recordings out of the next.
  for (const auto& row : cases) {
    SCOPED_TRACE(row.rpc + " " + row.body);
    auto context = std::make_shared<RecordingContext>();
    auto result = run_call(context, row.rpc, row.body, row.host);
    if (result) {
      // A successful outcome must carry a value, compared through its compact JSON text.
      ASSERT_EQ(result->kind, DispatchOutcome::Kind::Value);
      EXPECT_EQ(result->value.dump(), row.outcome);
    } else {
      EXPECT_EQ(describe(result.error()), row.outcome);
    }
    EXPECT_EQ(context->resolved, row.resolved);
    EXPECT_EQ(context->calls, row.calls);
  }
}

// An unrecognised name is refused when the request is prepared, before any dispatch, with HTTP
// status 500.
TEST(DispatchCall, UnknownNameIsNotPrepared) {
  auto request = dispatch_request_for_rpc("no_such_rpc", 1, nullptr, {});
  ASSERT_FALSE(request);
  EXPECT_EQ(describe(request.error()), "unknown backend rpc route: no_such_rpc");
  EXPECT_EQ(http_status(request.error()), 500);
}

}  // namespace
}  // namespace kestrelyn::backend_host
