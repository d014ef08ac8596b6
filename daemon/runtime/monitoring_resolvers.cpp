/*
 * Connects the sampler's host resolver and the alert engine's compose project resolver to the
 * daemon's adapter object. Sample host resolution is passed straight through. The compose lookup
 * resolves the host, takes its Docker client, lists the containers carrying the compose project
 * label and maps each container id to its project name.
 */
#include "daemon/runtime/monitoring_resolvers.hpp"

#include <nlohmann/json.hpp>

#include "core/docker/client.hpp"
#include "daemon/adapters/daemon_adapters.hpp"

namespace kestrelyn::runtime {

namespace asio = boost::asio;

namespace {

constexpr const char* kComposeProjectLabel = "com.docker.compose.project";

// Asks for stopped containers too (all=true), skips size computation, and lets the engine filter
// to containers with the compose label, the filter sent as the JSON
// {"label":["com.docker.compose.project"]}.
docker::Request compose_containers_request() {
  nlohmann::json filters = {{"label", {kComposeProjectLabel}}};
  return docker::Request::get({"containers", "json"})
      .with_query("all", "true")
      .with_query("size", "false")
      .with_query("filters", filters.dump());
}

asio::awaitable<std::expected<alerts::ComposeProjects, alerts::AlertError>> look_up_projects(
    std::shared_ptr<adapters::DaemonAdapters> adapters, std::string host_id, async::CancellationToken token) {
  auto resolving = adapters->resolve_host(host_id, token);
  auto resolved = co_await std::move(resolving);
  if (!resolved) co_return std::unexpected(alerts::AlertError::host_resolve(host_id, backend_host::describe(resolved.error())));
  auto client = (*resolved)->docker();
  if (!client) co_return std::unexpected(alerts::AlertError::host_resolve(host_id, error::describe(client.error())));
  auto request = compose_containers_request();
  auto listed = co_await (*client)->call_json(std::move(request), token);
  if (!listed) co_return std::unexpected(alerts::AlertError::docker_events(host_id, docker::describe(listed.error())));
  // A reply that parses but is not an array is still a failure, so a wrong answer is not read as a
  // host with no projects.
  if (!listed->is_array()) {
    co_return std::unexpected(alerts::AlertError::docker_events(host_id, "the container list is not a JSON array"));
  }
  alerts::ComposeProjects projects;
  // Entries that are not objects, or lack a string Id, an object Labels or a string project label,
  // are skipped instead of failing the whole lookup.
  for (const auto& container : *listed) {
    if (!container.is_object()) continue;
    auto id = container.find("Id");
    auto labels = container.find("Labels");
    if (id == container.end() || !id->is_string() || labels == container.end() || !labels->is_object()) continue;
    auto project = labels->find(kComposeProjectLabel);
    if (project == labels->end() || !project->is_string()) continue;
    projects.emplace(id->get<std::string>(), project->get<std::string>());
  }
  co_return projects;
}

}  // namespace

asio::awaitable<std::expected<host_resolver::ResolvedHostContext, host_resolver::HostResolveError>>
DaemonSampleHostResolver::resolve_host_context(host_resolver::HostResolutionTarget target,
                                               async::CancellationToken token) {
  return adapters_->resolve_host_context_for_target(std::move(target), std::move(token));
}

asio::awaitable<std::expected<alerts::ComposeProjects, alerts::AlertError>> DaemonComposeResolver::lookup(
    std::string host_id, async::CancellationToken token) {
  // The adapter pointer is copied into the coroutine's parameters, so the adapters stay alive
  // while the lookup is suspended, even if this resolver is destroyed first.
  return look_up_projects(adapters_, std::move(host_id), std::move(token));
}

}  // namespace kestrelyn::runtime
