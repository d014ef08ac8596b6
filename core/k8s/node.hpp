#pragma once
// Nodes: the list, the detail with the node's pods and events, and the node-row rules the
// overview shares.

#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/error/core_error.hpp"
#include "core/k8s/client.hpp"
#include "core/k8s/object.hpp"
#include "ipc-types/k8s/node_views.hpp"

namespace kestrelyn::k8s {

namespace overview {
// "Ready", "NotReady" or "Unknown" from the node's first Ready condition.
std::string node_status(const Json& node);
std::optional<std::string> node_internal_ip(const Json& node);
std::vector<std::string> extract_roles(const Json& node);
}  // namespace overview

namespace node {

std::vector<std::string> extract_roles(const Json& node);
std::vector<std::vector<std::string>> sorted_pairs(const StringMap& map);
ipc::NodeSummary node_to_summary(const Json& node);
ListOptions scheduled_pods_list_params(const std::string& name);
ListOptions node_events_list_params(const std::string& name);
// Latest lastTimestamp first, ties by the latest firstTimestamp; rows without a time last.
void sort_node_events(std::vector<ipc::K8sEventSummary>& events);
ipc::NodeDetail node_to_detail(const Json& node, std::vector<ipc::PodSummary> pods,
                               std::vector<ipc::K8sEventSummary> events);

boost::asio::awaitable<std::expected<ipc::K8sListResult<ipc::NodeSummary>, error::CoreError>> list_nodes(
    KubeClient client);
boost::asio::awaitable<std::expected<ipc::NodeDetail, error::CoreError>> get_node(KubeClient client, std::string name);

}  // namespace node

}  // namespace kestrelyn::k8s
