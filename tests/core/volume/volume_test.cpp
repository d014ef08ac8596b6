/*
 * Checks the volume module's pure pieces without a daemon. It covers the method and target of each
 * request builder, the JSON body sent for create, and how engine answers are reduced to the
 * module's own records. target renders a request against API version 1.41. Each test is a table of
 * named rows, and every failure is reported with the name of its row.
 */
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/volume/volume.hpp"
#include "ipc-types/codec/codec.hpp"

namespace kestrelyn::volume {
namespace {

using Json = nlohmann::json;

// A failed render counts as a test failure and yields an empty target, so that row's comparison
// fails as well.
std::string target(const docker::Request& request) {
  auto built = docker::request_target(request, "1.41");
  EXPECT_TRUE(built.has_value());
  return built.value_or("");
}

TEST(VolumeRequests, PathsAndQueriesFollowTheEngineApi) {
  struct Case {
    const char* name;
    docker::Request request;
    docker::Method method;
    const char* target;
  };
  // Filter maps travel as a URL-encoded JSON object: braces, brackets and quotes are escaped,
  // while colon, comma and = stay literal. An empty list request still sends filters={}, whereas
  // remove and prune leave out the query entirely when their options are absent. The name "a/b"
  // keeps its slash encoded so it stays a single path segment.
  const Case cases[] = {
      {"list without filters sends an empty map", list_request({}), docker::Method::Get,
       "/v1.41/volumes?filters=%7B%7D"},
      {"list with filters", list_request({Filters{{"dangling", {"true"}}}}), docker::Method::Get,
       "/v1.41/volumes?filters=%7B%22dangling%22:%5B%22true%22%5D%7D"},
      {"inspect keeps the name one segment", inspect_request({"a/b"}), docker::Method::Get, "/v1.41/volumes/a%2Fb"},
      {"create", create_request({"data"}), docker::Method::Post, "/v1.41/volumes/create"},
      {"remove without options sends no query", remove_request({"data", std::nullopt}), docker::Method::Delete,
       "/v1.41/volumes/data"},
      {"remove with empty options sends force false", remove_request({"data", ipc::RemoveVolumeConfig{}}),
       docker::Method::Delete, "/v1.41/volumes/data?force=false"},
      {"remove with force", remove_request({"data", ipc::RemoveVolumeConfig{true}}), docker::Method::Delete,
       "/v1.41/volumes/data?force=true"},
      {"prune without options sends no query", prune_request({}), docker::Method::Post, "/v1.41/volumes/prune"},
      {"prune with options but no filters sends an empty map", prune_request({ipc::PruneVolumeOptions{}}),
       docker::Method::Post, "/v1.41/volumes/prune?filters=%7B%7D"},
      {"prune with filters",
       prune_request({ipc::PruneVolumeOptions{Filters{{"label", {"a=1", "b"}}}}}), docker::Method::Post,
       "/v1.41/volumes/prune?filters=%7B%22label%22:%5B%22a=1%22,%22b%22%5D%7D"},
  };
  // Method and target are checked separately so a wrong verb and a wrong path show up as distinct
  // failures.
  for (const auto& c : cases) {
    EXPECT_EQ(c.request.method, c.method) << c.name;
    EXPECT_EQ(target(c.request), c.target) << c.name;
  }
}

// A missing driver becomes local and missing options and labels become empty objects, so the body
// always has these four keys; the last check ties create_request's body to the same serialisation.
TEST(VolumeRequests, CreateBodyAlwaysHasItsFourMembers) {
  EXPECT_EQ(into_engine_options(ipc::CreateVolumeParams{"data"}),
            Json::parse(R"({"Name":"data","Driver":"local","DriverOpts":{},"Labels":{}})"));
  ipc::CreateVolumeParams full{"data", "nfs", std::map<std::string, std::string>{{"size", "1G"}},
                               std::map<std::string, std::string>{{"a", "1"}}};
  EXPECT_EQ(into_engine_options(full),
            Json::parse(R"({"Name":"data","Driver":"nfs","DriverOpts":{"size":"1G"},"Labels":{"a":"1"}})"));
  EXPECT_EQ(*create_request(full).body, into_engine_options(full).dump());
}

// volume_record keeps only the model's members: null optional members are left out, null maps
// become empty objects, and keys the model lacks are dropped while UsageData is kept whole.
TEST(VolumeAnswers, EngineVolumesKeepTheModelsMembersOnly) {
  struct Case {
    const char* name;
    const char* engine;
    const char* expected;
  };
  const Case cases[] = {
      {"nulls of optional members are left out, null maps become empty",
       R"({"Name":"v","Driver":"local","Mountpoint":"/m","Labels":null,"Options":null,"Status":null,"Scope":"local","CreatedAt":"2024-01-01T00:00:00Z"})",
       R"({"Name":"v","Driver":"local","Mountpoint":"/m","Labels":{},"Options":{},"Scope":"local","CreatedAt":"2024-01-01T00:00:00Z"})"},
      {"members of other engine versions are dropped, usage data kept",
       R"({"Name":"v","Driver":"local","Mountpoint":"/m","Labels":{"a":"1"},"Options":{},"UsageData":{"Size":5,"RefCount":1},"Future":1})",
       R"({"Name":"v","Driver":"local","Mountpoint":"/m","Labels":{"a":"1"},"Options":{},"UsageData":{"Size":5,"RefCount":1}})"},
  };
  for (const auto& c : cases) EXPECT_EQ(volume_record(Json::parse(c.engine)), Json::parse(c.expected)) << c.name;
}

// prune_response maps VolumesDeleted and SpaceReclaimed to snake_case, reading absent or null
// members as an empty list and 0; because to_tree sorts keys, space_reclaimed is written first.
TEST(VolumeAnswers, PruneAnswerBecomesSnakeCaseRecord) {
  struct Case {
    const char* name;
    const char* engine;
    const char* written;
  };
  const Case cases[] = {
      {"both members", R"({"VolumesDeleted":["a","b"],"SpaceReclaimed":42})",
       R"({"space_reclaimed":42,"volumes_deleted":["a","b"]})"},
      {"missing members count as nothing", R"({})", R"({"space_reclaimed":0,"volumes_deleted":[]})"},
      {"null members count as nothing", R"({"VolumesDeleted":null,"SpaceReclaimed":null})",
       R"({"space_reclaimed":0,"volumes_deleted":[]})"},
  };
  for (const auto& c : cases) {
    // Procedure results reach the caller with their keys sorted.
    EXPECT_EQ(ipc::to_tree(prune_response(Json::parse(c.engine))).dump(), c.written) << c.name;
  }
}

}  // namespace
}  // namespace kestrelyn::volume
