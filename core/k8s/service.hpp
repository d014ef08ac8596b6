#pragma once
// Services: one row per service with its ports and outside addresses, and the detail with the
// events recorded for it.

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/error/core_error.hpp"
#include "core/k8s/client.hpp"
#include "ipc-types/k8s/network_views.hpp"

namespace kestrelyn::k8s::service {

// Appends `text` unless it is empty or already listed (byte for byte).
void push_unique_non_empty(std::vector<std::string>& addresses, const std::string& text);
ipc::ServiceSummary service_to_summary(const Json& service);

boost::asio::awaitable<std::expected<ipc::K8sListResult<ipc::ServiceSummary>, error::CoreError>> list_services(
    KubeClient client, std::optional<std::string> namespace_name);
boost::asio::awaitable<std::expected<ipc::ServiceDetail, error::CoreError>> get_service(KubeClient client,
                                                                                       std::string namespace_name,
                                                                                       std::string name);

}  // namespace kestrelyn::k8s::service
