#pragma once
// Secrets as their list and detail show them: key names, never values.

#include <expected>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "core/error/core_error.hpp"
#include "core/k8s/client.hpp"
#include "ipc-types/k8s/node_views.hpp"

namespace kestrelyn::k8s::config {

boost::asio::awaitable<std::expected<ipc::K8sListResult<ipc::SecretSummary>, error::CoreError>> list_secrets(
    KubeClient client, std::optional<std::string> namespace_name);
boost::asio::awaitable<std::expected<ipc::SecretSafeDetail, error::CoreError>> get_secret(KubeClient client,
                                                                                         std::string namespace_name,
                                                                                         std::string name);

}  // namespace kestrelyn::k8s::config
