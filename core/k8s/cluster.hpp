#pragma once
// Which clusters can be browsed (the k3d tool's clusters and the kubeconfig's contexts) and the
// client of the one a cluster id names.

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/async/cancellation.hpp"
#include "core/error/core_error.hpp"
#include "core/k8s/client.hpp"
#include "ipc-types/k8s/cluster_views.hpp"

namespace kestrelyn::k8s {

struct K3dClusterRecord {
  std::string name;
  bool running{false};
  friend bool operator==(const K3dClusterRecord&, const K3dClusterRecord&) = default;
};

// A hung `k3d` cannot hold a call longer than this.
inline constexpr std::chrono::seconds kK3dTimeLimit{30};

// The records of `k3d cluster list --output json`'s answer.
std::expected<std::vector<K3dClusterRecord>, error::CoreError> parse_k3d_cluster_list(const std::string& output);

// Runs `k3d` found on PATH; no rows when it is not there or exits unsuccessfully.
boost::asio::awaitable<std::expected<std::vector<K3dClusterRecord>, error::CoreError>> load_k3d_cluster_records(
    std::chrono::milliseconds time_limit = kK3dTimeLimit);

// The kubeconfig's context names; none when there is no kubeconfig at all.
std::expected<std::vector<std::string>, error::CoreError> load_default_kubeconfig_contexts();

std::vector<ipc::K8sCluster> merge_cluster_catalog(std::vector<K3dClusterRecord> k3d, std::vector<std::string> contexts);

boost::asio::awaitable<std::expected<std::vector<ipc::K8sCluster>, error::CoreError>> list_clusters();

struct K3dTarget {
  std::string name;
  std::string context;
};
struct KubeconfigTarget {
  std::string context;
};
using ClusterTarget = std::variant<K3dTarget, KubeconfigTarget>;

std::expected<ClusterTarget, error::CoreError> resolve_cluster_target(const std::string& cluster_id);

// Reads the kubeconfig anew and builds the client of the id's context; sends no request.
boost::asio::awaitable<std::expected<KubeClient, error::CoreError>> build_client(std::string cluster_id,
                                                                               async::CancellationToken token,
                                                                               ClientTimeouts timeouts = {});

}  // namespace kestrelyn::k8s
