/*
 * Checks how a container listing is grouped into compose projects and the engine request that
 * fetches that listing. container builds one listing entry with Id, State and Labels, adding the
 * project label unless project is null, and the grouped result is written through ipc::to_tree and
 * compared as JSON.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/compose/projects.hpp"
#include "core/docker/request.hpp"
#include "ipc-types/codec/codec.hpp"

namespace kestrelyn::compose {
namespace {

using Json = nlohmann::json;

Json container(const char* project, const char* state, Json extra_labels = Json::object()) {
  Json labels = std::move(extra_labels);
  // With a null project the entry has no project label and is left out of every group, like the
  // entry with no Labels at all.
  if (project) labels["com.docker.compose.project"] = project;
  return {{"Id", std::string("id-") + (project ? project : "none") + state}, {"State", state}, {"Labels", labels}};
}

TEST(ComposeProjects, ContainersGroupIntoProjectsSortedByName) {
  const Json first_labels = {{"com.docker.compose.project.config_files", "a.yml,b.yml"}};
  const Json later_labels = {{"com.docker.compose.project.working_dir", "/srv/later"}};
  // Expected from this listing: projects sorted by name; "running" when all run, "partial" when
  // only some do, "exited" when none runs and one has exited, "stopped" when the rest are created
  // or paused; runningCount counts only "running" states.
  Json listing = Json::array({
      container("zeta", "running", first_labels),
      container("alpha", "exited"),
      container("zeta", "running", later_labels),
      container(nullptr, "running"),
      {{"Id", "no-labels"}, {"State", "running"}},
      container("alpha", "created"),
      container("mixed", "running"),
      container("mixed", "running"),
      container("mixed", "exited"),
      container("fresh", "created"),
      container("fresh", "paused"),
  });
  Json written = Json::array();
  for (const auto& project : group_projects(listing)) written.push_back(ipc::to_tree(project));
  EXPECT_EQ(written, Json::parse(R"([
    {"name":"alpha","status":"exited","configFiles":null,"workingDir":null,"containerCount":2,"runningCount":0},
    {"name":"fresh","status":"stopped","configFiles":null,"workingDir":null,"containerCount":2,"runningCount":0},
    {"name":"mixed","status":"partial","configFiles":null,"workingDir":null,"containerCount":3,"runningCount":2},
    {"name":"zeta","status":"running","configFiles":"a.yml,b.yml","workingDir":null,"containerCount":2,"runningCount":2}
  ])")) << "the first container's labels count, not a later one's";
  // An empty listing gives no projects.
  EXPECT_TRUE(group_projects(Json::array()).empty());
}

TEST(ComposeProjects, ListingAsksForEveryLabelledContainer) {
  auto all = docker::request_target(project_containers_request(std::nullopt), "1.41");
  // all=true takes stopped containers too; the filters value is percent-encoded JSON asking for
  // the project label, and naming a project appends "=shop" to that label so only its containers
  // match.
  EXPECT_EQ(*all, "/v1.41/containers/json?all=true&filters=%7B%22label%22:%5B%22com.docker.compose.project%22%5D%7D");
  auto one = docker::request_target(project_containers_request("shop"), "1.41");
  EXPECT_EQ(*one,
            "/v1.41/containers/json?all=true&filters=%7B%22label%22:%5B%22com.docker.compose.project=shop%22%5D%7D");
}

}  // namespace
}  // namespace kestrelyn::compose
