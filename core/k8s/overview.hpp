#pragma once
// The one-page summary of a cluster: node rows, pod and deployment counters, service and
// namespace numbers, the latest events and cpu and memory use from the metrics API.

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/error/core_error.hpp"
#include "core/k8s/client.hpp"
#include "core/k8s/node.hpp"
#include "ipc-types/k8s/node_views.hpp"

namespace kestrelyn::k8s::overview {

inline constexpr std::size_t kRecentEventLimit = 20;

// Latest lastTimestamp first, rows without one last; then cut to the limit.
void sort_recent_events(std::vector<ipc::K8sEventSummary>& events);

ipc::ResourceCount count_pods(const Json& pod_list);
ipc::ResourceCount count_deployments(const Json& deployment_list);

// Capacity from the nodes' allocatable amounts, use from the node metrics; null where either
// leaves nothing to show. `metrics` is absent when the metrics API could not be read.
std::pair<std::optional<ipc::ResourceMetric>, std::optional<ipc::ResourceMetric>> usage(const Json& node_list,
                                                                                        const Json* metrics);

boost::asio::awaitable<std::expected<ipc::ClusterOverview, error::CoreError>> get_overview(
    KubeClient client, std::optional<std::string> namespace_name);

}  // namespace kestrelyn::k8s::overview
