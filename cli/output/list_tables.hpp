#pragma once
// The lists the readable rendering recognises by shape, and the tables drawn for them. The
// recognition lives in pretty.cpp; the tables of each list live with their own renderer.

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace kestrelyn::cli::output {

// Arrays of records, in the order their key sets are tried.
enum class ArrayListKind {
  K8sClusters,
  K8sNamespaces,
  K8sEvents,
  K8sApiResources,
  Containers,
  Images,
  ComposeProjects,
  Volumes,
  Networks,
};

// Kubernetes list answers {"items", "forbidden"}, in the order their key sets are tried.
enum class K8sListKind {
  Pods,
  Deployments,
  Services,
  StatefulSets,
  ReplicaSets,
  DaemonSets,
  Jobs,
  CronJobs,
  Ingresses,
  Endpoints,
  EndpointSlices,
  NetworkPolicies,
  ConfigMaps,
  Secrets,
  PersistentVolumeClaims,
  ServiceAccounts,
  Roles,
  RoleBindings,
  Nodes,
  PersistentVolumes,
  StorageClasses,
  CustomResourceDefinitions,
};

// The table of a recognised array list, one row per element; nothing while that list has no
// table of its own, and the value then prints as indented JSON.
std::optional<std::string> render_array_list(ArrayListKind kind, const nlohmann::json& array);

// The table of a Kubernetes list answer with at least one item (pods, deployments, services,
// stateful sets, daemon sets), or the whole rendering of the other kinds, empty ones included.
std::optional<std::string> render_k8s_list(K8sListKind kind, const nlohmann::json& answer);

// The rendering of a backup-targets or backup-preview answer, or nothing for other objects.
std::optional<std::string> render_backup_report(const nlohmann::json& object);

}  // namespace kestrelyn::cli::output
