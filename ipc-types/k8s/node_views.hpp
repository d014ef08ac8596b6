/*
 * Declares the response records for nodes, the cluster overview, custom resource definitions and
 * secrets, each with a RecordDecl that gives its wire name and ordered camelCase keys; optional
 * members are declared with optional_null. NodeDetail nests PodSummary rows from pod_views.hpp,
 * along with K8sEventSummary and K8sStringMap from cluster_views.hpp. ClusterOverview combines
 * NodeSummary rows with the ResourceCount and ResourceMetric aggregates. The two secret records
 * hold the same names and counts; the summary adds age, the detail adds an optional created_at,
 * and their keys come in different orders.
 */
#pragma once
// Nodes, the cluster overview, custom resource definitions and secrets shown without values.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "ipc-types/codec/declare.hpp"
#include "ipc-types/k8s/cluster_views.hpp"
#include "ipc-types/k8s/pod_views.hpp"

namespace kestrelyn::ipc {

// One list row per node. internal_ip is null when the node reports none, and unschedulable is
// always written as a bool.
struct NodeSummary {
  std::string name;
  std::string status;
  std::vector<std::string> roles;
  std::string version;
  std::string os;
  std::string architecture;
  std::string age;
  std::optional<std::string> internal_ip;
  bool unschedulable{};
  friend bool operator==(const NodeSummary&, const NodeSummary&) = default;
};

// reason, message and last_transition_time are each optional, and each is encoded as null when
// absent.
struct NodeCondition {
  std::string condition_type;
  std::string status;
  std::optional<std::string> reason;
  std::optional<std::string> message;
  std::optional<std::string> last_transition_time;
  friend bool operator==(const NodeCondition&, const NodeCondition&) = default;
};

struct NodeAddress {
  std::string address_type;
  std::string address;
  friend bool operator==(const NodeAddress&, const NodeAddress&) = default;
};

struct NodeSystemInfo {
  std::string os_image;
  std::string kernel_version;
  std::string container_runtime;
  std::string kubelet_version;
  friend bool operator==(const NodeSystemInfo&, const NodeSystemInfo&) = default;
};

// A taint with no value keeps value as null, while key and effect are always written.
struct NodeTaint {
  std::string key;
  std::optional<std::string> value;
  std::string effect;
  friend bool operator==(const NodeTaint&, const NodeTaint&) = default;
};

// Labels and annotations travel as [key, value] pairs, ascending by key.
struct NodeDetail {
  std::string name;
  // The type does not fix the inner vector's length, so each entry must be built with exactly two
  // strings, key first and value second.
  std::vector<std::vector<std::string>> labels;
  std::vector<std::vector<std::string>> annotations;
  std::string status;
  std::vector<std::string> roles;
  std::vector<NodeCondition> conditions;
  std::vector<NodeAddress> addresses;
  // capacity and allocatable use the shared K8sStringMap type, so their element encoding follows
  // cluster_views.hpp.
  K8sStringMap capacity;
  K8sStringMap allocatable;
  NodeSystemInfo system_info;
  std::optional<std::string> creation_timestamp;
  // Holds the full PodSummary rows for the pods on this node, next to the node's events and
  // taints.
  std::vector<PodSummary> pods;
  std::vector<K8sEventSummary> events;
  std::vector<NodeTaint> taints;
  bool unschedulable{};
  friend bool operator==(const NodeDetail&, const NodeDetail&) = default;
};

// All four counts are stored; total is not summed from running, pending and failed here, so it can
// exceed their sum.
struct ResourceCount {
  std::uint32_t total{};
  std::uint32_t running{};
  std::uint32_t pending{};
  std::uint32_t failed{};
  friend bool operator==(const ResourceCount&, const ResourceCount&) = default;
};

// used and capacity are 64-bit counts, and percentage is carried as given, not computed from them
// in this type.
struct ResourceMetric {
  std::uint64_t used{};
  std::uint64_t capacity{};
  // A 32-bit figure on the wire; kept as the double the narrowed float widens back to.
  double percentage{};
  friend bool operator==(const ResourceMetric&, const ResourceMetric&) = default;
};

// Both pod_count and deployment_count reuse ResourceCount. service_count and namespace_count are
// plain 32-bit totals.
struct ClusterOverview {
  std::vector<NodeSummary> nodes;
  ResourceCount pod_count;
  ResourceCount deployment_count;
  std::uint32_t service_count{};
  std::uint32_t namespace_count{};
  std::vector<K8sEventSummary> recent_events;
  // Either usage metric may be null on its own, for example when CPU figures are present but
  // memory figures are not.
  std::optional<ResourceMetric> cpu_usage;
  std::optional<ResourceMetric> memory_usage;
  friend bool operator==(const ClusterOverview&, const ClusterOverview&) = default;
};

// storage_version and created_at may be null. versions and verbs are always written as lists, even
// when they are empty.
struct CrdSummary {
  std::string name;
  std::string group;
  std::string kind;
  std::string plural;
  std::string scope;
  std::vector<std::string> versions;
  std::optional<std::string> storage_version;
  std::string api_version;
  std::vector<std::string> verbs;
  std::optional<std::string> created_at;
  friend bool operator==(const CrdSummary&, const CrdSummary&) = default;
};

// key_count is stored beside key_names rather than derived from it, so the producer keeps the two
// in step.
struct SecretSummary {
  std::string name;
  std::string namespace_name;
  std::string type;
  std::uint64_t key_count{};
  std::vector<std::string> key_names;
  std::vector<std::string> label_keys;
  std::vector<std::string> annotation_keys;
  std::string age;
  friend bool operator==(const SecretSummary&, const SecretSummary&) = default;
};

// Holds the same names and counts as SecretSummary, but with an optional created_at in place of
// age and with keyNames ahead of keyCount in the declared order.
struct SecretSafeDetail {
  std::string name;
  std::string namespace_name;
  std::string type;
  std::vector<std::string> label_keys;
  std::vector<std::string> annotation_keys;
  std::vector<std::string> key_names;
  std::uint64_t key_count{};
  std::optional<std::string> created_at;
  friend bool operator==(const SecretSafeDetail&, const SecretSafeDetail&) = default;
};

template <>
struct RecordDecl<NodeSummary> {
  static constexpr std::string_view name = "NodeSummary";
  static constexpr std::string_view doc = "";
  static constexpr auto fields() {
    using T = NodeSummary;
    // internalIp is the only key here that may be null; the other eight are required.
    return std::make_tuple(required("name", &T::name), required("status", &T::status), required("roles", &T::roles),
                           required("version", &T::version), required("os", &T::os),
                           required("architecture", &T::architecture), required("age", &T::age),
                           optional_null("internalIp", &T::internal_ip),
                           required("unschedulable", &T::unschedulable));
  }
};

template <>
struct RecordDecl<NodeCondition> {
  static constexpr std::string_view name = "NodeCondition";
  static constexpr std::string_view doc = "";
  static constexpr auto fields() {
    using T = NodeCondition;
    return std::make_tuple(required("conditionType", &T::condition_type), required("status", &T::status),
                           optional_null("reason", &T::reason), optional_null("message", &T::message),
                           optional_null("lastTransitionTime", &T::last_transition_time));
  }
};

template <>
struct RecordDecl<NodeAddress> {
  static constexpr std::string_view name = "NodeAddress";
  static constexpr std::string_view doc = "";
  static constexpr auto fields() {
    return std::make_tuple(required("addressType", &NodeAddress::address_type),
                           required("address", &NodeAddress::address));
  }
};

template <>
struct RecordDecl<NodeSystemInfo> {
  static constexpr std::string_view name = "NodeSystemInfo";
  static constexpr std::string_view doc = "";
  static constexpr auto fields() {
    using T = NodeSystemInfo;
    return std::make_tuple(required("osImage", &T::os_image), required("kernelVersion", &T::kernel_version),
                           required("containerRuntime", &T::container_runtime),
                           required("kubeletVersion", &T::kubelet_version));
  }
};

template <>
struct RecordDecl<NodeTaint> {
  static constexpr std::string_view name = "NodeTaint";
  static constexpr std::string_view doc = "";
  static constexpr auto fields() {
    using T = NodeTaint;
    return std::make_tuple(required("key", &T::key), optional_null("value", &T::value),
                           required("effect", &T::effect));
  }
};

template <>
struct RecordDecl<NodeDetail> {
  static constexpr std::string_view name = "NodeDetail";
  static constexpr std::string_view doc = "";
  static constexpr auto fields() {
    using T = NodeDetail;
    // Fifteen keys in member order. creationTimestamp is the only one declared optional_null, and
    // pods, events and taints always appear as lists.
    return std::make_tuple(
        required("name", &T::name), required("labels", &T::labels), required("annotations", &T::annotations),
        required("status", &T::status), required("roles", &T::roles), required("conditions", &T::conditions),
        required("addresses", &T::addresses), required("capacity", &T::capacity),
        required("allocatable", &T::allocatable), required("systemInfo", &T::system_info),
        optional_null("creationTimestamp", &T::creation_timestamp), required("pods", &T::pods),
        required("events", &T::events), required("taints", &T::taints), required("unschedulable", &T::unschedulable));
  }
};

template <>
struct RecordDecl<ResourceCount> {
  static constexpr std::string_view name = "ResourceCount";
  static constexpr std::string_view doc = "";
  static constexpr auto fields() {
    using T = ResourceCount;
    return std::make_tuple(required("total", &T::total), required("running", &T::running),
                           required("pending", &T::pending), required("failed", &T::failed));
  }
};

template <>
struct RecordDecl<ResourceMetric> {
  static constexpr std::string_view name = "ResourceMetric";
  static constexpr std::string_view doc = "";
  static constexpr auto fields() {
    using T = ResourceMetric;
    // percentage is required, so a metric is always written with all three values, while the whole
    // metric may still be null in ClusterOverview.
    return std::make_tuple(required("used", &T::used), required("capacity", &T::capacity),
                           required("percentage", &T::percentage));
  }
};

template <>
struct RecordDecl<ClusterOverview> {
  static constexpr std::string_view name = "ClusterOverview";
  static constexpr std::string_view doc = "";
  static constexpr auto fields() {
    using T = ClusterOverview;
    return std::make_tuple(required("nodes", &T::nodes), required("podCount", &T::pod_count),
                           required("deploymentCount", &T::deployment_count),
                           required("serviceCount", &T::service_count),
                           required("namespaceCount", &T::namespace_count),
                           required("recentEvents", &T::recent_events), optional_null("cpuUsage", &T::cpu_usage),
                           optional_null("memoryUsage", &T::memory_usage));
  }
};

template <>
struct RecordDecl<CrdSummary> {
  static constexpr std::string_view name = "CrdSummary";
  static constexpr std::string_view doc = "";
  static constexpr auto fields() {
    using T = CrdSummary;
    return std::make_tuple(required("name", &T::name), required("group", &T::group), required("kind", &T::kind),
                           required("plural", &T::plural), required("scope", &T::scope),
                           required("versions", &T::versions), optional_null("storageVersion", &T::storage_version),
                           required("apiVersion", &T::api_version), required("verbs", &T::verbs),
                           optional_null("createdAt", &T::created_at));
  }
};

template <>
struct RecordDecl<SecretSummary> {
  static constexpr std::string_view name = "SecretSummary";
  static constexpr std::string_view doc = "";
  static constexpr auto fields() {
    using T = SecretSummary;
    return std::make_tuple(required("name", &T::name), required("namespace", &T::namespace_name),
                           required("type", &T::type), required("keyCount", &T::key_count),
                           required("keyNames", &T::key_names), required("labelKeys", &T::label_keys),
                           required("annotationKeys", &T::annotation_keys), required("age", &T::age));
  }
};

template <>
struct RecordDecl<SecretSafeDetail> {
  static constexpr std::string_view name = "SecretSafeDetail";
  static constexpr std::string_view doc = "";
  static constexpr auto fields() {
    using T = SecretSafeDetail;
    // createdAt is the last key and the only nullable one in this record.
    return std::make_tuple(required("name", &T::name), required("namespace", &T::namespace_name),
                           required("type", &T::type), required("labelKeys", &T::label_keys),
                           required("annotationKeys", &T::annotation_keys), required("keyNames", &T::key_names),
                           required("keyCount", &T::key_count), optional_null("createdAt", &T::created_at));
  }
};

}  // namespace kestrelyn::ipc
