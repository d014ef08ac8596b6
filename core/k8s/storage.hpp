#pragma once
// Persistent volumes and storage classes, both cluster-wide.

#include <expected>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "core/error/core_error.hpp"
#include "core/k8s/client.hpp"
#include "ipc-types/k8s/config_views.hpp"

namespace kestrelyn::k8s::storage {

std::optional<std::string> pv_storage(const Json* capacity);
// "namespace/name" of the bound claim; nothing without a claim reference.
std::optional<std::string> pv_claim(const Json* spec);
// "HostPath", "NFS", "CSI", "Local", "Other", or "Unknown" without a spec.
std::string pv_source(const Json* spec);
ipc::KeyValuePairs sorted_pairs(const Json* map);
ipc::PvSummary pv_to_summary(const Json& volume);
ipc::StorageClassSummary storage_class_to_summary(const Json& storage_class);

boost::asio::awaitable<std::expected<ipc::K8sListResult<ipc::PvSummary>, error::CoreError>> list_pvs(
    KubeClient client);
boost::asio::awaitable<std::expected<ipc::PvDetail, error::CoreError>> get_pv(KubeClient client, std::string name);
boost::asio::awaitable<std::expected<ipc::K8sListResult<ipc::StorageClassSummary>, error::CoreError>>
list_storage_classes(KubeClient client);
boost::asio::awaitable<std::expected<ipc::StorageClassSummary, error::CoreError>> get_storage_class(
    KubeClient client, std::string name);

}  // namespace kestrelyn::k8s::storage
