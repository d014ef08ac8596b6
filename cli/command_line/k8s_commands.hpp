/*
 * Records for the k8s command tree, held in K8sSubcommand inside K8sCommands. Most branches nest a
 * further variant that picks list, get or another action. Namespaced targets carry an optional
 * cluster and namespace, and cluster-scoped ones carry only a cluster. Resource kinds travel as
 * enum values beside a list-or-get variant, while the generic records name their API resource as
 * free text.
 */
#pragma once
// What `kestrelyn k8s ...` parses into. One record serves all seventeen namespaced kinds and one
// all six cluster-scoped kinds; the kind that was typed travels beside it.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

namespace kestrelyn::cli {

struct K8sTargetArgs {
  std::optional<std::string> cluster;
  // Trailing underscore because namespace is a C++ keyword.
  std::optional<std::string> namespace_;  // --namespace
};

struct K8sClusterTargetArgs {
  std::optional<std::string> cluster;
};

struct K8sNamedTargetArgs {
  // Required, unlike the optional cluster and namespace in target.
  std::string name;
  K8sTargetArgs target;
};

struct K8sClusterNamedTargetArgs {
  std::string name;
  std::optional<std::string> cluster;
};

struct K8sNamespaceUseArgs {
  // Required here, since use needs a namespace to switch to.
  std::string namespace_;
  K8sClusterTargetArgs target;
};

struct K8sClusterListCommand {};
struct K8sClusterCurrentCommand {};
struct K8sClusterUseCommand {
  std::string cluster_id;
};
using K8sClusterSubcommand =
    std::variant<K8sClusterListCommand, K8sClusterCurrentCommand, K8sClusterUseCommand>;
struct K8sClusterCommands {
  K8sClusterSubcommand command;
};

// Inherits the cluster field directly, whereas the named and log records hold their target as a
// member.
struct K8sNamespaceListCommand : K8sClusterTargetArgs {};
struct K8sNamespaceCurrentCommand : K8sClusterTargetArgs {};
using K8sNamespaceSubcommand =
    std::variant<K8sNamespaceListCommand, K8sNamespaceCurrentCommand, K8sNamespaceUseArgs>;
struct K8sNamespaceCommands {
  K8sNamespaceSubcommand command;
};

struct K8sOverviewCommand : K8sTargetArgs {};

struct K8sPodLogsArgs {
  std::string name;
  K8sTargetArgs target;
  std::optional<std::string> container;
  bool previous = false;
  // Unsigned, so a negative line count cannot be stored.
  std::optional<std::uint32_t> tail_lines;
  std::optional<std::string> since_time;
  bool timestamps = false;
};

struct K8sPodListCommand : K8sTargetArgs {};
struct K8sPodGetCommand : K8sNamedTargetArgs {};
using K8sPodSubcommand = std::variant<K8sPodListCommand, K8sPodGetCommand, K8sPodLogsArgs>;
struct K8sPodCommands {
  K8sPodSubcommand command;
};

struct K8sEventListArgs {
  K8sTargetArgs target;
  std::optional<std::string> event_type;
  std::optional<std::string> involved_kind;
};
using K8sEventSubcommand = std::variant<K8sEventListArgs>;
struct K8sEventCommands {
  K8sEventSubcommand command;
};

// The seventeen namespaced kinds, in the order of the command tree.
enum class K8sNamespacedKind {
  Deployment,
  Service,
  StatefulSet,
  DaemonSet,
  Job,
  CronJob,
  ReplicaSet,
  Ingress,
  Endpoint,
  EndpointSlice,
  NetworkPolicy,
  ConfigMap,
  Secret,
  Pvc,
  ServiceAccount,
  Role,
  RoleBinding,
};

// The six cluster-scoped kinds, in the order of the command tree.
enum class K8sClusterScopedKind { Node, Pv, StorageClass, ClusterRole, ClusterRoleBinding, Crd };

struct K8sResourceListCommand : K8sTargetArgs {};
struct K8sResourceGetCommand : K8sNamedTargetArgs {};
using K8sNamedResourceSubcommand = std::variant<K8sResourceListCommand, K8sResourceGetCommand>;
struct K8sNamedResourceCommands {
  // Says which of the namespaced kinds was typed; command only says list or get.
  K8sNamespacedKind kind;
  K8sNamedResourceSubcommand command;
};

struct K8sClusterScopedListCommand : K8sClusterTargetArgs {};
struct K8sClusterScopedGetCommand : K8sClusterNamedTargetArgs {};
using K8sClusterScopedResourceSubcommand =
    std::variant<K8sClusterScopedListCommand, K8sClusterScopedGetCommand>;
struct K8sClusterScopedResourceCommands {
  // Kind and command play the same roles as in the namespaced pair, over the six cluster-scoped
  // kinds.
  K8sClusterScopedKind kind;
  K8sClusterScopedResourceSubcommand command;
};

struct K8sApiResourceListCommand : K8sClusterTargetArgs {};
using K8sApiResourceSubcommand = std::variant<K8sApiResourceListCommand>;
struct K8sApiResourceCommands {
  K8sApiResourceSubcommand command;
};

struct K8sGenericResourceListArgs {
  // Free text rather than an enum, so any resource name reaches the handler unchecked by type.
  std::string api_resource;
  K8sTargetArgs target;
};

struct K8sGenericResourceYamlArgs {
  std::string api_resource;
  std::string name;
  K8sTargetArgs target;
  // The json flag exists only on the yaml record, not on the generic list.
  bool json = false;
};

using K8sGenericResourceSubcommand =
    std::variant<K8sGenericResourceListArgs, K8sGenericResourceYamlArgs>;
struct K8sGenericResourceCommands {
  K8sGenericResourceSubcommand command;
};

using K8sSubcommand =
    std::variant<K8sClusterCommands, K8sNamespaceCommands, K8sOverviewCommand, K8sPodCommands,
                 K8sNamedResourceCommands, K8sEventCommands, K8sClusterScopedResourceCommands,
                 K8sApiResourceCommands, K8sGenericResourceCommands>;

struct K8sCommands {
  K8sSubcommand command;
};

}  // namespace kestrelyn::cli
