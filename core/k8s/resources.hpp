/*
 * Fixed references to each API resource that the typed views pass to KubeClient for their list and
 * get calls; each gives a group, a version and a plural name, and an empty first string marks the
 * core group.
 */
#pragma once
// The API resources the typed views read.

#include "core/k8s/client.hpp"

namespace kestrelyn::k8s::resources {

// The core resources use an empty group here, while AllowedResource rows write "core" for the same
// group, so the two forms must not be mixed.
inline const ResourceRef kPods{"", "v1", "pods"};
inline const ResourceRef kEvents{"", "v1", "events"};
inline const ResourceRef kNamespaces{"", "v1", "namespaces"};
inline const ResourceRef kNodes{"", "v1", "nodes"};
inline const ResourceRef kServices{"", "v1", "services"};
inline const ResourceRef kSecrets{"", "v1", "secrets"};
inline const ResourceRef kEndpoints{"", "v1", "endpoints"};
inline const ResourceRef kConfigMaps{"", "v1", "configmaps"};
inline const ResourceRef kServiceAccounts{"", "v1", "serviceaccounts"};
inline const ResourceRef kPersistentVolumeClaims{"", "v1", "persistentvolumeclaims"};
inline const ResourceRef kPersistentVolumes{"", "v1", "persistentvolumes"};
inline const ResourceRef kEndpointSlices{"discovery.k8s.io", "v1", "endpointslices"};
inline const ResourceRef kIngresses{"networking.k8s.io", "v1", "ingresses"};
inline const ResourceRef kNetworkPolicies{"networking.k8s.io", "v1", "networkpolicies"};
inline const ResourceRef kRoles{"rbac.authorization.k8s.io", "v1", "roles"};
inline const ResourceRef kRoleBindings{"rbac.authorization.k8s.io", "v1", "rolebindings"};
inline const ResourceRef kClusterRoles{"rbac.authorization.k8s.io", "v1", "clusterroles"};
inline const ResourceRef kClusterRoleBindings{"rbac.authorization.k8s.io", "v1", "clusterrolebindings"};
inline const ResourceRef kStorageClasses{"storage.k8s.io", "v1", "storageclasses"};
inline const ResourceRef kDeployments{"apps", "v1", "deployments"};
inline const ResourceRef kDaemonSets{"apps", "v1", "daemonsets"};
inline const ResourceRef kStatefulSets{"apps", "v1", "statefulsets"};
inline const ResourceRef kReplicaSets{"apps", "v1", "replicasets"};
inline const ResourceRef kJobs{"batch", "v1", "jobs"};
inline const ResourceRef kCronJobs{"batch", "v1", "cronjobs"};
// The custom resource definitions themselves, read from the apiextensions group.
inline const ResourceRef kCustomResourceDefinitions{"apiextensions.k8s.io", "v1", "customresourcedefinitions"};
// This has the same plural as kNodes and differs only in group and version, so swapping the two
// reads a different API: node metrics instead of node objects.
inline const ResourceRef kNodeMetrics{"metrics.k8s.io", "v1beta1", "nodes"};

}  // namespace kestrelyn::k8s::resources
