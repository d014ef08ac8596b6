/*
 * Holds the client's fixed procedure table and three rules read from it: membership, whether a
 * procedure needs confirmation, and whether a call carries the engine host. Both tables are
 * constexpr arrays of string_view searched linearly, so lookups are exact and case-sensitive.
 * client_procedures exposes the main table as a span over static storage, valid for the whole
 * program.
 */
#include "cli/commands/procedures.hpp"

#include <algorithm>
#include <array>

namespace kestrelyn::cli::commands::call {

namespace {

using namespace std::string_view_literals;

// Each entry is the exact name sent to the daemon; adding or removing one requires changing the
// static_assert count with it.
constexpr std::array procedures{
    "list_container"sv, "rename_container"sv, "start_container"sv, "stop_container"sv,
    "restart_container"sv, "remove_container"sv, "create_container"sv, "pause_container"sv,
    "unpause_container"sv, "commit_container"sv, "inspect_container_config"sv,
    "inspect_backup_targets"sv, "preview_backup"sv,
    "list_image"sv, "inspect_image"sv, "remove_image"sv, "tag_image"sv, "image_history"sv,
    "search_images"sv, "prune_images"sv, "export_image"sv, "import_image"sv,
    "compose_up"sv, "list_compose_projects"sv, "compose_restart"sv, "compose_stop"sv,
    "compose_start"sv, "compose_remove"sv, "deploy_compose_stack"sv,
    "list_volumes"sv, "inspect_volume"sv, "create_volume"sv, "remove_volume"sv,
    "prune_volumes"sv,
    "list_networks"sv, "inspect_network"sv, "create_network"sv, "remove_network"sv,
    "connect_container_to_network"sv, "disconnect_container_from_network"sv,
    "system_df"sv, "system_prune"sv, "docker_info"sv, "ping_host"sv, "fetch_logs"sv,
    "k8s_list_clusters"sv, "k8s_list_namespaces"sv, "k8s_get_overview"sv, "k8s_list_pods"sv,
    "k8s_describe_pod"sv, "k8s_fetch_pod_logs"sv, "k8s_list_deployments"sv,
    "k8s_get_deployment"sv, "k8s_list_services"sv, "k8s_get_service"sv, "k8s_list_events"sv,
    "k8s_list_stateful_sets"sv, "k8s_get_stateful_set"sv, "k8s_list_daemon_sets"sv,
    "k8s_get_daemon_set"sv, "k8s_list_jobs"sv, "k8s_get_job"sv, "k8s_list_cron_jobs"sv,
    "k8s_get_cron_job"sv, "k8s_list_replica_sets"sv, "k8s_get_replica_set"sv,
    "k8s_list_ingresses"sv, "k8s_get_ingress"sv, "k8s_list_endpoints"sv, "k8s_get_endpoint"sv,
    "k8s_list_endpoint_slices"sv, "k8s_get_endpoint_slice"sv, "k8s_list_network_policies"sv,
    "k8s_get_network_policy"sv, "k8s_list_config_maps"sv, "k8s_get_config_map"sv,
    "k8s_list_secrets"sv, "k8s_get_secret"sv, "k8s_list_pvcs"sv, "k8s_get_pvc"sv,
    "k8s_list_service_accounts"sv, "k8s_get_service_account"sv, "k8s_list_roles"sv,
    "k8s_get_role"sv, "k8s_list_role_bindings"sv, "k8s_get_role_binding"sv,
    "k8s_list_nodes"sv, "k8s_get_node"sv, "k8s_list_pvs"sv, "k8s_get_pv"sv,
    "k8s_list_storage_classes"sv, "k8s_get_storage_class"sv, "k8s_list_cluster_roles"sv,
    "k8s_get_cluster_role"sv, "k8s_list_cluster_role_bindings"sv,
    "k8s_get_cluster_role_binding"sv, "k8s_list_crds"sv, "k8s_get_crd"sv,
    "k8s_list_api_resources"sv, "k8s_list_resource"sv, "k8s_get_resource_yaml"sv,
    "tunnel_status"sv, "tunnel_targets"sv, "tunnel_list"sv, "tunnel_close"sv,
    "tunnel_close_container"sv,
    "wsl_status"sv, "wsl_start"sv, "wsl_stop"sv, "wsl_read_daemon_config"sv,
    "wsl_apply_daemon_config"sv, "wsl_resources"sv, "wsl_unregister"sv,
    "hub_search"sv, "hub_image_detail"sv, "hub_image_tags"sv,
    "trivy_status"sv, "trivy_remove"sv, "trivy_dir"sv,
};
// Keeps the table at the 119 names the header promises, so a stray addition or deletion fails the
// build.
static_assert(procedures.size() == 119);

// Eleven names, each also present in the main table. The two arrays are independent, so a new
// destructive procedure must be listed in both.
constexpr std::array destructive{
    "remove_container"sv, "remove_image"sv,  "prune_images"sv,   "system_prune"sv,
    "trivy_remove"sv,     "remove_volume"sv, "prune_volumes"sv,  "compose_remove"sv,
    "remove_network"sv,   "wsl_unregister"sv, "wsl_apply_daemon_config"sv,
};

}  // namespace

std::span<const std::string_view> client_procedures() { return procedures; }

bool is_client_procedure(std::string_view rpc) {
  return std::find(procedures.begin(), procedures.end(), rpc) != procedures.end();
}

bool is_destructive(std::string_view rpc) {
  return std::find(destructive.begin(), destructive.end(), rpc) != destructive.end();
}

bool sends_host(std::string_view rpc, const nlohmann::json& params) {
  // These two exceptions never carry a host, whatever the params contain.
  if (rpc == "ping_host" || rpc == "tunnel_status") return false;
  // Whole families are excluded by prefix, so "k8s_list_pods", "wsl_start", "hub_search" and
  // "trivy_dir" all return false here.
  for (auto prefix : {"k8s_"sv, "wsl_"sv, "hub_"sv, "trivy_"sv}) {
    if (rpc.starts_with(prefix)) return false;
  }
  // tunnel_list drops the host only when params is an object whose allHosts is the boolean true;
  // {"allHosts": "true"} or {"allHosts": 1} still send it.
  if (rpc == "tunnel_list" && params.is_object()) {
    auto all_hosts = params.find("allHosts");
    if (all_hosts != params.end() && all_hosts->is_boolean() && all_hosts->get<bool>()) {
      return false;
    }
  }
  // Everything else carries the host, including names that are not in the table.
  return true;
}

}  // namespace kestrelyn::cli::commands::call
