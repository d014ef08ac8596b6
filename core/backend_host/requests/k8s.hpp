/*
 * Each Kubernetes procedure is one K8sDispatch alternative, passed by value to dispatch_k8s, which
 * gets no HostContext. Many alternatives wrap the same record type, so a handler must tell them
 * apart by the alternative itself. It can do so through std::visit on the wrapper types or through
 * std::holds_alternative, but not by the record inside. Adding a procedure means a new wrapper
 * struct and a new entry in the variant.
 */
#pragma once
// The Kubernetes views; each names its cluster in its parameters.

#include <variant>

#include "ipc-types/k8s/api_resources.hpp"
#include "ipc-types/k8s/k8s_params.hpp"
#include "ipc-types/k8s/pod_logs.hpp"

namespace kestrelyn::backend_host {

struct K8sDispatch {
  // This is the only alternative with no record. Because it comes first, it is also what a
  // default-constructed K8sDispatch holds.
  struct ListClusters {};
  struct ListNamespaces {
    ipc::ListK8sNamespacesParams params;
  };
  struct GetOverview {
    ipc::K8sOverviewParams params;
  };
  // K8sNamespaceOnlyParams is shared by every List call from here to ListRoleBindings except
  // ListEvents, so ListPods and ListDeployments carry identical data.
  struct ListPods {
    ipc::K8sNamespaceOnlyParams params;
  };
  // Uses K8sNameParams, the same record as every Get call through GetRoleBinding.
  struct DescribePod {
    ipc::K8sNameParams params;
  };
  // Its own record type, unlike the shared ones; this is the unary fetch, not a stream.
  struct FetchPodLogs {
    ipc::K8sFetchPodLogsParams params;
  };
  struct ListDeployments {
    ipc::K8sNamespaceOnlyParams params;
  };
  struct GetDeployment {
    ipc::K8sNameParams params;
  };
  struct ListServices {
    ipc::K8sNamespaceOnlyParams params;
  };
  struct GetService {
    ipc::K8sNameParams params;
  };
  struct ListEvents {
    // ListEvents is the one List call in this range with a record of its own instead of
    // K8sNamespaceOnlyParams.
    ipc::K8sEventsParams params;
  };
  struct ListStatefulSets {
    ipc::K8sNamespaceOnlyParams params;
  };
  struct GetStatefulSet {
    ipc::K8sNameParams params;
  };
  struct ListDaemonSets {
    ipc::K8sNamespaceOnlyParams params;
  };
  struct GetDaemonSet {
    ipc::K8sNameParams params;
  };
  struct ListJobs {
    ipc::K8sNamespaceOnlyParams params;
  };
  struct GetJob {
    ipc::K8sNameParams params;
  };
  struct ListCronJobs {
    ipc::K8sNamespaceOnlyParams params;
  };
  struct GetCronJob {
    ipc::K8sNameParams params;
  };
  struct ListReplicaSets {
    ipc::K8sNamespaceOnlyParams params;
  };
  struct GetReplicaSet {
    ipc::K8sNameParams params;
  };
  struct ListIngresses {
    ipc::K8sNamespaceOnlyParams params;
  };
  struct GetIngress {
    ipc::K8sNameParams params;
  };
  struct ListEndpoints {
    ipc::K8sNamespaceOnlyParams params;
  };
  struct GetEndpoint {
    ipc::K8sNameParams params;
  };
  struct ListEndpointSlices {
    ipc::K8sNamespaceOnlyParams params;
  };
  struct GetEndpointSlice {
    ipc::K8sNameParams params;
  };
  struct ListNetworkPolicies {
    ipc::K8sNamespaceOnlyParams params;
  };
  struct GetNetworkPolicy {
    ipc::K8sNameParams params;
  };
  struct ListConfigMaps {
    ipc::K8sNamespaceOnlyParams params;
  };
  struct GetConfigMap {
    ipc::K8sNameParams params;
  };
  struct ListSecrets {
    ipc::K8sNamespaceOnlyParams params;
  };
  struct GetSecret {
    ipc::K8sNameParams params;
  };
  struct ListPvcs {
    ipc::K8sNamespaceOnlyParams params;
  };
  struct GetPvc {
    ipc::K8sNameParams params;
  };
  struct ListServiceAccounts {
    ipc::K8sNamespaceOnlyParams params;
  };
  struct GetServiceAccount {
    ipc::K8sNameParams params;
  };
  struct ListRoles {
    ipc::K8sNamespaceOnlyParams params;
  };
  struct GetRole {
    ipc::K8sNameParams params;
  };
  struct ListRoleBindings {
    ipc::K8sNamespaceOnlyParams params;
  };
  struct GetRoleBinding {
    ipc::K8sNameParams params;
  };
  // From here through GetCrd, List calls take K8sClusterOnlyParams and Get calls take
  // K8sClusterNameParams, instead of the namespace-only and name records used above.
  struct ListNodes {
    ipc::K8sClusterOnlyParams params;
  };
  struct GetNode {
    ipc::K8sClusterNameParams params;
  };
  struct ListPvs {
    ipc::K8sClusterOnlyParams params;
  };
  struct GetPv {
    ipc::K8sClusterNameParams params;
  };
  struct ListStorageClasses {
    ipc::K8sClusterOnlyParams params;
  };
  struct GetStorageClass {
    ipc::K8sClusterNameParams params;
  };
  struct ListClusterRoles {
    ipc::K8sClusterOnlyParams params;
  };
  struct GetClusterRole {
    ipc::K8sClusterNameParams params;
  };
  struct ListClusterRoleBindings {
    ipc::K8sClusterOnlyParams params;
  };
  struct GetClusterRoleBinding {
    ipc::K8sClusterNameParams params;
  };
  struct ListCrds {
    ipc::K8sClusterOnlyParams params;
  };
  struct GetCrd {
    ipc::K8sClusterNameParams params;
  };
  // Each of the last three alternatives has a record type of its own rather than one of the shared
  // records.
  struct ListApiResources {
    ipc::K8sApiResourceListParams params;
  };
  struct ListResource {
    ipc::K8sResourceListParams params;
  };
  struct GetResourceYaml {
    ipc::K8sResourceYamlParams params;
  };
  // Alternative order sets each index, so reordering changes which alternative a
  // default-constructed K8sDispatch holds, and it changes what any code relying on value.index()
  // sees.
  std::variant<ListClusters, ListNamespaces, GetOverview, ListPods, DescribePod, FetchPodLogs,
               ListDeployments, GetDeployment, ListServices, GetService, ListEvents,
               ListStatefulSets, GetStatefulSet, ListDaemonSets, GetDaemonSet, ListJobs, GetJob,
               ListCronJobs, GetCronJob, ListReplicaSets, GetReplicaSet, ListIngresses, GetIngress,
               ListEndpoints, GetEndpoint, ListEndpointSlices, GetEndpointSlice,
               ListNetworkPolicies, GetNetworkPolicy, ListConfigMaps, GetConfigMap, ListSecrets,
               GetSecret, ListPvcs, GetPvc, ListServiceAccounts, GetServiceAccount, ListRoles,
               GetRole, ListRoleBindings, GetRoleBinding, ListNodes, GetNode, ListPvs, GetPv,
               ListStorageClasses, GetStorageClass, ListClusterRoles, GetClusterRole,
               ListClusterRoleBindings, GetClusterRoleBinding, ListCrds, GetCrd, ListApiResources,
               ListResource, GetResourceYaml>
      value;
};

}  // namespace kestrelyn::backend_host
