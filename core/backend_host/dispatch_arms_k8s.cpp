// The arms of the Kubernetes views; none is destructive and none takes a host.

#include "core/backend_host/dispatch_arm.hpp"
#include "core/backend_host/requests/k8s.hpp"
#include "ipc-types/k8s/api_resources.hpp"
#include "ipc-types/k8s/k8s_params.hpp"
#include "ipc-types/k8s/pod_logs.hpp"

namespace kestrelyn::backend_host::detail {

// Fills keys 66 through 121 with Kubernetes arms, each made by arm<Params, K8sDispatch, Variant>()
// so it parses its own parameters record and wraps it in K8sDispatch. Many records are shared. The
// namespaced list views use K8sNamespaceOnlyParams and their get views use K8sNameParams. The
// cluster-wide kinds (nodes, PVs, storage classes, cluster roles and bindings, CRDs) use
// K8sClusterOnlyParams and K8sClusterNameParams. Because one record serves many variants, only the
// key picks the view: swapping two keys of the same shape still parses and runs the wrong view. No
// arm sets direct.
void add_k8s_arms(ArmTable& arms) {
  // k8s_list_clusters
  arms[66] = arm<ipc::ListK8sClustersParams, K8sDispatch, K8sDispatch::ListClusters>();
  // k8s_list_namespaces
  arms[67] = arm<ipc::ListK8sNamespacesParams, K8sDispatch, K8sDispatch::ListNamespaces>();
  // k8s_get_overview
  arms[68] = arm<ipc::K8sOverviewParams, K8sDispatch, K8sDispatch::GetOverview>();
  // k8s_list_pods
  arms[69] = arm<ipc::K8sNamespaceOnlyParams, K8sDispatch, K8sDispatch::ListPods>();
  // k8s_describe_pod
  arms[70] = arm<ipc::K8sNameParams, K8sDispatch, K8sDispatch::DescribePod>();
  // k8s_fetch_pod_logs
  arms[71] = arm<ipc::K8sFetchPodLogsParams, K8sDispatch, K8sDispatch::FetchPodLogs>();
  // k8s_list_deployments
  arms[72] = arm<ipc::K8sNamespaceOnlyParams, K8sDispatch, K8sDispatch::ListDeployments>();
  // k8s_get_deployment
  arms[73] = arm<ipc::K8sNameParams, K8sDispatch, K8sDispatch::GetDeployment>();
  // k8s_list_services
  arms[74] = arm<ipc::K8sNamespaceOnlyParams, K8sDispatch, K8sDispatch::ListServices>();
  // k8s_get_service
  arms[75] = arm<ipc::K8sNameParams, K8sDispatch, K8sDispatch::GetService>();
  // k8s_list_events
  arms[76] = arm<ipc::K8sEventsParams, K8sDispatch, K8sDispatch::ListEvents>();
  // k8s_list_stateful_sets
  arms[77] = arm<ipc::K8sNamespaceOnlyParams, K8sDispatch, K8sDispatch::ListStatefulSets>();
  // k8s_get_stateful_set
  arms[78] = arm<ipc::K8sNameParams, K8sDispatch, K8sDispatch::GetStatefulSet>();
  // k8s_list_daemon_sets
  arms[79] = arm<ipc::K8sNamespaceOnlyParams, K8sDispatch, K8sDispatch::ListDaemonSets>();
  // k8s_get_daemon_set
  arms[80] = arm<ipc::K8sNameParams, K8sDispatch, K8sDispatch::GetDaemonSet>();
  // k8s_list_jobs
  arms[81] = arm<ipc::K8sNamespaceOnlyParams, K8sDispatch, K8sDispatch::ListJobs>();
  // k8s_get_job
  arms[82] = arm<ipc::K8sNameParams, K8sDispatch, K8sDispatch::GetJob>();
  // k8s_list_cron_jobs
  arms[83] = arm<ipc::K8sNamespaceOnlyParams, K8sDispatch, K8sDispatch::ListCronJobs>();
  // k8s_get_cron_job
  arms[84] = arm<ipc::K8sNameParams, K8sDispatch, K8sDispatch::GetCronJob>();
  // k8s_list_replica_sets
  arms[85] = arm<ipc::K8sNamespaceOnlyParams, K8sDispatch, K8sDispatch::ListReplicaSets>();
  // k8s_get_replica_set
  arms[86] = arm<ipc::K8sNameParams, K8sDispatch, K8sDispatch::GetReplicaSet>();
  // k8s_list_ingresses
  arms[87] = arm<ipc::K8sNamespaceOnlyParams, K8sDispatch, K8sDispatch::ListIngresses>();
  // k8s_get_ingress
  arms[88] = arm<ipc::K8sNameParams, K8sDispatch, K8sDispatch::GetIngress>();
  // k8s_list_endpoints
  arms[89] = arm<ipc::K8sNamespaceOnlyParams, K8sDispatch, K8sDispatch::ListEndpoints>();
  // k8s_get_endpoint
  arms[90] = arm<ipc::K8sNameParams, K8sDispatch, K8sDispatch::GetEndpoint>();
  // k8s_list_endpoint_slices
  arms[91] = arm<ipc::K8sNamespaceOnlyParams, K8sDispatch, K8sDispatch::ListEndpointSlices>();
  // k8s_get_endpoint_slice
  arms[92] = arm<ipc::K8sNameParams, K8sDispatch, K8sDispatch::GetEndpointSlice>();
  // k8s_list_network_policies
  arms[93] = arm<ipc::K8sNamespaceOnlyParams, K8sDispatch, K8sDispatch::ListNetworkPolicies>();
  // k8s_get_network_policy
  arms[94] = arm<ipc::K8sNameParams, K8sDispatch, K8sDispatch::GetNetworkPolicy>();
  // k8s_list_config_maps
  arms[95] = arm<ipc::K8sNamespaceOnlyParams, K8sDispatch, K8sDispatch::ListConfigMaps>();
  // k8s_get_config_map
  arms[96] = arm<ipc::K8sNameParams, K8sDispatch, K8sDispatch::GetConfigMap>();
  // k8s_list_secrets
  arms[97] = arm<ipc::K8sNamespaceOnlyParams, K8sDispatch, K8sDispatch::ListSecrets>();
  // k8s_get_secret
  arms[98] = arm<ipc::K8sNameParams, K8sDispatch, K8sDispatch::GetSecret>();
  // k8s_list_pvcs
  arms[99] = arm<ipc::K8sNamespaceOnlyParams, K8sDispatch, K8sDispatch::ListPvcs>();
  // k8s_get_pvc
  arms[100] = arm<ipc::K8sNameParams, K8sDispatch, K8sDispatch::GetPvc>();
  // k8s_list_service_accounts
  arms[101] = arm<ipc::K8sNamespaceOnlyParams, K8sDispatch, K8sDispatch::ListServiceAccounts>();
  // k8s_get_service_account
  arms[102] = arm<ipc::K8sNameParams, K8sDispatch, K8sDispatch::GetServiceAccount>();
  // k8s_list_roles
  arms[103] = arm<ipc::K8sNamespaceOnlyParams, K8sDispatch, K8sDispatch::ListRoles>();
  // k8s_get_role
  arms[104] = arm<ipc::K8sNameParams, K8sDispatch, K8sDispatch::GetRole>();
  // k8s_list_role_bindings
  arms[105] = arm<ipc::K8sNamespaceOnlyParams, K8sDispatch, K8sDispatch::ListRoleBindings>();
  // k8s_get_role_binding
  arms[106] = arm<ipc::K8sNameParams, K8sDispatch, K8sDispatch::GetRoleBinding>();
  // k8s_list_nodes
  arms[107] = arm<ipc::K8sClusterOnlyParams, K8sDispatch, K8sDispatch::ListNodes>();
  // k8s_get_node
  arms[108] = arm<ipc::K8sClusterNameParams, K8sDispatch, K8sDispatch::GetNode>();
  // k8s_list_pvs
  arms[109] = arm<ipc::K8sClusterOnlyParams, K8sDispatch, K8sDispatch::ListPvs>();
  // k8s_get_pv
  arms[110] = arm<ipc::K8sClusterNameParams, K8sDispatch, K8sDispatch::GetPv>();
  // k8s_list_storage_classes
  arms[111] = arm<ipc::K8sClusterOnlyParams, K8sDispatch, K8sDispatch::ListStorageClasses>();
  // k8s_get_storage_class
  arms[112] = arm<ipc::K8sClusterNameParams, K8sDispatch, K8sDispatch::GetStorageClass>();
  // k8s_list_cluster_roles
  arms[113] = arm<ipc::K8sClusterOnlyParams, K8sDispatch, K8sDispatch::ListClusterRoles>();
  // k8s_get_cluster_role
  arms[114] = arm<ipc::K8sClusterNameParams, K8sDispatch, K8sDispatch::GetClusterRole>();
  // k8s_list_cluster_role_bindings
  arms[115] = arm<ipc::K8sClusterOnlyParams, K8sDispatch, K8sDispatch::ListClusterRoleBindings>();
  // k8s_get_cluster_role_binding
  arms[116] = arm<ipc::K8sClusterNameParams, K8sDispatch, K8sDispatch::GetClusterRoleBinding>();
  // k8s_list_crds
  arms[117] = arm<ipc::K8sClusterOnlyParams, K8sDispatch, K8sDispatch::ListCrds>();
  // k8s_get_crd
  arms[118] = arm<ipc::K8sClusterNameParams, K8sDispatch, K8sDispatch::GetCrd>();
  // k8s_list_api_resources
  arms[119] = arm<ipc::K8sApiResourceListParams, K8sDispatch, K8sDispatch::ListApiResources>();
  // k8s_list_resource
  arms[120] = arm<ipc::K8sResourceListParams, K8sDispatch, K8sDispatch::ListResource>();
  // k8s_get_resource_yaml
  arms[121] = arm<ipc::K8sResourceYamlParams, K8sDispatch, K8sDispatch::GetResourceYaml>();
}

}  // namespace kestrelyn::backend_host::detail
