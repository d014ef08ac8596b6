#pragma once
// Pods: the list and the description, the pieces other views reuse (summary, label selector
// query, ports, resources), and the one-shot log read.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/error/core_error.hpp"
#include "core/k8s/client.hpp"
#include "ipc-types/codec/utc_time.hpp"
#include "ipc-types/k8s/cluster_views.hpp"
#include "ipc-types/k8s/pod_logs.hpp"
#include "ipc-types/k8s/pod_views.hpp"

namespace kestrelyn::k8s::pod {

ipc::PodSummary pod_to_summary(const Json& pod);
std::optional<ipc::K8sOwnerReference> pod_controlled_by(const Json& object);
// The state text ("running", "waiting", "terminated", "unknown") and the reason of the last two.
std::pair<std::string, std::optional<std::string>> extract_container_state(const Json* state);
ipc::ContainerPortInfo container_port(const Json& port);
std::vector<ipc::ContainerPortInfo> container_ports(const Json& container);
std::optional<ipc::ContainerResources> container_resources(const Json& container);
ipc::ContainerEnvSourceInfo extract_env_var_source(const Json& env);
ipc::K8sContainerDetail extract_container_detail(const Json& container, const Json& statuses);
// Every term of a label selector as a selector text; none when no term can be written.
std::optional<std::string> label_selector_to_query(const Json* selector);
ipc::PodDetail pod_to_detail(const Json& pod, std::vector<ipc::K8sEventSummary> events);

boost::asio::awaitable<std::expected<ipc::K8sListResult<ipc::PodSummary>, error::CoreError>> list_pods(
    KubeClient client, std::optional<std::string> namespace_name);
boost::asio::awaitable<std::expected<ipc::PodDetail, error::CoreError>> describe_pod(KubeClient client,
                                                                                    std::string namespace_name,
                                                                                    std::string name);

inline constexpr std::uint32_t kDefaultTailLines = 1000;
inline constexpr std::uint32_t kMaxTailLines = 5000;
inline constexpr std::size_t kLogByteLimit = 4'194'304;

struct FetchPodLogsSpec {
  std::string cluster_id;
  std::string namespace_name;
  std::string pod_name;
  std::optional<std::string> container;
  std::uint32_t tail_lines{kDefaultTailLines};
  std::optional<ipc::Rfc3339Instant> since_time;
  bool previous{false};
  bool timestamps{false};
};

std::expected<FetchPodLogsSpec, error::CoreError> apply_log_defaults(ipc::K8sFetchPodLogsParams params);
QueryPairs build_fetch_log_params(const FetchPodLogsSpec& spec);
ipc::K8sFetchedLogLine split_log_line(std::string_view line);
ipc::K8sFetchedPodLogs truncate_log_lines(std::string_view text, std::size_t byte_limit, bool timestamps);

boost::asio::awaitable<std::expected<ipc::K8sFetchedPodLogs, error::CoreError>> fetch_pod_logs(KubeClient client,
                                                                                              FetchPodLogsSpec spec);

}  // namespace kestrelyn::k8s::pod
