/*
 * Reads compose projects straight from the engine's API through the labels compose puts on
 * containers and networks. list_projects fetches every labelled container, stopped ones included,
 * and group_projects buckets them by project into summaries with counts, a status and the first
 * member's config-file and working-folder labels. remove_project fetches one project's containers,
 * stops the running ones, force-removes each, then removes networks by label and by the default
 * network name, and builds its answer from the counts and failures. Missing or mistyped JSON
 * fields are treated as absent, not as errors.
 */
#include "core/compose/projects.hpp"

#include <map>

#include <nlohmann/json.hpp>

#include "core/docker/client.hpp"
#include "core/docker/to_core_error.hpp"
#include "base/error/try.hpp"

namespace kestrelyn::compose {

namespace asio = boost::asio;
using docker::Request;
using error::CoreError;
using types::ComposeProject;
using types::ComposeStatus;

namespace {

// Absent when Labels is missing or not an object, or when the label is missing or not a string; an
// empty string label is returned as it is.
std::optional<std::string> label_of(const ipc::Json& container, std::string_view name) {
  auto labels = container.find("Labels");
  if (labels == container.end() || !labels->is_object()) return std::nullopt;
  auto value = labels->find(std::string(name));
  if (value == labels->end() || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

// Returns an empty string for a missing or non-string member, so callers treat an empty value and
// a missing one alike; a container without Id is skipped on that basis.
std::string text_member(const ipc::Json& object, const char* key) {
  auto found = object.find(key);
  if (found == object.end() || !found->is_string()) return {};
  return found->get<std::string>();
}

// Three containers with two running give Partial, three with three give Running. With none
// running, one exited container makes the whole project Exited, otherwise Stopped.
ComposeStatus status_of(const std::vector<const ipc::Json*>& containers, std::uint64_t running) {
  if (running > 0) return running == containers.size() ? ComposeStatus::Running : ComposeStatus::Partial;
  for (const auto* container : containers) {
    if (text_member(*container, "State") == "exited") return ComposeStatus::Exited;
  }
  // Created, paused or restarting containers run nothing either.
  return ComposeStatus::Stopped;
}

// filters_text("label", "a=b") gives {"label":["a=b"]}, the JSON the engine takes in its filters
// query.
std::string filters_text(std::string_view filter, std::string value) {
  ipc::Json filters = {{std::string(filter), ipc::Json::array({std::move(value)})}};
  return filters.dump();
}

Request networks_request(std::string_view filter, std::string value) {
  auto request = Request::get({"networks"});
  request.with_query("filters", filters_text(filter, std::move(value)));
  return request;
}

// Removes each listed network that has an Id and, when `exact_name` is given, exactly that
// name. Nothing here fails the removal of a project: a network still in use or already gone
// is left to the engine.
asio::awaitable<void> remove_networks(Engine engine, Request listing, std::optional<std::string> exact_name,
                                      async::CancellationToken token) {
  // A failed listing, or one that is not an array, ends silently with nothing removed.
  auto listed = co_await engine->call_json(std::move(listing), token);
  if (!listed || !listed->is_array()) co_return;
  for (const auto& network : *listed) {
    auto id = text_member(network, "Id");
    if (id.empty()) continue;
    // The exact comparison drops networks the name filter matched only by containing the name.
    if (exact_name && text_member(network, "Name") != *exact_name) continue;
    auto remove = Request::del({"networks", id});
    auto removed = co_await engine->call(std::move(remove), token);
    base::ignore_error(removed, "a network that cannot go stays for the user to see");
  }
}

}  // namespace

std::vector<ComposeProject> group_projects(const ipc::Json& containers) {
  // std::map keeps project names sorted, so the output is in name order; the pointers refer into
  // containers, which outlives the map.
  std::map<std::string, std::vector<const ipc::Json*>> projects;
  if (containers.is_array()) {
    for (const auto& container : containers) {
      // Non-object entries and containers without the project label are dropped; input that is not
      // an array yields an empty list.
      if (!container.is_object()) continue;
      auto project = label_of(container, kProjectLabel);
      if (!project) continue;
      projects[*project].push_back(&container);
    }
  }
  std::vector<ComposeProject> out;
  out.reserve(projects.size());
  for (const auto& [name, members] : projects) {
    ComposeProject project;
    project.name = name;
    project.container_count = members.size();
    for (const auto* container : members) {
      if (text_member(*container, "State") == "running") ++project.running_count;
    }
    project.status = status_of(members, project.running_count);
    // front() is valid because a bucket is only created by pushing a member into it.
    project.config_files = label_of(*members.front(), kConfigFilesLabel);
    project.working_dir = label_of(*members.front(), kWorkingDirLabel);
    out.push_back(std::move(project));
  }
  return out;
}

Request project_containers_request(std::optional<std::string> project) {
  std::string label(kProjectLabel);
  // Without a project the filter is the bare label key, matching any value; with "web" it is
  // "com.docker.compose.project=web". all=true adds stopped containers.
  if (project) label += "=" + *project;
  auto request = Request::get({"containers", "json"});
  request.with_query("all", "true");
  request.with_query("filters", filters_text("label", std::move(label)));
  return request;
}

asio::awaitable<std::expected<std::vector<ComposeProject>, CoreError>> list_projects(Engine engine,
                                                                                     async::CancellationToken token) {
  auto listing = project_containers_request(std::nullopt);
  auto listed = co_await engine->call_json(std::move(listing), std::move(token));
  if (!listed) co_return std::unexpected(docker::to_core_error(listed.error()));
  co_return group_projects(*listed);
}

asio::awaitable<std::expected<std::string, CoreError>> remove_project(Engine engine, ipc::ComposeRemoveParams params,
                                                                      async::CancellationToken token) {
  auto listing = project_containers_request(params.project_name);
  auto listed = co_await engine->call_json(std::move(listing), token);
  if (!listed) co_return std::unexpected(docker::to_core_error(listed.error()));
  const bool remove_volumes = params.remove_volumes.value_or(false);
  std::int32_t removed = 0;
  std::vector<std::string> failures;
  if (listed->is_array()) {
    for (const auto& container : *listed) {
      auto id = text_member(container, "Id");
      if (id.empty()) continue;
      // A running container is asked to stop with a 5-second timeout first; its failure is ignored
      // because force=true below removes it anyway.
      if (text_member(container, "State") == "running") {
        auto stop = Request::post({"containers", id, "stop"});
        stop.with_query("t", "5");
        auto stopped = co_await engine->call(std::move(stop), token);
        base::ignore_error(stopped, "the forced removal below ends it anyway");
      }
      auto remove = Request::del({"containers", id});
      // v follows remove_volumes, which defaults to false, and link=false leaves links alone.
      remove.with_query("v", remove_volumes ? "true" : "false");
      remove.with_query("force", "true");
      remove.with_query("link", "false");
      auto gone = co_await engine->call(std::move(remove), token);
      if (gone) {
        ++removed;
      } else {
        // Each failure names the container Id and the engine's description of the error.
        failures.push_back("Failed to remove container " + id + ": " + docker::describe(gone.error()));
      }
    }
  }
  // Networks are removed whatever happened to the containers, before the answer is decided.
  auto labelled = networks_request("label", std::string(kProjectLabel) + "=" + params.project_name);
  co_await remove_networks(engine, std::move(labelled), std::nullopt, token);
  // Project "web" gives "web_default", compared exactly in remove_networks.
  const std::string default_network = params.project_name + "_default";
  auto named = networks_request("name", default_network);
  co_await remove_networks(engine, std::move(named), default_network, token);

  auto joined = [&](std::string_view separator) {
    std::string text;
    for (const auto& failure : failures) {
      if (!text.empty()) text += separator;
      text += failure;
    }
    return text;
  };
  // No failures, including no containers at all, answers success: "Removed 0 containers".
  if (failures.empty()) co_return "Removed " + std::to_string(removed) + " containers";
  // Partial success is still a success, with each failure listed after the count, separated by ";
  // ".
  if (removed > 0) {
    co_return "Removed " + std::to_string(removed) + " containers, but some failed: " + joined("; ");
  }
  // Fails only when every container that was tried failed; the messages are joined one per line.
  co_return std::unexpected(CoreError::other(joined("\n")));
}

}  // namespace kestrelyn::compose
