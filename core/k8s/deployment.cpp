/*
 * Builds deployment rows and the deployment detail from API JSON. The detail is assembled in
 * order: the deployment read, its related events, then the pods matched by its selector. A failure
 * at any step fails the whole detail, unlike the optional pod lookups in the config views.
 */
#include "core/k8s/deployment.hpp"

#include <algorithm>

#include "core/k8s/event.hpp"
#include "core/k8s/object.hpp"
#include "core/k8s/pod.hpp"
#include "core/k8s/resources.hpp"
#include "core/k8s/response.hpp"

namespace kestrelyn::k8s::deployment {

namespace asio = boost::asio;
using error::CoreError;

// Missing counts read as 0, so "ready" is readyReplicas/replicas; for example, 2 ready of 3
// desired gives "2/3". A missing strategy type reads as RollingUpdate and a missing paused flag as
// false. The ports of all template containers are joined in container order, and repeats are kept.
ipc::DeploymentSummary deployment_to_summary(const Json& deployment) {
  const auto desired = int32_or(&deployment, {"spec", "replicas"}, 0);
  const auto ready = int32_or(&deployment, {"status", "readyReplicas"}, 0);
  std::vector<ipc::ContainerPortInfo> ports;
  for (const auto& container : array_at(&deployment, {"spec", "template", "spec", "containers"})) {
    auto more = pod::container_ports(container);
    ports.insert(ports.end(), more.begin(), more.end());
  }
  return {.name = text_or(&deployment, {"metadata", "name"}, ""),
          .namespace_name = text_or(&deployment, {"metadata", "namespace"}, ""),
          .ready = std::to_string(ready) + "/" + std::to_string(desired),
          .up_to_date = int32_or(&deployment, {"status", "updatedReplicas"}, 0),
          .available = int32_or(&deployment, {"status", "availableReplicas"}, 0),
          .age = object_age(deployment),
          .strategy = text_or(&deployment, {"spec", "strategy", "type"}, "RollingUpdate"),
          .paused = bool_at(&deployment, {"spec", "paused"}).value_or(false),
          .selector = string_map_at(&deployment, {"spec", "selector", "matchLabels"}),
          .container_ports = std::move(ports)};
}

// There is one entry per template container, in spec order; init containers are not included.
std::vector<ipc::DeploymentContainerImageInfo> deployment_container_images(const Json& deployment) {
  std::vector<ipc::DeploymentContainerImageInfo> images;
  for (const auto& container : array_at(&deployment, {"spec", "template", "spec", "containers"})) {
    images.push_back({.name = text_or(&container, {"name"}, ""),
                      .image = text_or(&container, {"image"}, ""),
                      .resources = pod::container_resources(container)});
  }
  return images;
}

std::vector<ipc::DeploymentConditionInfo> deployment_conditions(const Json& deployment) {
  std::vector<ipc::DeploymentConditionInfo> conditions;
  for (const auto& condition : array_at(&deployment, {"status", "conditions"})) {
    conditions.push_back({.condition_type = text_or(&condition, {"type"}, ""),
                          .status = text_or(&condition, {"status"}, ""),
                          .reason = text_at(&condition, {"reason"}),
                          .message = text_at(&condition, {"message"}),
                          .last_transition = time_at(&condition, {"lastTransitionTime"})});
  }
  // A stable sort keeps the API's order among conditions of the same type; a condition without a
  // type sorts first, as "".
  std::stable_sort(conditions.begin(), conditions.end(),
                   [](const auto& a, const auto& b) { return a.condition_type < b.condition_type; });
  return conditions;
}

asio::awaitable<std::expected<ipc::K8sListResult<ipc::DeploymentSummary>, CoreError>> list_deployments(
    KubeClient client, std::optional<std::string> namespace_name) {
  auto listed_op = client.list(resources::kDeployments, list_scope(namespace_name), {});
  auto listed = co_await std::move(listed_op);
  co_return list_answer<ipc::DeploymentSummary>(listed, &deployment_to_summary);
}

asio::awaitable<std::expected<ipc::DeploymentDetail, CoreError>> get_deployment(KubeClient client,
                                                                               std::string namespace_name,
                                                                               std::string name) {
  auto read_op = client.get(resources::kDeployments, namespace_name, name);
  auto read = co_await std::move(read_op);
  if (!read) co_return std::unexpected(kube_error(read.error()));
  // An events failure is passed through as it is, since it is already a CoreError.
  auto events_op = event::related_events(client, namespace_name, name, std::string("Deployment"));
  auto events = co_await std::move(events_op);
  if (!events) co_return std::unexpected(std::move(events).error());
  const Json& deployment = *read;
  std::vector<ipc::PodSummary> pods;
  // Pods are looked up only when there is a spec and its selector converts to a non-empty query.
  // An empty label selector would match every pod in the namespace, so in that case pods stays
  // empty.
  if (member(deployment, {"spec"})) {
    auto query = pod::label_selector_to_query(member(deployment, {"spec", "selector"}));
    if (query && !query->empty()) {
      auto listed_op = client.list(resources::kPods, namespace_name, ListOptions{.label_selector = *query});
      auto listed = co_await std::move(listed_op);
      // Once a selector exists, a failed pod list fails the whole detail.
      if (!listed) co_return std::unexpected(kube_error(listed.error()));
      for (const auto& item : array_at(&*listed, {"items"})) pods.push_back(pod::pod_to_summary(item));
    }
  }
  co_return ipc::DeploymentDetail{.summary = deployment_to_summary(deployment),
                                  .container_images = deployment_container_images(deployment),
                                  .conditions = deployment_conditions(deployment),
                                  .pods = std::move(pods),
                                  .events = std::move(*events)};
}

}  // namespace kestrelyn::k8s::deployment
