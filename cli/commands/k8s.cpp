/*
 * Runs the `k8s` subcommands by working out which cluster and namespace a command targets,
 * choosing the daemon procedure and request record for it, and printing the answer. The cluster
 * comes from the --cluster flag, then the KESTRELYN_K8S_CLUSTER variable, then the sticky cluster
 * saved in the CLI config. The namespace comes from the flag, then the namespace saved for that
 * cluster, then "default". `run` visits the subcommand variant and hands each branch to a helper
 * that resolves the target before calling print_rpc. The `current` and `use` commands only read or
 * write the config file and make no daemon call.
 */
#include "cli/commands/k8s.hpp"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <string_view>

#include <fmt/format.h>

#include "cli/commands/call.hpp"
#include "cli/config/cli_config.hpp"
#include "cli/output/tables_k8s_lists.hpp"
#include "base/text/utf8.hpp"
#include "ipc-types/k8s/api_resources.hpp"
#include "ipc-types/k8s/k8s_params.hpp"
#include "ipc-types/k8s/pod_logs.hpp"

namespace kestrelyn::cli::commands::k8s {

using error::CliError;

namespace {

using namespace std::string_view_literals;

// Merges the lambdas passed to it into one visitor, so std::visit calls the lambda whose parameter
// matches the alternative the variant holds.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
// Deduction guide, so `Overloaded{lambda, lambda}` deduces its bases from the lambdas without
// naming their types.
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

// Canonical resource IDs the generic list and yaml commands accept as namespaced; for these the
// namespace is resolved like any other namespaced command. Matching is exact, so a short name such
// as "deployments" is not found here.
constexpr std::array kNamespacedResources{
    "pods.core/v1"sv,
    "events.core/v1"sv,
    "services.core/v1"sv,
    "endpoints.core/v1"sv,
    "configmaps.core/v1"sv,
    "secrets.core/v1"sv,
    "persistentvolumeclaims.core/v1"sv,
    "serviceaccounts.core/v1"sv,
    "deployments.apps/v1"sv,
    "statefulsets.apps/v1"sv,
    "daemonsets.apps/v1"sv,
    "replicasets.apps/v1"sv,
    "jobs.batch/v1"sv,
    "cronjobs.batch/v1"sv,
    "ingresses.networking.k8s.io/v1"sv,
    "networkpolicies.networking.k8s.io/v1"sv,
    "endpointslices.discovery.k8s.io/v1"sv,
    "roles.rbac.authorization.k8s.io/v1"sv,
    "rolebindings.rbac.authorization.k8s.io/v1"sv,
};

// Canonical resource IDs the generic commands accept as cluster-scoped; giving a namespace
// together with one of these is refused.
constexpr std::array kClusterResources{
    "nodes.core/v1"sv,
    "persistentvolumes.core/v1"sv,
    "storageclasses.storage.k8s.io/v1"sv,
    "clusterroles.rbac.authorization.k8s.io/v1"sv,
    "clusterrolebindings.rbac.authorization.k8s.io/v1"sv,
    "customresourcedefinitions.apiextensions.k8s.io/v1"sv,
};

// Linear search over a small fixed table; `id` is compared with each string_view by value.
template <std::size_t N>
bool listed(const std::array<std::string_view, N>& ids, const std::string& id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// The list and get procedure names for one resource kind; both point at string literals, so they
// stay valid after procedures_of returns.
struct Procedures {
  const char* list;
  const char* get;
};

// Maps each namespaced kind to the daemon procedures its `list` and `get` subcommands call, so one
// visitor in run_namespaced_resource serves every kind.
Procedures procedures_of(K8sNamespacedKind kind) {
  switch (kind) {
    case K8sNamespacedKind::Deployment: return {"k8s_list_deployments", "k8s_get_deployment"};
    case K8sNamespacedKind::Service: return {"k8s_list_services", "k8s_get_service"};
    case K8sNamespacedKind::StatefulSet: return {"k8s_list_stateful_sets", "k8s_get_stateful_set"};
    case K8sNamespacedKind::DaemonSet: return {"k8s_list_daemon_sets", "k8s_get_daemon_set"};
    case K8sNamespacedKind::Job: return {"k8s_list_jobs", "k8s_get_job"};
    case K8sNamespacedKind::CronJob: return {"k8s_list_cron_jobs", "k8s_get_cron_job"};
    case K8sNamespacedKind::ReplicaSet: return {"k8s_list_replica_sets", "k8s_get_replica_set"};
    case K8sNamespacedKind::Ingress: return {"k8s_list_ingresses", "k8s_get_ingress"};
    case K8sNamespacedKind::Endpoint: return {"k8s_list_endpoints", "k8s_get_endpoint"};
    case K8sNamespacedKind::EndpointSlice: return {"k8s_list_endpoint_slices", "k8s_get_endpoint_slice"};
    case K8sNamespacedKind::NetworkPolicy: return {"k8s_list_network_policies", "k8s_get_network_policy"};
    case K8sNamespacedKind::ConfigMap: return {"k8s_list_config_maps", "k8s_get_config_map"};
    case K8sNamespacedKind::Secret: return {"k8s_list_secrets", "k8s_get_secret"};
    case K8sNamespacedKind::Pvc: return {"k8s_list_pvcs", "k8s_get_pvc"};
    case K8sNamespacedKind::ServiceAccount: return {"k8s_list_service_accounts", "k8s_get_service_account"};
    case K8sNamespacedKind::Role: return {"k8s_list_roles", "k8s_get_role"};
    case K8sNamespacedKind::RoleBinding: return {"k8s_list_role_bindings", "k8s_get_role_binding"};
  }
  // Reached only when `kind` holds none of the enumerators above, and gives empty procedure names.
  return {"", ""};
}

// Cluster-scoped counterpart of the mapping above, used by run_cluster_resource.
Procedures procedures_of(K8sClusterScopedKind kind) {
  switch (kind) {
    case K8sClusterScopedKind::Node: return {"k8s_list_nodes", "k8s_get_node"};
    case K8sClusterScopedKind::Pv: return {"k8s_list_pvs", "k8s_get_pv"};
    case K8sClusterScopedKind::StorageClass: return {"k8s_list_storage_classes", "k8s_get_storage_class"};
    case K8sClusterScopedKind::ClusterRole: return {"k8s_list_cluster_roles", "k8s_get_cluster_role"};
    case K8sClusterScopedKind::ClusterRoleBinding:
      return {"k8s_list_cluster_role_bindings", "k8s_get_cluster_role_binding"};
    case K8sClusterScopedKind::Crd: return {"k8s_list_crds", "k8s_get_crd"};
  }
  // Reached only when `kind` holds none of the enumerators above, and gives empty procedure names.
  return {"", ""};
}

// The namespace saved for this cluster, or "default" when none is saved. For example, with a saved
// map {"c1": "web"}, cluster "c1" gives "web" and cluster "c2" gives "default".
std::string namespace_for(const config::CliConfig& config, const std::string& cluster_id) {
  auto found = config.sticky_k8s_namespaces.find(cluster_id);
  return found == config.sticky_k8s_namespaces.end() ? "default" : found->second;
}

// Shared path for commands whose daemon answer is printed as it comes, through
// call::run_and_print.
template <class Params>
Result print_rpc(output::Output& out, const std::string& rpc, const Params& params, const Host& host, bool pretty) {
  return call::run_and_print(out, rpc, params, host, pretty);
}

// Unlike print_rpc, fetches the raw answer and renders it with the namespace-list table renderer.
Result print_namespace_list(output::Output& out, std::string cluster_id, const Host& host, bool pretty) {
  auto answer = call::run_params("k8s_list_namespaces", ipc::ListK8sNamespacesParams{std::move(cluster_id)}, false, host);
  if (!answer) return std::unexpected(answer.error());
  out.line(output::render_k8s_namespace_list(*answer, pretty));
  return {};
}

// With `json`, prints the whole daemon answer. Otherwise the answer must be an object with a
// string "yaml" field, and that text is printed as a line of its own.
Result print_resource_yaml(output::Output& out, const ipc::K8sResourceYamlParams& params, bool json, const Host& host,
                           bool pretty) {
  auto answer = call::run_params("k8s_get_resource_yaml", params, false, host);
  if (!answer) return std::unexpected(answer.error());
  if (json) {
    out.print_value(*answer, pretty);
    return {};
  }
  // find is only called on an object; for any other answer end() serves as "not found", so the
  // single check below covers a non-object, a missing field and a non-string field alike.
  const auto yaml = answer->is_object() ? answer->find("yaml") : answer->end();
  if (!answer->is_object() || yaml == answer->end() || !yaml->is_string()) {
    return std::unexpected(CliError::other("k8s_get_resource_yaml response is missing yaml"));
  }
  out.line(yaml->get<std::string>());
  return {};
}

// Prints a locally computed value such as current_cluster's; an error is passed through unchanged.
Result print_json(output::Output& out, std::expected<nlohmann::json, CliError> value) {
  if (!value) return std::unexpected(value.error());
  out.print_json(*value);
  return {};
}

// Only `list` asks the daemon; `current` and `use` are answered from the config file.
Result run_cluster(output::Output& out, K8sClusterCommands command, const Host& host, bool pretty) {
  return std::visit(Overloaded{
                        [&](K8sClusterListCommand&) {
                          return print_rpc(out, "k8s_list_clusters", ipc::ListK8sClustersParams{}, host, pretty);
                        },
                        [&](K8sClusterCurrentCommand&) { return print_json(out, current_cluster()); },
                        [&](K8sClusterUseCommand& use) { return print_json(out, use_cluster(std::move(use.cluster_id))); },
                    },
                    command.command);
}

// `list` needs a resolved cluster to query; `current` and `use` go through config helpers that
// resolve the cluster themselves.
Result run_namespace(output::Output& out, K8sNamespaceCommands command, const Host& host, bool pretty) {
  return std::visit(Overloaded{
                        [&](K8sNamespaceListCommand& list) -> Result {
                          auto cluster = resolve_target_cluster(std::move(list.cluster));
                          if (!cluster) return std::unexpected(cluster.error());
                          return print_namespace_list(out, std::move(*cluster), host, pretty);
                        },
                        [&](K8sNamespaceCurrentCommand& current) {
                          return print_json(out, current_namespace(std::move(current.cluster)));
                        },
                        [&](K8sNamespaceUseArgs& use) {
                          return print_json(out, use_namespace(std::move(use.namespace_), std::move(use.target.cluster)));
                        },
                    },
                    command.command);
}

// For list procedures scoped to one cluster and namespace, both resolved through resolve_target.
Result list_in_namespace(output::Output& out, const char* rpc, K8sTargetArgs target, const Host& host, bool pretty) {
  auto resolved = resolve_target(std::move(target.cluster), std::move(target.namespace_));
  if (!resolved) return std::unexpected(resolved.error());
  return print_rpc(out, rpc, ipc::K8sNamespaceOnlyParams{std::move(resolved->cluster_id), std::move(resolved->namespace_name)},
                   host, pretty);
}

// Same as list_in_namespace, with the resource name added to the request.
Result get_in_namespace(output::Output& out, const char* rpc, K8sNamedTargetArgs named, const Host& host, bool pretty) {
  auto resolved = resolve_target(std::move(named.target.cluster), std::move(named.target.namespace_));
  if (!resolved) return std::unexpected(resolved.error());
  return print_rpc(out, rpc,
                   ipc::K8sNameParams{std::move(resolved->cluster_id), std::move(resolved->namespace_name),
                                      std::move(named.name)},
                   host, pretty);
}

// Pod list and get use fixed procedures; a pod's get is answered by k8s_describe_pod.
Result run_pod(output::Output& out, K8sPodCommands command, const Host& host, bool pretty) {
  return std::visit(
      Overloaded{
          [&](K8sPodListCommand& list) { return list_in_namespace(out, "k8s_list_pods", std::move(list), host, pretty); },
          [&](K8sPodGetCommand& get) { return get_in_namespace(out, "k8s_describe_pod", std::move(get), host, pretty); },
          [&](K8sPodLogsArgs& logs) -> Result {
            auto resolved = resolve_target(std::move(logs.target.cluster), std::move(logs.target.namespace_));
            if (!resolved) return std::unexpected(resolved.error());
            ipc::K8sFetchPodLogsParams params;
            params.cluster_id = std::move(resolved->cluster_id);
            params.namespace_name = std::move(resolved->namespace_name);
            params.pod_name = std::move(logs.name);
            params.container = std::move(logs.container);
            // Unset flags stay out of the request so the daemon's defaults apply.
            if (logs.previous) params.previous = true;
            // tail_lines, since_time and container are carried over as given.
            params.tail_lines = logs.tail_lines;
            params.since_time = std::move(logs.since_time);
            if (logs.timestamps) params.timestamps = true;
            return print_rpc(out, "k8s_fetch_pod_logs", params, host, pretty);
          },
      },
      command.command);
}

// The kind decides the procedure names once, before visiting, so list and get share them.
Result run_namespaced_resource(output::Output& out, K8sNamedResourceCommands command, const Host& host, bool pretty) {
  const auto rpcs = procedures_of(command.kind);
  return std::visit(Overloaded{
                        [&](K8sResourceListCommand& list) {
                          return list_in_namespace(out, rpcs.list, std::move(list), host, pretty);
                        },
                        [&](K8sResourceGetCommand& get) {
                          return get_in_namespace(out, rpcs.get, std::move(get), host, pretty);
                        },
                    },
                    command.command);
}

// Cluster-scoped resources resolve only a cluster; no namespace is read or sent.
Result run_cluster_resource(output::Output& out, K8sClusterScopedResourceCommands command, const Host& host,
                            bool pretty) {
  const auto rpcs = procedures_of(command.kind);
  return std::visit(Overloaded{
                        [&](K8sClusterScopedListCommand& list) -> Result {
                          auto cluster = resolve_target_cluster(std::move(list.cluster));
                          if (!cluster) return std::unexpected(cluster.error());
                          return print_rpc(out, rpcs.list, ipc::K8sClusterOnlyParams{std::move(*cluster)}, host, pretty);
                        },
                        [&](K8sClusterScopedGetCommand& get) -> Result {
                          auto cluster = resolve_target_cluster(std::move(get.cluster));
                          if (!cluster) return std::unexpected(cluster.error());
                          return print_rpc(out, rpcs.get,
                                           ipc::K8sClusterNameParams{std::move(*cluster), std::move(get.name)}, host,
                                           pretty);
                        },
                    },
                    command.command);
}

// Scope is decided from the resource ID by resolve_generic_resource_target, so namespace_name is
// empty for cluster-scoped resources.
Result run_generic(output::Output& out, K8sGenericResourceCommands command, const Host& host, bool pretty) {
  return std::visit(Overloaded{
                        [&](K8sGenericResourceListArgs& list) -> Result {
                          auto target = resolve_generic_resource_target(list.api_resource, std::move(list.target));
                          if (!target) return std::unexpected(target.error());
                          ipc::K8sResourceListParams params;
                          params.cluster_id = std::move(target->cluster_id);
                          params.api_resource = std::move(list.api_resource);
                          params.namespace_name = std::move(target->namespace_name);
                          return print_rpc(out, "k8s_list_resource", params, host, pretty);
                        },
                        [&](K8sGenericResourceYamlArgs& yaml) -> Result {
                          auto target = resolve_generic_resource_target(yaml.api_resource, std::move(yaml.target));
                          if (!target) return std::unexpected(target.error());
                          ipc::K8sResourceYamlParams params;
                          params.cluster_id = std::move(target->cluster_id);
                          params.api_resource = std::move(yaml.api_resource);
                          params.namespace_name = std::move(target->namespace_name);
                          params.name = std::move(yaml.name);
                          return print_resource_yaml(out, params, yaml.json, host, pretty);
                        },
                    },
                    command.command);
}

}  // namespace

// Order of precedence is flag, then environment, then sticky. For example, no flag, environment
// "prod" and sticky "dev" give "prod". With all three empty the result is an error that tells the
// user how to pick a cluster.
std::expected<std::string, CliError> resolve_cluster(Text flag, Text environment, Text sticky) {
  if (flag) return std::move(*flag);
  if (environment) return std::move(*environment);
  if (sticky) return std::move(*sticky);
  return std::unexpected(
      CliError::other("no Kubernetes cluster selected; pass --cluster or run `kestrelyn k8s cluster use`"));
}

// An unset variable, or one that is not valid UTF-8, counts as absent, so the sticky cluster is
// used instead.
Text environment_cluster() {
  const char* value = std::getenv("KESTRELYN_K8S_CLUSTER");
  if (value == nullptr || !base::text::is_valid_utf8(value)) return std::nullopt;
  return std::string(value);
}

// Loads the config on each call; a config load error is returned before any cluster is chosen.
std::expected<Target, CliError> resolve_target(Text cluster, Text namespace_name) {
  auto config = config::load_config();
  if (!config) return std::unexpected(config.error());
  auto cluster_id = resolve_cluster(std::move(cluster), environment_cluster(), config->sticky_k8s_cluster);
  if (!cluster_id) return std::unexpected(cluster_id.error());
  // Looks up the saved namespace under the resolved cluster, so `--cluster c2` uses c2's saved
  // namespace rather than the sticky cluster's.
  auto chosen_namespace = namespace_name ? std::move(*namespace_name) : namespace_for(*config, *cluster_id);
  return Target{std::move(*cluster_id), std::move(chosen_namespace)};
}

// Cluster-only resolution for commands that take no namespace; the config is loaded just to read
// the sticky cluster.
std::expected<std::string, CliError> resolve_target_cluster(Text cluster) {
  auto config = config::load_config();
  if (!config) return std::unexpected(config.error());
  return resolve_cluster(std::move(cluster), environment_cluster(), std::move(config->sticky_k8s_cluster));
}

// Reports the cluster in effect with no flag given, so an environment override is shown as well.
std::expected<nlohmann::json, CliError> current_cluster() {
  auto cluster_id = resolve_target_cluster(std::nullopt);
  if (!cluster_id) return std::unexpected(cluster_id.error());
  return nlohmann::json{{"clusterId", std::move(*cluster_id)}};
}

// Takes no namespace flag; reports the namespace saved for the resolved cluster, or "default".
std::expected<nlohmann::json, CliError> current_namespace(Text cluster) {
  auto config = config::load_config();
  if (!config) return std::unexpected(config.error());
  auto cluster_id = resolve_cluster(std::move(cluster), environment_cluster(), config->sticky_k8s_cluster);
  if (!cluster_id) return std::unexpected(cluster_id.error());
  auto chosen_namespace = namespace_for(*config, *cluster_id);
  return nlohmann::json{{"clusterId", std::move(*cluster_id)}, {"namespace", std::move(chosen_namespace)}};
}

// No daemon call is made, so the ID is saved exactly as given; a save failure is returned, and the
// ID is not reported.
std::expected<nlohmann::json, CliError> use_cluster(std::string cluster_id) {
  auto config = config::load_config();
  if (!config) return std::unexpected(config.error());
  config->sticky_k8s_cluster = cluster_id;
  auto saved = config::save_config(*config);
  if (!saved) return std::unexpected(saved.error());
  return nlohmann::json{{"clusterId", std::move(cluster_id)}};
}

// Overwrites any namespace saved earlier for the same cluster; other clusters' entries are left as
// they are.
std::expected<nlohmann::json, CliError> use_namespace(std::string namespace_name, Text cluster) {
  auto config = config::load_config();
  if (!config) return std::unexpected(config.error());
  auto cluster_id = resolve_cluster(std::move(cluster), environment_cluster(), config->sticky_k8s_cluster);
  if (!cluster_id) return std::unexpected(cluster_id.error());
  config->sticky_k8s_namespaces[*cluster_id] = namespace_name;
  auto saved = config::save_config(*config);
  if (!saved) return std::unexpected(saved.error());
  return nlohmann::json{{"clusterId", std::move(*cluster_id)}, {"namespace", std::move(namespace_name)}};
}

// Decides a generic resource's scope from the two tables: namespaced IDs resolve a cluster and
// namespace, cluster-scoped IDs resolve a cluster only, and any other ID is refused.
std::expected<GenericTarget, CliError> resolve_generic_resource_target(const std::string& api_resource,
                                                                       K8sTargetArgs target) {
  // The bare short name `pods` gets an error that names its canonical ID; other short names fall
  // through to the generic unsupported error below.
  if (api_resource == "pods") {
    return std::unexpected(
        CliError::other("unsupported Kubernetes resource `pods`; use canonical resource ID `pods.core/v1`"));
  }
  if (listed(kNamespacedResources, api_resource)) {
    auto resolved = resolve_target(std::move(target.cluster), std::move(target.namespace_));
    if (!resolved) return std::unexpected(resolved.error());
    return GenericTarget{std::move(resolved->cluster_id), std::move(resolved->namespace_name)};
  }
  if (listed(kClusterResources, api_resource)) {
    // Checked before the cluster is resolved, so a stray --namespace is reported even when no
    // cluster is selected.
    if (target.namespace_) {
      return std::unexpected(
          CliError::other(fmt::format("namespace is not allowed for cluster-scoped resource `{}`", api_resource)));
    }
    auto cluster = resolve_target_cluster(std::move(target.cluster));
    if (!cluster) return std::unexpected(cluster.error());
    return GenericTarget{std::move(*cluster), std::nullopt};
  }
  return std::unexpected(CliError::other(fmt::format("unsupported Kubernetes resource `{}`", api_resource)));
}

// Entry point for `k8s`: each alternative of the subcommand variant goes to its helper or is
// handled inline.
Result run(output::Output& out, K8sSubcommand command, Host host, bool pretty) {
  return std::visit(
      Overloaded{
          [&](K8sClusterCommands& c) { return run_cluster(out, std::move(c), host, pretty); },
          [&](K8sNamespaceCommands& c) { return run_namespace(out, std::move(c), host, pretty); },
          [&](K8sOverviewCommand& overview) -> Result {
            auto resolved = resolve_target(std::move(overview.cluster), std::move(overview.namespace_));
            if (!resolved) return std::unexpected(resolved.error());
            return print_rpc(out, "k8s_get_overview",
                             ipc::K8sOverviewParams{std::move(resolved->cluster_id), std::move(resolved->namespace_name)},
                             host, pretty);
          },
          [&](K8sPodCommands& c) { return run_pod(out, std::move(c), host, pretty); },
          [&](K8sNamedResourceCommands& c) { return run_namespaced_resource(out, std::move(c), host, pretty); },
          [&](K8sEventCommands& c) -> Result {
            // Event commands are handled as the list alternative; std::get throws
            // std::bad_variant_access if the variant holds another one.
            auto& list = std::get<K8sEventListArgs>(c.command);
            auto resolved = resolve_target(std::move(list.target.cluster), std::move(list.target.namespace_));
            if (!resolved) return std::unexpected(resolved.error());
            // Designated initializers; request fields not named here keep their default values.
            ipc::K8sEventsParams params{.cluster_id = std::move(resolved->cluster_id),
                                        .namespace_name = std::move(resolved->namespace_name),
                                        .event_type = std::move(list.event_type),
                                        .involved_kind = std::move(list.involved_kind)};
            return print_rpc(out, "k8s_list_events", params, host, pretty);
          },
          [&](K8sClusterScopedResourceCommands& c) { return run_cluster_resource(out, std::move(c), host, pretty); },
          [&](K8sApiResourceCommands& c) -> Result {
            // API resource listing needs only a cluster, so only the cluster is resolved and sent.
            auto& list = std::get<K8sApiResourceListCommand>(c.command);
            auto cluster = resolve_target_cluster(std::move(list.cluster));
            if (!cluster) return std::unexpected(cluster.error());
            return print_rpc(out, "k8s_list_api_resources", ipc::K8sApiResourceListParams{std::move(*cluster)}, host,
                             pretty);
          },
          [&](K8sGenericResourceCommands& c) { return run_generic(out, std::move(c), host, pretty); },
      },
      command);
}

}  // namespace kestrelyn::cli::commands::k8s
