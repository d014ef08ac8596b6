#pragma once
// Ingresses, endpoints, endpoint slices and network policies: rows condensed for lists, the
// ingress detail with its events, and the pods a network policy selects.

#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/error/core_error.hpp"
#include "core/k8s/client.hpp"
#include "core/k8s/object.hpp"
#include "ipc-types/k8s/network_views.hpp"

namespace kestrelyn::k8s::network {

using Namespace = std::optional<std::string>;

StringMap metadata_map(const Json* map);
// (target, port): "web" and "8080" for a service backend, "group/Kind/name" and "resource" for
// a resource backend, both empty for neither.
std::pair<std::string, std::string> backend_target(const Json* backend);
// "web:8080", "web", or nothing when the target is empty.
std::optional<std::string> format_backend_target(const Json* backend);
ipc::IngressSummary ingress_to_summary(const Json& ingress);

ipc::EndpointSummary endpoint_to_summary(const Json& endpoints);
ipc::EndpointSliceSummary endpoint_slice_to_summary(const Json& slice);

// "pod:app=web,env in (prod,stage)"; "pod:*" for a selector that sets no condition.
std::string format_label_selector(const Json* selector, const std::string& prefix);
std::string summarize_peer(const Json& peer);
std::string summarize_port(const Json& port);
bool pod_matches_network_policy_selector(const Json& pod, const std::string& namespace_name, const Json* selector);
ipc::NetworkPolicySummary network_policy_to_summary(const Json& policy, const std::optional<std::vector<Json>>& pods);

boost::asio::awaitable<std::expected<ipc::K8sListResult<ipc::IngressSummary>, error::CoreError>> list_ingresses(
    KubeClient client, Namespace namespace_name);
boost::asio::awaitable<std::expected<ipc::IngressDetail, error::CoreError>> get_ingress(KubeClient client,
                                                                                       std::string namespace_name,
                                                                                       std::string name);
boost::asio::awaitable<std::expected<ipc::K8sListResult<ipc::EndpointSummary>, error::CoreError>> list_endpoints(
    KubeClient client, Namespace namespace_name);
boost::asio::awaitable<std::expected<ipc::EndpointSummary, error::CoreError>> get_endpoint(KubeClient client,
                                                                                          std::string namespace_name,
                                                                                          std::string name);
boost::asio::awaitable<std::expected<ipc::K8sListResult<ipc::EndpointSliceSummary>, error::CoreError>>
list_endpoint_slices(KubeClient client, Namespace namespace_name);
boost::asio::awaitable<std::expected<ipc::EndpointSliceSummary, error::CoreError>> get_endpoint_slice(
    KubeClient client, std::string namespace_name, std::string name);

// The pods of one namespace, or of all with none or "all"; nothing when they cannot be listed.
boost::asio::awaitable<std::optional<std::vector<Json>>> list_network_policy_pods(KubeClient client,
                                                                                 Namespace namespace_name);
boost::asio::awaitable<std::expected<ipc::K8sListResult<ipc::NetworkPolicySummary>, error::CoreError>>
list_network_policies(KubeClient client, Namespace namespace_name);
boost::asio::awaitable<std::expected<ipc::NetworkPolicySummary, error::CoreError>> get_network_policy(
    KubeClient client, std::string namespace_name, std::string name);

}  // namespace kestrelyn::k8s::network
