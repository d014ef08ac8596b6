#pragma once
// Generic browsing of a fixed set of kinds (a list as raw objects, one object as YAML), and the
// custom resource definitions the cluster serves.

#include <array>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/error/core_error.hpp"
#include "core/k8s/client.hpp"
#include "core/k8s/discovery.hpp"
#include "ipc-types/k8s/api_resources.hpp"
#include "ipc-types/k8s/node_views.hpp"

namespace kestrelyn::k8s::resource {

struct AllowedResource {
  std::string_view id;
  std::string_view plural;
  std::string_view kind;
  std::string_view group;  // "core" for the core group
  std::string_view version;
  bool cluster_scoped;

  ipc::K8sApiResourceInfo info() const;
};

extern const std::array<AllowedResource, 25> kAllowedResources;

std::vector<ipc::K8sApiResourceInfo> allowed_api_resources();
std::expected<const AllowedResource*, error::CoreError> validate_allowed_resource(std::string_view id);
// The namespace to use (none: the whole cluster), or why the request cannot be served.
std::expected<std::optional<std::string>, error::CoreError> ensure_namespace(
    const AllowedResource& row, const std::optional<std::string>& namespace_name);
Json redact_if_needed(const AllowedResource& row, Json value);
// The served resource matching the row, with get and list, in the row's scope.
std::optional<DiscoveredResource> find_discovered(const std::vector<DiscoveredGroup>& groups,
                                                  const AllowedResource& row);
// YAML of a JSON tree, members in the tree's (sorted) order.
std::expected<std::string, std::string> to_yaml(const Json& value);

boost::asio::awaitable<std::expected<std::vector<ipc::K8sApiResourceInfo>, error::CoreError>> list_api_resources(
    KubeClient client);
boost::asio::awaitable<std::expected<ipc::K8sResourceListResponse, error::CoreError>> list_resource(
    KubeClient client, std::string id, std::optional<std::string> namespace_name);
boost::asio::awaitable<std::expected<ipc::K8sResourceYamlResponse, error::CoreError>> resource_yaml(
    KubeClient client, std::string id, std::optional<std::string> namespace_name, std::string name);

std::optional<ipc::CrdSummary> crd_to_summary(const Json& definition, const std::vector<DiscoveredGroup>& groups);
boost::asio::awaitable<std::expected<ipc::K8sListResult<ipc::CrdSummary>, error::CoreError>> list_crds(
    KubeClient client);
boost::asio::awaitable<std::expected<ipc::CrdSummary, error::CoreError>> get_crd(KubeClient client, std::string name);

}  // namespace kestrelyn::k8s::resource
