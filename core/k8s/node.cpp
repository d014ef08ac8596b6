/*
 * Turns the Kubernetes API's node JSON into the node summary and detail views and fetches them
 * through a KubeClient. get_node reads the node first and fails only when that read fails. It then
 * lists the pods whose spec.nodeName is the node and the events whose involved object is that
 * Node, keeping an empty list for either listing that fails. node_to_detail collects conditions,
 * addresses, taints, pods and events and sorts each one, so the rows come out in a fixed order
 * whatever order the API used. The overview helpers for status, internal address and roles are
 * shared with the cluster overview.
 */
#include "core/k8s/node.hpp"

#include <algorithm>

#include "core/k8s/event.hpp"
#include "core/k8s/pod.hpp"
#include "core/k8s/resources.hpp"
#include "core/k8s/response.hpp"

namespace kestrelyn::k8s {

namespace asio = boost::asio;
using error::CoreError;

namespace {

// A role is the rest of a label key after this prefix; the label's value is never read. For
// example, the key "node-role.kubernetes.io/worker" gives the role "worker".
constexpr std::string_view kRolePrefix = "node-role.kubernetes.io/";

// Later first; a present text before an absent one.
int compare_latest(const std::optional<std::string>& a, const std::optional<std::string>& b) {
  // Returns -1 when `a` should sort first. The texts are compared by bytes, so this follows time
  // order only as far as both texts share one layout, which time_at gives to the times it returns.
  if (a && b) return *a == *b ? 0 : (*a > *b ? -1 : 1);
  // A present time sorts before an absent one. Two absent times tie with 0, which leaves the
  // decision to the caller's next rule or to stable order.
  if (a) return -1;
  if (b) return 1;
  return 0;
}

}  // namespace

namespace overview {

// Any status text other than "True" counts as NotReady, including the API's own "Unknown";
// "Unknown" is only returned when no condition has the type Ready.
std::string node_status(const Json& node) {
  for (const auto& condition : array_at(&node, {"status", "conditions"})) {
    if (text_at(&condition, {"type"}) == "Ready") {
      return text_at(&condition, {"status"}) == "True" ? "Ready" : "NotReady";
    }
  }
  return "Unknown";
}

std::optional<std::string> node_internal_ip(const Json& node) {
  for (const auto& address : array_at(&node, {"status", "addresses"})) {
    // Only the first InternalIP entry counts. If it has no address text, the result is an engaged
    // empty string, not nullopt.
    if (text_at(&address, {"type"}) == "InternalIP") return text_or(&address, {"address"}, "");
  }
  return std::nullopt;
}

std::vector<std::string> extract_roles(const Json& node) {
  std::vector<std::string> roles;
  // Keys come from a std::map, so they arrive in byte order. A key that is exactly the prefix
  // gives an empty role.
  for (const auto& [key, value] : string_map_at(&node, {"metadata", "labels"})) {
    if (key.starts_with(kRolePrefix)) roles.push_back(key.substr(kRolePrefix.size()));
  }
  // Sorting by bytes puts "control-plane" before "worker".
  std::stable_sort(roles.begin(), roles.end());
  return roles;
}

}  // namespace overview

namespace node {

// Forwards to the overview helper so that node rows and overview rows name roles in the same way.
std::vector<std::string> extract_roles(const Json& node) { return overview::extract_roles(node); }

// Each entry becomes a two-element vector of key and value. The order is the std::map's ascending
// byte order of the keys, which is why this function does no sorting of its own.
std::vector<std::vector<std::string>> sorted_pairs(const StringMap& map) {
  std::vector<std::vector<std::string>> pairs;
  for (const auto& [key, value] : map) pairs.push_back({key, value});
  return pairs;
}

ipc::NodeSummary node_to_summary(const Json& node) {
  // May be null when status.nodeInfo is missing or null. The text_or calls below accept a null
  // object and fall back to "".
  const Json* info = member(node, {"status", "nodeInfo"});
  return {.name = text_or(&node, {"metadata", "name"}, ""),
          .status = overview::node_status(node),
          .roles = overview::extract_roles(node),
          .version = text_or(info, {"kubeletVersion"}, ""),
          .os = text_or(info, {"osImage"}, ""),
          .architecture = text_or(info, {"architecture"}, ""),
          .age = object_age(node),
          .internal_ip = overview::node_internal_ip(node),
          .unschedulable = bool_at(&node, {"spec", "unschedulable"}).value_or(false)};
}

ListOptions scheduled_pods_list_params(const std::string& name) {
  // Selects only the pods bound to this node. No namespace is passed with the request.
  return {.field_selector = field_selector({{"spec.nodeName", name}})};
}

ListOptions node_events_list_params(const std::string& name) {
  // Both selector terms must match, so events about a pod or other object that has the same name
  // as the node are left out.
  return {.field_selector = field_selector({{"involvedObject.name", name}, {"involvedObject.kind", "Node"}})};
}

void sort_node_events(std::vector<ipc::K8sEventSummary>& events) {
  std::stable_sort(events.begin(), events.end(), [](const auto& a, const auto& b) {
    const int last = compare_latest(a.last_timestamp, b.last_timestamp);
    // A later lastTimestamp wins. With times t1 earlier than t2, a row at t2 sorts before a row at
    // t1.
    if (last != 0) return last < 0;
    // Reached when both lastTimestamps are equal or both are absent. Rows that also tie on
    // firstTimestamp keep their incoming order because the sort is stable.
    return compare_latest(a.first_timestamp, b.first_timestamp) < 0;
  });
}

// The pods and events are taken by value and moved into the result, so a caller that passes them
// with std::move avoids a copy.
ipc::NodeDetail node_to_detail(const Json& node, std::vector<ipc::PodSummary> pods,
                               std::vector<ipc::K8sEventSummary> events) {
  const Json* info = member(node, {"status", "nodeInfo"});
  // Capacity and allocatable keep only the entries whose values are text. Labels and annotations
  // become key-value pairs in key order.
  ipc::NodeDetail detail{.name = text_or(&node, {"metadata", "name"}, ""),
                         .labels = sorted_pairs(string_map_at(&node, {"metadata", "labels"})),
                         .annotations = sorted_pairs(string_map_at(&node, {"metadata", "annotations"})),
                         .status = overview::node_status(node),
                         .roles = overview::extract_roles(node),
                         .capacity = string_map_at(&node, {"status", "capacity"}),
                         .allocatable = string_map_at(&node, {"status", "allocatable"}),
                         .system_info = {.os_image = text_or(info, {"osImage"}, ""),
                                         .kernel_version = text_or(info, {"kernelVersion"}, ""),
                                         .container_runtime = text_or(info, {"containerRuntimeVersion"}, ""),
                                         .kubelet_version = text_or(info, {"kubeletVersion"}, "")},
                         .creation_timestamp = time_at(&node, {"metadata", "creationTimestamp"}),
                         .pods = std::move(pods),
                         .events = std::move(events),
                         .unschedulable = bool_at(&node, {"spec", "unschedulable"}).value_or(false)};
  // Conditions without a type or status text get "". Reason and message stay absent rather than
  // empty.
  for (const auto& condition : array_at(&node, {"status", "conditions"})) {
    detail.conditions.push_back({.condition_type = text_or(&condition, {"type"}, ""),
                                 .status = text_or(&condition, {"status"}, ""),
                                 .reason = text_at(&condition, {"reason"}),
                                 .message = text_at(&condition, {"message"}),
                                 .last_transition_time = time_at(&condition, {"lastTransitionTime"})});
  }
  for (const auto& address : array_at(&node, {"status", "addresses"})) {
    detail.addresses.push_back(
        {.address_type = text_or(&address, {"type"}, ""), .address = text_or(&address, {"address"}, "")});
  }
  for (const auto& taint : array_at(&node, {"spec", "taints"})) {
    detail.taints.push_back({.key = text_or(&taint, {"key"}, ""),
                             .value = text_at(&taint, {"value"}),
                             .effect = text_or(&taint, {"effect"}, "")});
  }
  // Every sort here is stable, so two entries with the same type or key keep the order the API
  // sent them in.
  std::stable_sort(detail.conditions.begin(), detail.conditions.end(),
                   [](const auto& a, const auto& b) { return a.condition_type < b.condition_type; });
  std::stable_sort(detail.addresses.begin(), detail.addresses.end(),
                   [](const auto& a, const auto& b) { return a.address_type < b.address_type; });
  std::stable_sort(detail.taints.begin(), detail.taints.end(),
                   [](const auto& a, const auto& b) { return a.key < b.key; });
  // Pods are ordered by namespace and then by name, so pods of one namespace sit together.
  std::stable_sort(detail.pods.begin(), detail.pods.end(), [](const auto& a, const auto& b) {
    if (a.namespace_name != b.namespace_name) return a.namespace_name < b.namespace_name;
    return a.name < b.name;
  });
  // Uses the same order as the stand-alone event sort: latest lastTimestamp first, then latest
  // firstTimestamp.
  sort_node_events(detail.events);
  return detail;
}

asio::awaitable<std::expected<ipc::K8sListResult<ipc::NodeSummary>, CoreError>> list_nodes(KubeClient client) {
  auto listed_op = client.list(resources::kNodes, std::nullopt, {});
  // The error mapping and the conversion of each item with node_to_summary are left to
  // list_answer.
  auto listed = co_await std::move(listed_op);
  co_return list_answer<ipc::NodeSummary>(listed, &node_to_summary);
}

asio::awaitable<std::expected<ipc::NodeDetail, CoreError>> get_node(KubeClient client, std::string name) {
  auto read_op = client.get(resources::kNodes, std::nullopt, name);
  auto read = co_await std::move(read_op);
  // A failed node read is the only error this function returns.
  if (!read) co_return std::unexpected(kube_error(read.error()));
  // The node is what was asked for: its pods and events are extras a refusal may leave empty.
  std::vector<ipc::PodSummary> pods;
  // The pod listing starts only after the node read has returned, and the event listing only after
  // the pod listing. A missing node therefore costs one request, not three.
  auto pod_list_op = client.list(resources::kPods, std::nullopt, scheduled_pods_list_params(name));
  auto pod_list = co_await std::move(pod_list_op);
  if (pod_list) {
    // Each item becomes a pod summary row. A listing without an items array adds nothing.
    for (const auto& item : array_at(&*pod_list, {"items"})) pods.push_back(pod::pod_to_summary(item));
  }
  std::vector<ipc::K8sEventSummary> events;
  auto event_list_op = client.list(resources::kEvents, std::nullopt, node_events_list_params(name));
  auto event_list = co_await std::move(event_list_op);
  if (event_list) {
    for (const auto& item : array_at(&*event_list, {"items"})) events.push_back(event::event_to_summary(item));
  }
  co_return node_to_detail(*read, std::move(pods), std::move(events));
}

}  // namespace node

}  // namespace kestrelyn::k8s
