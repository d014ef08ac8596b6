/*
 * Builds the one-page cluster overview from seven list requests that run together and are awaited
 * as one. A failure of any of the nodes, pods, deployments, services, namespaces or events
 * listings fails the whole call. A failed node-metrics listing only leaves cpu and memory use
 * empty. Only the event listing honours the chosen namespace; the other six cover the whole
 * cluster. The results are folded into node rows, counters, the latest events and the usage
 * percentages.
 */
#include "core/k8s/overview.hpp"

#include <algorithm>

#include <boost/asio/experimental/awaitable_operators.hpp>

#include "core/k8s/event.hpp"
#include "core/k8s/metrics.hpp"
#include "core/k8s/resources.hpp"
#include "core/k8s/response.hpp"

namespace kestrelyn::k8s::overview {

namespace asio = boost::asio;
using error::CoreError;

namespace {

std::optional<ipc::ResourceMetric> metric(std::int64_t used, std::int64_t capacity) {
  // A capacity of zero or less gives no metric instead of a division by zero, for example when no
  // node reported an allocatable amount that could be parsed.
  if (capacity <= 0) return std::nullopt;
  // Worked out in double and then narrowed to float, so the stored value has only float precision.
  // For example, 500 millicores used of 2000 gives 25. Use above capacity gives more than 100.
  const auto percentage = static_cast<float>(static_cast<double>(used) / static_cast<double>(capacity) * 100.0);
  return ipc::ResourceMetric{.used = static_cast<std::uint64_t>(used),
                             .capacity = static_cast<std::uint64_t>(capacity),
                             .percentage = static_cast<double>(percentage)};
}

}  // namespace

void sort_recent_events(std::vector<ipc::K8sEventSummary>& events) {
  // Fewer than two rows are already in order and are also within the limit, so nothing is done.
  if (events.size() < 2) return;
  std::stable_sort(events.begin(), events.end(), [](const auto& a, const auto& b) {
    // Both times are compared as text, latest first. No firstTimestamp tie-break happens here,
    // unlike the node event sort.
    if (a.last_timestamp && b.last_timestamp) return *a.last_timestamp > *b.last_timestamp;
    // Rows with a time come before rows without one. Two rows without a time compare equal and
    // keep their order.
    return a.last_timestamp.has_value() && !b.last_timestamp.has_value();
  });
  // The cut comes after the sort, so the rows kept are the latest ones.
  if (events.size() > kRecentEventLimit) events.resize(kRecentEventLimit);
}

ipc::ResourceCount count_pods(const Json& pod_list) {
  ipc::ResourceCount count;
  for (const auto& pod : array_at(&pod_list, {"items"})) {
    ++count.total;
    auto phase = text_at(&pod, {"status", "phase"});
    // A missing phase compares unequal to each name. Phases such as Succeeded or Unknown are
    // counted only in the total.
    if (phase == "Running") ++count.running;
    if (phase == "Pending") ++count.pending;
    if (phase == "Failed") ++count.failed;
  }
  return count;
}

ipc::ResourceCount count_deployments(const Json& deployment_list) {
  ipc::ResourceCount count;
  for (const auto& deployment : array_at(&deployment_list, {"items"})) {
    ++count.total;
    const auto desired = int32_or(&deployment, {"spec", "replicas"}, 0);
    const auto ready = int32_or(&deployment, {"status", "readyReplicas"}, 0);
    // A deployment counts as running only when it wants at least one replica and all of them are
    // ready. Desired 3 with 2 ready is pending, and so is a deployment scaled to 0 or with no
    // spec.replicas.
    if (desired >= 1 && ready >= desired) {
      ++count.running;
    } else {
      ++count.pending;
    }
  }
  return count;
}

std::pair<std::optional<ipc::ResourceMetric>, std::optional<ipc::ResourceMetric>> usage(const Json& node_list,
                                                                                        const Json* metrics) {
  std::int64_t cpu_capacity = 0;
  std::int64_t memory_capacity = 0;
  for (const auto& node : array_at(&node_list, {"items"})) {
    if (auto cpu = text_at(&node, {"status", "allocatable", "cpu"})) {
      // An allocatable amount that cannot be parsed adds 0 instead of failing the overview.
      cpu_capacity += metrics::parse_cpu_to_millicores(*cpu).value_or(0);
    }
    if (auto memory = text_at(&node, {"status", "allocatable", "memory"})) {
      memory_capacity += metrics::parse_memory_to_bytes(*memory).value_or(0);
    }
  }
  const auto& samples = array_at(metrics, {"items"});
  // array_at already gives an empty array for a null `metrics`. Either way there are no samples,
  // so neither percentage is shown, even when capacity is known.
  if (metrics == nullptr || samples.empty()) return {std::nullopt, std::nullopt};
  std::int64_t cpu_used = 0;
  std::int64_t memory_used = 0;
  for (const auto& sample : samples) {
    // Use is added up over every sample in the metrics listing and set against the capacity of
    // every listed node.
    if (auto cpu = text_at(&sample, {"usage", "cpu"})) cpu_used += metrics::parse_cpu_to_millicores(*cpu).value_or(0);
    if (auto memory = text_at(&sample, {"usage", "memory"})) {
      memory_used += metrics::parse_memory_to_bytes(*memory).value_or(0);
    }
  }
  return {metric(cpu_used, cpu_capacity), metric(memory_used, memory_capacity)};
}

asio::awaitable<std::expected<ipc::ClusterOverview, CoreError>> get_overview(KubeClient client,
                                                                            std::optional<std::string> namespace_name) {
  using namespace asio::experimental::awaitable_operators;
  // Events are the only listing limited to the requested namespace.
  auto event_scope = list_scope(namespace_name);
  auto nodes_listing = client.list(resources::kNodes, std::nullopt, {});
  auto pods_listing = client.list(resources::kPods, std::nullopt, {});
  auto deployments_listing = client.list(resources::kDeployments, std::nullopt, {});
  auto services_listing = client.list(resources::kServices, std::nullopt, {});
  auto namespaces_listing = client.list(resources::kNamespaces, std::nullopt, {});
  auto events_listing = client.list(resources::kEvents, event_scope, {});
  auto metrics_listing = client.list(resources::kNodeMetrics, std::nullopt, {});
  // The && operator starts all seven requests together and finishes when every one has finished,
  // giving a tuple in the same order. Each request reports failure inside its std::expected, so
  // one failure does not cut the others short.
  auto all_op = (std::move(nodes_listing) && std::move(pods_listing) && std::move(deployments_listing) &&
                 std::move(services_listing) && std::move(namespaces_listing) && std::move(events_listing) &&
                 std::move(metrics_listing));
  auto all = co_await std::move(all_op);
  auto& [nodes, pods, deployments, services, namespaces, events, node_metrics] = all;
  // The metrics listing is left out of this check on purpose, because usage() treats its absence
  // as "no data".
  for (const auto* listed : {&nodes, &pods, &deployments, &services, &namespaces, &events}) {
    if (!*listed) co_return std::unexpected(kube_error(listed->error()));
  }
  ipc::ClusterOverview overview;
  for (const auto& node : array_at(&*nodes, {"items"})) overview.nodes.push_back(node::node_to_summary(node));
  overview.pod_count = count_pods(*pods);
  overview.deployment_count = count_deployments(*deployments);
  // Services and namespaces are only counted, not turned into rows.
  overview.service_count = static_cast<std::uint32_t>(array_at(&*services, {"items"}).size());
  overview.namespace_count = static_cast<std::uint32_t>(array_at(&*namespaces, {"items"}).size());
  for (const auto& item : array_at(&*events, {"items"})) overview.recent_events.push_back(event::event_to_summary(item));
  sort_recent_events(overview.recent_events);
  // A failed metrics listing reaches usage() as a null pointer.
  auto [cpu, memory] = usage(*nodes, node_metrics ? &*node_metrics : nullptr);
  overview.cpu_usage = cpu;
  overview.memory_usage = memory;
  co_return overview;
}

}  // namespace kestrelyn::k8s::overview
