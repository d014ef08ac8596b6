#pragma once
// The API resources the typed views read.

#include "core/k8s/client.hpp"

namespace kestrelyn::k8s::resources {

inline const ResourceRef kPods{"", "v1", "pods"};
inline const ResourceRef kEvents{"", "v1", "events"};
inline const ResourceRef kNamespaces{"", "v1", "namespaces"};
inline const ResourceRef kNodes{"", "v1", "nodes"};
inline const ResourceRef kServices{"", "v1", "services"};
inline const ResourceRef kSecrets{"", "v1", "secrets"};
inline const ResourceRef kDeployments{"apps", "v1", "deployments"};
inline const ResourceRef kDaemonSets{"apps", "v1", "daemonsets"};
inline const ResourceRef kStatefulSets{"apps", "v1", "statefulsets"};
inline const ResourceRef kReplicaSets{"apps", "v1", "replicasets"};
inline const ResourceRef kJobs{"batch", "v1", "jobs"};
inline const ResourceRef kCronJobs{"batch", "v1", "cronjobs"};
inline const ResourceRef kCustomResourceDefinitions{"apiextensions.k8s.io", "v1", "customresourcedefinitions"};
inline const ResourceRef kNodeMetrics{"metrics.k8s.io", "v1beta1", "nodes"};

}  // namespace kestrelyn::k8s::resources
