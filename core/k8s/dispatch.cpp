/*
 * Routes one Kubernetes request to its view. dispatch_k8s visits the request variant with one
 * lambda per alternative, and each lambda only builds an awaitable, which is awaited afterwards.
 * Almost every lambda goes through with_client. It awaits a client for the cluster id, calls the
 * view with that client and the request's remaining fields, and wraps the view's result with
 * backend_host::answer. The cluster list runs without a client, and log fetches are checked before
 * with_client is reached. namespaced_list and namespaced_get are shorthands for the two common
 * parameter shapes and pass namespace and name through unchanged.
 */
#include "core/k8s/dispatch.hpp"

#include <optional>
#include <string>
#include <utility>

#include "core/backend_host/answer.hpp"
#include "core/backend_host/dispatch_error.hpp"
#include "core/k8s/cluster.hpp"
#include "core/k8s/config.hpp"
#include "core/k8s/deployment.hpp"
#include "core/k8s/event.hpp"
#include "core/k8s/node.hpp"
#include "core/k8s/overview.hpp"
#include "core/k8s/pod.hpp"
#include "core/k8s/network.hpp"
#include "core/k8s/rbac.hpp"
#include "core/k8s/resource.hpp"
#include "core/k8s/service.hpp"
#include "core/k8s/storage.hpp"
#include "core/k8s/workload.hpp"
#include "ipc-types/codec/codec.hpp"

namespace kestrelyn::k8s {

namespace asio = boost::asio;
using backend_host::DispatchResult;
using backend_host::K8sDispatch;
using error::CoreError;

namespace {

// Joins the lambdas into one callable, so std::visit can pick the lambda whose parameter matches
// the active alternative; an alternative with no matching lambda fails to compile.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
// Deduction guide so that Overloaded{...} takes its base types from the lambdas given.
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

// Builds the client from the id exactly as it came, then runs the view with it.
template <class View, class... Args>
asio::awaitable<DispatchResult> with_client(std::string cluster_id, async::CancellationToken token, View view,
                                            Args... args) {
  auto client_op = build_client(std::move(cluster_id), std::move(token));
  auto client = co_await std::move(client_op);
  // A client failure ends the request here, its CoreError converted with from_core_error, and the
  // view never runs.
  if (!client) co_return std::unexpected(backend_host::from_core_error(client.error()));
  // The view receives the client and then the extra arguments in the order given, so its
  // parameters must follow that order. Because with_client takes them by value, they live in this
  // coroutine's frame, and nothing refers back into the request after the visiting lambda returns.
  auto viewed_op = view(std::move(*client), std::move(args)...);
  auto viewed = co_await std::move(viewed_op);
  // The view's result is passed to backend_host::answer as it came back, success or failure,
  // without being inspected here.
  co_return backend_host::answer(std::move(viewed));
}

// The one request that needs no client: list_clusters takes neither a cluster id nor the
// cancellation token.
asio::awaitable<DispatchResult> clusters() {
  auto listed_op = list_clusters();
  auto listed = co_await std::move(listed_op);
  co_return backend_host::answer(std::move(listed));
}

// The log request is checked before any cluster is contacted.
asio::awaitable<DispatchResult> pod_logs(ipc::K8sFetchPodLogsParams params, async::CancellationToken token) {
  // apply_log_defaults returns the completed spec or a CoreError; an error is converted with
  // from_core_error, just as a client failure is in with_client.
  auto spec = pod::apply_log_defaults(std::move(params));
  if (!spec) co_return std::unexpected(backend_host::from_core_error(spec.error()));
  // The id is copied out first because the next call also moves *spec. The order in which a call's
  // arguments are evaluated is unspecified, so reading spec->cluster_id inside that call could see
  // a moved-from value.
  auto cluster_id = spec->cluster_id;
  auto fetched_op = with_client(std::move(cluster_id), std::move(token), &pod::fetch_pod_logs, std::move(*spec));
  auto fetched = co_await std::move(fetched_op);
  co_return fetched;
}

using Namespace = std::optional<std::string>;

// A list of a namespaced kind: the namespace travels as given; the view applies its rule.
template <class View>
asio::awaitable<DispatchResult> namespaced_list(ipc::K8sNamespaceOnlyParams& params, async::CancellationToken token,
                                                View view) {
  // Moves the fields out of params, which the caller leaves moved-from; the namespace is converted
  // to Namespace, so the view always receives std::optional<std::string>.
  return with_client(std::move(params.cluster_id), std::move(token), view, Namespace(std::move(params.namespace_name)));
}

template <class View>
asio::awaitable<DispatchResult> namespaced_get(ipc::K8sNameParams& params, async::CancellationToken token, View view) {
  // Namespace and name pass unchanged, namespace first, so the view's parameters after the client
  // must come in that order.
  return with_client(std::move(params.cluster_id), std::move(token), view, std::move(params.namespace_name),
                     std::move(params.name));
}

}  // namespace

// Only the visitor runs here: it picks the lambda for the active alternative and returns an
// awaitable, and the work happens when that awaitable is awaited at the end.
asio::awaitable<DispatchResult> dispatch_k8s(K8sDispatch request, async::CancellationToken token) {
  using D = K8sDispatch;
  // std::visit needs one return type from every lambda; each returns
  // asio::awaitable<DispatchResult>, so task is that awaitable whichever alternative was active.
  // The lambdas capture token by reference and copy it into each call.
  auto task = std::visit(
      Overloaded{
          [](D::ListClusters&) { return clusters(); },
          [&](D::ListNamespaces& r) {
            // Namespaces are cluster-wide, so the view takes only the client.
            return with_client(std::move(r.params.cluster_id), token, &namespace_view::list_namespaces);
          },
          [&](D::GetOverview& r) {
            // Only a missing namespace becomes "default"; a given value, even an empty string, is
            // passed on. For example, no namespace yields "default", while "kube-system" stays
            // "kube-system".
            Namespace ns = r.params.namespace_name ? std::move(r.params.namespace_name) : Namespace("default");
            return with_client(std::move(r.params.cluster_id), token, &overview::get_overview, std::move(ns));
          },
          [&](D::ListPods& r) {
            // List views take an optional namespace and apply their own rule for an absent one.
            return with_client(std::move(r.params.cluster_id), token, &pod::list_pods,
                               Namespace(std::move(r.params.namespace_name)));
          },
          [&](D::DescribePod& r) {
            // Detail views take namespace and name in that order, as the params hold them.
            return with_client(std::move(r.params.cluster_id), token, &pod::describe_pod,
                               std::move(r.params.namespace_name), std::move(r.params.name));
          },
          [&](D::FetchPodLogs& r) { return pod_logs(std::move(r.params), token); },
          [&](D::ListDeployments& r) {
            return with_client(std::move(r.params.cluster_id), token, &deployment::list_deployments,
                               Namespace(std::move(r.params.namespace_name)));
          },
          [&](D::GetDeployment& r) {
            return with_client(std::move(r.params.cluster_id), token, &deployment::get_deployment,
                               std::move(r.params.namespace_name), std::move(r.params.name));
          },
          [&](D::ListEvents& r) {
            // The event type and involved kind are only filters; event::list_events drops empty
            // ones when it builds its field selector.
            return with_client(std::move(r.params.cluster_id), token, &event::list_events,
                               std::move(r.params.namespace_name), std::move(r.params.event_type),
                               std::move(r.params.involved_kind));
          },
          [&](D::ListStatefulSets& r) {
            return with_client(std::move(r.params.cluster_id), token, &workload::list_stateful_sets,
                               Namespace(std::move(r.params.namespace_name)));
          },
          [&](D::GetStatefulSet& r) {
            return with_client(std::move(r.params.cluster_id), token, &workload::get_stateful_set,
                               std::move(r.params.namespace_name), std::move(r.params.name));
          },
          [&](D::ListDaemonSets& r) {
            return with_client(std::move(r.params.cluster_id), token, &workload::list_daemon_sets,
                               Namespace(std::move(r.params.namespace_name)));
          },
          [&](D::GetDaemonSet& r) {
            return with_client(std::move(r.params.cluster_id), token, &workload::get_daemon_set,
                               std::move(r.params.namespace_name), std::move(r.params.name));
          },
          [&](D::ListJobs& r) {
            return with_client(std::move(r.params.cluster_id), token, &workload::list_jobs,
                               Namespace(std::move(r.params.namespace_name)));
          },
          [&](D::GetJob& r) {
            return with_client(std::move(r.params.cluster_id), token, &workload::get_job,
                               std::move(r.params.namespace_name), std::move(r.params.name));
          },
          [&](D::ListCronJobs& r) {
            return with_client(std::move(r.params.cluster_id), token, &workload::list_cron_jobs,
                               Namespace(std::move(r.params.namespace_name)));
          },
          [&](D::GetCronJob& r) {
            return with_client(std::move(r.params.cluster_id), token, &workload::get_cron_job,
                               std::move(r.params.namespace_name), std::move(r.params.name));
          },
          [&](D::ListReplicaSets& r) {
            return with_client(std::move(r.params.cluster_id), token, &workload::list_replica_sets,
                               Namespace(std::move(r.params.namespace_name)));
          },
          [&](D::GetReplicaSet& r) {
            return with_client(std::move(r.params.cluster_id), token, &workload::get_replica_set,
                               std::move(r.params.namespace_name), std::move(r.params.name));
          },
          [&](D::ListNodes& r) { return with_client(std::move(r.params.cluster_id), token, &node::list_nodes); },
          [&](D::GetNode& r) {
            // Nodes are cluster-scoped, so only the name follows the client.
            return with_client(std::move(r.params.cluster_id), token, &node::get_node, std::move(r.params.name));
          },
          [&](D::ListCrds& r) { return with_client(std::move(r.params.cluster_id), token, &resource::list_crds); },
          [&](D::GetCrd& r) {
            // CRDs are looked up by name alone, without a namespace.
            return with_client(std::move(r.params.cluster_id), token, &resource::get_crd, std::move(r.params.name));
          },
          [&](D::ListApiResources& r) {
            return with_client(std::move(r.params.cluster_id), token, &resource::list_api_resources);
          },
          [&](D::ListResource& r) {
            // The generic list carries the API resource the caller chose along with the namespace,
            // both passed as they came.
            return with_client(std::move(r.params.cluster_id), token, &resource::list_resource,
                               std::move(r.params.api_resource), std::move(r.params.namespace_name));
          },
          [&](D::GetResourceYaml& r) {
            // Same resource and namespace as the generic list, plus the object's name, in the
            // order resource::resource_yaml expects.
            return with_client(std::move(r.params.cluster_id), token, &resource::resource_yaml,
                               std::move(r.params.api_resource), std::move(r.params.namespace_name),
                               std::move(r.params.name));
          },
          [&](D::ListSecrets& r) {
            // Secrets are wired like the other namespaced lists: through with_client, with the
            // namespace wrapped in Namespace.
            return with_client(std::move(r.params.cluster_id), token, &config::list_secrets,
                               Namespace(std::move(r.params.namespace_name)));
          },
          [&](D::GetSecret& r) {
            return with_client(std::move(r.params.cluster_id), token, &config::get_secret,
                               std::move(r.params.namespace_name), std::move(r.params.name));
          },
          [&](D::ListServices& r) { return namespaced_list(r.params, token, &service::list_services); },
          [&](D::GetService& r) { return namespaced_get(r.params, token, &service::get_service); },
          [&](D::ListIngresses& r) { return namespaced_list(r.params, token, &network::list_ingresses); },
          [&](D::GetIngress& r) { return namespaced_get(r.params, token, &network::get_ingress); },
          [&](D::ListEndpoints& r) { return namespaced_list(r.params, token, &network::list_endpoints); },
          [&](D::GetEndpoint& r) { return namespaced_get(r.params, token, &network::get_endpoint); },
          [&](D::ListEndpointSlices& r) { return namespaced_list(r.params, token, &network::list_endpoint_slices); },
          [&](D::GetEndpointSlice& r) { return namespaced_get(r.params, token, &network::get_endpoint_slice); },
          [&](D::ListNetworkPolicies& r) {
            return namespaced_list(r.params, token, &network::list_network_policies);
          },
          [&](D::GetNetworkPolicy& r) { return namespaced_get(r.params, token, &network::get_network_policy); },
          [&](D::ListConfigMaps& r) { return namespaced_list(r.params, token, &config::list_config_maps); },
          [&](D::GetConfigMap& r) { return namespaced_get(r.params, token, &config::get_config_map); },
          [&](D::ListServiceAccounts& r) {
            return namespaced_list(r.params, token, &config::list_service_accounts);
          },
          [&](D::GetServiceAccount& r) { return namespaced_get(r.params, token, &config::get_service_account); },
          [&](D::ListPvcs& r) { return namespaced_list(r.params, token, &config::list_pvcs); },
          [&](D::GetPvc& r) { return namespaced_get(r.params, token, &config::get_pvc); },
          [&](D::ListRoles& r) { return namespaced_list(r.params, token, &rbac::list_roles); },
          [&](D::GetRole& r) { return namespaced_get(r.params, token, &rbac::get_role); },
          [&](D::ListRoleBindings& r) { return namespaced_list(r.params, token, &rbac::list_role_bindings); },
          [&](D::GetRoleBinding& r) { return namespaced_get(r.params, token, &rbac::get_role_binding); },
          [&](D::ListPvs& r) { return with_client(std::move(r.params.cluster_id), token, &storage::list_pvs); },
          [&](D::GetPv& r) {
            // Persistent volumes and storage classes are cluster-scoped, so these take no
            // namespace.
            return with_client(std::move(r.params.cluster_id), token, &storage::get_pv, std::move(r.params.name));
          },
          [&](D::ListStorageClasses& r) {
            return with_client(std::move(r.params.cluster_id), token, &storage::list_storage_classes);
          },
          [&](D::GetStorageClass& r) {
            return with_client(std::move(r.params.cluster_id), token, &storage::get_storage_class,
                               std::move(r.params.name));
          },
          [&](D::ListClusterRoles& r) {
            // Cluster roles and their bindings are cluster-scoped as well.
            return with_client(std::move(r.params.cluster_id), token, &rbac::list_cluster_roles);
          },
          [&](D::GetClusterRole& r) {
            return with_client(std::move(r.params.cluster_id), token, &rbac::get_cluster_role,
                               std::move(r.params.name));
          },
          [&](D::ListClusterRoleBindings& r) {
            return with_client(std::move(r.params.cluster_id), token, &rbac::list_cluster_role_bindings);
          },
          [&](D::GetClusterRoleBinding& r) {
            return with_client(std::move(r.params.cluster_id), token, &rbac::get_cluster_role_binding,
                               std::move(r.params.name));
          },
      },
      request.value);
  // Runs the selected view; its DispatchResult, success or error, is returned unchanged.
  auto answered = co_await std::move(task);
  co_return answered;
}

}  // namespace kestrelyn::k8s
