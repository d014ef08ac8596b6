/*
 * Builds the catalog of clusters from two sources: k3d's JSON listing and the contexts of the
 * default kubeconfig. It also turns a chosen id back into a connected client. Ids carry the prefix
 * "k3d-" or "kubeconfig:", and resolve_cluster_target strips that prefix again. Blocking work,
 * such as reading the kubeconfig, goes through run_blocking, and the k3d child process runs under
 * a deadline.
 */
#include "core/k8s/cluster.hpp"

#include <algorithm>

#include "base/process/executable_lookup.hpp"
#include "core/async/blocking.hpp"
#include "core/async/deadline.hpp"
#include "core/process/child_process.hpp"

namespace kestrelyn::k8s {

namespace asio = boost::asio;
using error::CoreError;

namespace {

// Cap on the k3d child's captured output, handed to process::run.
constexpr std::size_t kMaxK3dOutput = 16 * 1024 * 1024;

// Example: 2 gives true; 0, -1, 1.0, 1e0 and "2" give false, as does an unsigned value above
// INT64_MAX.
bool positive_integer_literal(const Json& value) {
  // Only a number written as an integer counts: 1.0 or 1e0 read back as floating point.
  if (value.is_number_unsigned()) return value.get<std::uint64_t>() > 0 &&
                                         value.get<std::uint64_t>() <= static_cast<std::uint64_t>(INT64_MAX);
  if (value.is_number_integer()) return value.get<std::int64_t>() > 0;
  return false;
}

}  // namespace

// Only invalid JSON or a non-array fails. An element that is not an object, or lacks a field,
// still yields a default record, so the record count equals the array length.
std::expected<std::vector<K3dClusterRecord>, CoreError> parse_k3d_cluster_list(const std::string& output) {
  Json parsed;
  try {
    parsed = Json::parse(output);
  } catch (const Json::exception& error) {
    return std::unexpected(CoreError::other(std::string("failed to parse k3d cluster list: ") + error.what()));
  }
  if (!parsed.is_array()) {
    return std::unexpected(CoreError::other("failed to parse k3d cluster list: expected a JSON array, found " +
                                            std::string(parsed.type_name())));
  }
  std::vector<K3dClusterRecord> records;
  for (const auto& element : parsed) {
    K3dClusterRecord record;
    if (element.is_object()) {
      if (auto name = element.find("name"); name != element.end() && name->is_string()) record.name = *name;
      if (auto running = element.find("serversRunning"); running != element.end()) {
        // A missing "serversRunning" leaves running at the record's default.
        record.running = positive_integer_literal(*running);
      }
    }
    records.push_back(std::move(record));
  }
  return records;
}

asio::awaitable<std::expected<std::vector<K3dClusterRecord>, CoreError>> load_k3d_cluster_records(
    std::chrono::milliseconds time_limit) {
  // Only PATH is searched: a k3d elsewhere is not the user's k3d.
  auto program = base::process::find_executable("k3d", base::process::path_directories());
  // No k3d on PATH is not an error: it yields an empty list.
  if (!program) co_return std::vector<K3dClusterRecord>{};
  process::Command command{.program = *program, .args = {"cluster", "list", "--output", "json"}};
  auto running = process::run(std::move(command), kMaxK3dOutput);
  auto finished_op = async::with_deadline(std::move(running), time_limit);
  auto finished = co_await std::move(finished_op);
  // An empty outer result means the deadline passed, and the message counts whole seconds, so 2500
  // ms reads "2 seconds". An empty inner result means the process itself failed.
  if (!finished) {
    co_return std::unexpected(CoreError::other("k3d cluster list did not finish within " +
                                               std::to_string(time_limit.count() / 1000) + " seconds"));
  }
  if (!*finished) co_return std::unexpected(CoreError::io(finished->error()));
  const auto& captured = **finished;
  // k3d exiting unsuccessfully yields an empty list rather than an error.
  if (!captured.status.success()) co_return std::vector<K3dClusterRecord>{};
  co_return parse_k3d_cluster_list(captured.out);
}

std::expected<std::vector<std::string>, CoreError> load_default_kubeconfig_contexts() {
  auto config = read_default_kubeconfig();
  if (!config) {
    // Any read error of a kind other than Other counts as having no contexts; only Other fails the
    // call.
    if (config.error().kind != KubeconfigReadErrorKind::Other) return std::vector<std::string>{};
    return std::unexpected(CoreError::other("failed to read kubeconfig: " + config.error().message));
  }
  return std::move(config->context_names);
}

// Example: running k3d cluster "dev" gives id "k3d-dev", status "running"; context "prod" gives id
// "kubeconfig:prod", status "available". Duplicate ids are kept, and the stable sort leaves equal
// ids in input order.
std::vector<ipc::K8sCluster> merge_cluster_catalog(std::vector<K3dClusterRecord> k3d,
                                                   std::vector<std::string> contexts) {
  std::vector<ipc::K8sCluster> rows;
  rows.reserve(k3d.size() + contexts.size());
  for (auto& record : k3d) {
    rows.push_back({.id = "k3d-" + record.name,
                    .name = record.name,
                    .cluster_type = "k3d",
                    .status = record.running ? "running" : "stopped",
                    .context = "k3d-" + record.name});
  }
  for (auto& context : contexts) {
    rows.push_back({.id = "kubeconfig:" + context,
                    .name = context,
                    .cluster_type = "kubeconfig",
                    .status = "available",
                    .context = std::move(context)});
  }
  // std::string compares as unsigned bytes, a prefix first.
  std::stable_sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
  return rows;
}

// k3d is read first; a failure from either source fails the whole catalog.
asio::awaitable<std::expected<std::vector<ipc::K8sCluster>, CoreError>> list_clusters() {
  auto k3d_op = load_k3d_cluster_records();
  auto k3d = co_await std::move(k3d_op);
  if (!k3d) co_return std::unexpected(std::move(k3d).error());
  auto read_contexts = [] { return load_default_kubeconfig_contexts(); };
  auto contexts_op = async::run_blocking(std::move(read_contexts));
  auto contexts = co_await std::move(contexts_op);
  if (!contexts) co_return std::unexpected(std::move(contexts).error());
  co_return merge_cluster_catalog(std::move(*k3d), std::move(*contexts));
}

// The prefixes are 4 and 11 characters long. Example: "k3d-dev" gives a k3d target named "dev",
// while "kubeconfig:" alone is an invalid_param error and any other prefix is an unknown-id error.
std::expected<ClusterTarget, CoreError> resolve_cluster_target(const std::string& cluster_id) {
  if (cluster_id.starts_with("k3d-")) {
    auto name = cluster_id.substr(4);
    if (name.empty()) {
      return std::unexpected(CoreError::invalid_param("invalid cluster id `" + cluster_id + "`: missing k3d cluster name"));
    }
    return K3dTarget{name, cluster_id};
  }
  if (cluster_id.starts_with("kubeconfig:")) {
    auto context = cluster_id.substr(11);
    if (context.empty()) {
      return std::unexpected(
          CoreError::invalid_param("invalid cluster id `" + cluster_id + "`: missing kubeconfig context name"));
    }
    return KubeconfigTarget{std::move(context)};
  }
  return std::unexpected(CoreError::other("unknown cluster id `" + cluster_id + "`"));
}

namespace {

// Reads the default kubeconfig afresh on every call.
std::expected<ClusterConnection, CoreError> load_connection(const std::string& context) {
  auto config = read_default_kubeconfig();
  if (!config) return std::unexpected(CoreError::other("failed to read kubeconfig: " + config.error().message));
  auto connection = connection_for_context(*config, context);
  if (!connection) return std::unexpected(CoreError::other("failed to load kubeconfig context: " + connection.error()));
  return std::move(*connection);
}

}  // namespace

// For either kind of target only its context is used; it is looked up in the default kubeconfig on
// a blocking worker.
asio::awaitable<std::expected<KubeClient, CoreError>> build_client(std::string cluster_id,
                                                                  async::CancellationToken token,
                                                                  ClientTimeouts timeouts) {
  auto target = resolve_cluster_target(cluster_id);
  if (!target) co_return std::unexpected(std::move(target).error());
  std::string context = std::holds_alternative<K3dTarget>(*target) ? std::get<K3dTarget>(*target).context
                                                                   : std::get<KubeconfigTarget>(*target).context;
  auto load = [context = std::move(context)] { return load_connection(context); };
  auto connection_op = async::run_blocking(std::move(load));
  auto connection = co_await std::move(connection_op);
  if (!connection) co_return std::unexpected(std::move(connection).error());
  co_return KubeClient(std::move(*connection), std::move(token), timeouts);
}

}  // namespace kestrelyn::k8s
