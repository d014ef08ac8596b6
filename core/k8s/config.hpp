#pragma once
// Config maps, secrets, service accounts and persistent volume claims. Secrets show key names,
// never values; a config map's detail names the pods that use it, a claim's row the pods that
// mount it.

#include <expected>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/error/core_error.hpp"
#include "core/k8s/client.hpp"
#include "ipc-types/k8s/config_views.hpp"
#include "ipc-types/k8s/node_views.hpp"

namespace kestrelyn::k8s::config {

using Namespace = std::optional<std::string>;
// (namespace, config map or claim name) -> the pods that use it.
using ConsumerMap = std::map<std::pair<std::string, std::string>, std::vector<ipc::ConfigMapConsumerPod>>;
using AttachmentMap = std::map<std::pair<std::string, std::string>, std::vector<ipc::PvcPodAttachment>>;

ipc::ConfigMapSummary config_map_to_summary(const Json& config_map);
ConsumerMap config_map_consumers_by_name(const Json& pods);
std::optional<std::vector<ipc::ConfigMapConsumerPod>> config_map_consumers(const Json& config_map,
                                                                           const std::optional<ConsumerMap>& consumers);
ipc::ServiceAccountSummary service_account_to_summary(const Json& account);
AttachmentMap pvc_attachments_by_claim(const Json& pods);
ipc::PvcSummary pvc_to_summary(const Json& claim, std::vector<ipc::PvcPodAttachment> attachments);

boost::asio::awaitable<std::expected<ipc::K8sListResult<ipc::ConfigMapSummary>, error::CoreError>> list_config_maps(
    KubeClient client, Namespace namespace_name);
boost::asio::awaitable<std::expected<ipc::ConfigMapDetail, error::CoreError>> get_config_map(
    KubeClient client, std::string namespace_name, std::string name);
boost::asio::awaitable<std::optional<ConsumerMap>> list_config_map_consumer_map(KubeClient client,
                                                                               std::string namespace_name);

boost::asio::awaitable<std::expected<ipc::K8sListResult<ipc::SecretSummary>, error::CoreError>> list_secrets(
    KubeClient client, Namespace namespace_name);
boost::asio::awaitable<std::expected<ipc::SecretSafeDetail, error::CoreError>> get_secret(KubeClient client,
                                                                                         std::string namespace_name,
                                                                                         std::string name);

boost::asio::awaitable<std::expected<ipc::K8sListResult<ipc::ServiceAccountSummary>, error::CoreError>>
list_service_accounts(KubeClient client, Namespace namespace_name);
boost::asio::awaitable<std::expected<ipc::ServiceAccountSummary, error::CoreError>> get_service_account(
    KubeClient client, std::string namespace_name, std::string name);

// The pods of one namespace, or of all with none or "all"; empty when they cannot be listed.
boost::asio::awaitable<AttachmentMap> list_pvc_attachments(KubeClient client, Namespace namespace_name);
boost::asio::awaitable<std::expected<ipc::K8sListResult<ipc::PvcSummary>, error::CoreError>> list_pvcs(
    KubeClient client, Namespace namespace_name);
boost::asio::awaitable<std::expected<ipc::PvcSummary, error::CoreError>> get_pvc(KubeClient client,
                                                                                std::string namespace_name,
                                                                                std::string name);

}  // namespace kestrelyn::k8s::config
