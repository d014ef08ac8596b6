#pragma once
// Deployments: the list and the detail with images, conditions, pods and events.

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/error/core_error.hpp"
#include "core/k8s/client.hpp"
#include "ipc-types/k8s/workload_views.hpp"

namespace kestrelyn::k8s::deployment {

ipc::DeploymentSummary deployment_to_summary(const Json& deployment);
std::vector<ipc::DeploymentContainerImageInfo> deployment_container_images(const Json& deployment);
// Sorted by type, equal types in the API's order.
std::vector<ipc::DeploymentConditionInfo> deployment_conditions(const Json& deployment);

boost::asio::awaitable<std::expected<ipc::K8sListResult<ipc::DeploymentSummary>, error::CoreError>> list_deployments(
    KubeClient client, std::optional<std::string> namespace_name);
boost::asio::awaitable<std::expected<ipc::DeploymentDetail, error::CoreError>> get_deployment(
    KubeClient client, std::string namespace_name, std::string name);

}  // namespace kestrelyn::k8s::deployment
