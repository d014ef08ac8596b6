/*
 * Checks how image operations become Docker Engine API requests, without a running engine. Each
 * builder returns a docker::Request, and request_target renders its path and query for API version
 * 1.41. The cases compare the method and rendered target of each catalogue request, the rule that
 * builds a pull reference, the headers sent by pull and push, and the ordered query of a build.
 * The expected strings fix percent-encoding, parameter order, and which parameters are sent even
 * when empty.
 */
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "core/image/engine_requests.hpp"
#include "core/image/registry_auth.hpp"

namespace kestrelyn::image {
namespace {

using Query = std::vector<std::pair<std::string, std::string>>;

// If rendering fails, the failure is recorded and an empty string is compared, so the case fails
// on its target instead of throwing.
std::string target(const docker::Request& request) {
  auto built = docker::request_target(request, "1.41");
  EXPECT_TRUE(built.has_value());
  return built.value_or("");
}

// Returns the first header with exactly this name, or "<absent>" so a missing header differs from
// one sent as an empty string.
std::string header(const docker::Request& request, const std::string& name) {
  for (const auto& [key, value] : request.headers) {
    if (key == name) return value;
  }
  return "<absent>";
}

TEST(ImageRequests, PathsAndQueriesFollowTheEngineApi) {
  using Filters = std::map<std::string, std::vector<std::string>>;
  struct Case {
    const char* name;
    docker::Request request;
    docker::Method method;
    const char* target;
  };
  // The slashes of a reference are encoded as %2F so "reg:5000/team/app:1" stays one path segment,
  // while colons stay literal. Absent options omit the query entirely; present but empty options
  // send every flag at its default. JSON in a query is percent-encoded, so an empty filter map
  // becomes %7B%7D.
  const Case cases[] = {
      {"list sends no query", list_request(), docker::Method::Get, "/v1.41/images/json"},
      {"inspect keeps a reference one segment", inspect_request({"reg:5000/team/app:1"}),
       docker::Method::Get, "/v1.41/images/reg:5000%2Fteam%2Fapp:1/json"},
      {"remove without options sends no query", remove_request({"app", std::nullopt}),
       docker::Method::Delete, "/v1.41/images/app"},
      {"remove with empty options sends both flags false",
       remove_request({"app", ipc::RemoveImageOptions{}}), docker::Method::Delete,
       "/v1.41/images/app?force=false&noprune=false"},
      {"remove with force", remove_request({"app", ipc::RemoveImageOptions{true, std::nullopt}}),
       docker::Method::Delete, "/v1.41/images/app?force=true&noprune=false"},
      {"tag without a tag tags latest", tag_request({"app", "reg/app", std::nullopt}),
       docker::Method::Post, "/v1.41/images/app/tag?repo=reg/app&tag=latest"},
      {"tag with an empty tag sends it empty", tag_request({"app", "reg/app", ""}),
       docker::Method::Post, "/v1.41/images/app/tag?repo=reg/app&tag="},
      {"history", history_request({"app"}), docker::Method::Get, "/v1.41/images/app/history"},
      {"search sends the term and no filters", search_request({"web server"}), docker::Method::Get,
       "/v1.41/images/search?term=web%20server&filters=%7B%7D"},
      {"prune without options sends no query", prune_request({std::nullopt}), docker::Method::Post,
       "/v1.41/images/prune"},
      {"prune with options but no filters sends an empty object",
       prune_request({ipc::PruneImagesOptions{}}), docker::Method::Post,
       "/v1.41/images/prune?filters=%7B%7D"},
      {"prune with filters", prune_request({ipc::PruneImagesOptions{Filters{{"dangling", {"false"}}}}}),
       docker::Method::Post, "/v1.41/images/prune?filters=%7B%22dangling%22:%5B%22false%22%5D%7D"},
      {"export", export_request({"app:1", "/tmp/a.tar"}), docker::Method::Get,
       "/v1.41/images/app:1/get"},
      {"import without quiet", import_request({"/tmp/a.tar", std::nullopt}), docker::Method::Post,
       "/v1.41/images/load?quiet=false"},
      {"import quiet", import_request({"/tmp/a.tar", true}), docker::Method::Post,
       "/v1.41/images/load?quiet=true"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.request.method, c.method);
    EXPECT_EQ(target(c.request), c.target);
  }
}

TEST(ImageRequests, PullReferenceAddsATagOnlyWhereNoneIsNamed) {
  struct Case {
    std::string image;
    std::optional<ipc::PullImageOptions> options;
    std::string reference;
  };
  // A tag is appended only when the image names neither a tag nor a digest, and a tag in the image
  // wins over the options. The port colon in "myreg:5000" is not taken for a tag. An empty tag
  // still adds the colon, so "app" with "" gives "app:", and an empty image gives ":latest".
  const Case cases[] = {
      {"app", std::nullopt, "app:latest"},
      {"app", ipc::PullImageOptions{std::nullopt}, "app:latest"},
      {"app", ipc::PullImageOptions{"2"}, "app:2"},
      {"app:2", ipc::PullImageOptions{"3"}, "app:2"},
      {"myreg:5000/team/app", std::nullopt, "myreg:5000/team/app:latest"},
      {"myreg:5000/team/app:beta", ipc::PullImageOptions{"x"}, "myreg:5000/team/app:beta"},
      {"app@sha256:abcd", ipc::PullImageOptions{"1"}, "app@sha256:abcd"},
      {"reg:5000/app@sha256:abcd", std::nullopt, "reg:5000/app@sha256:abcd"},
      {"app", ipc::PullImageOptions{""}, "app:"},
      {"", std::nullopt, ":latest"},
  };
  for (const auto& c : cases) {
    ipc::PullImageParams params{c.image, c.options, std::nullopt, "t1"};
    EXPECT_EQ(progress::pull_reference(params), c.reference) << c.image;
  }
}

TEST(ImageRequests, PullSendsEmptyCompanionsAndAnEmptyAuthWithoutCredentials) {
  // Without credentials the pull still sends X-Registry-Auth, set to an empty string, and sends no
  // body.
  auto request = progress::pull_request({"app", std::nullopt, std::nullopt, "t1"});
  EXPECT_EQ(request.method, docker::Method::Post);
  // fromImage carries the full reference, while fromSrc, repo, tag and platform are still sent,
  // empty.
  EXPECT_EQ(target(request),
            "/v1.41/images/create?fromImage=app:latest&fromSrc=&repo=&tag=&platform=");
  EXPECT_EQ(header(request, "X-Registry-Auth"), "");
  EXPECT_FALSE(request.body.has_value());
}

TEST(ImageRequests, PushAlwaysSendsAuthAndTheTagOnlyWhenGiven) {
  auto bare = progress::push_request({"reg:5000/app", std::nullopt, std::nullopt});
  EXPECT_EQ(target(bare), "/v1.41/images/reg:5000%2Fapp/push");
  EXPECT_EQ(header(bare, "Content-Type"), "application/json");
  // Unlike pull, push without credentials sends the encoding of a default EngineAuthConfig rather
  // than an empty header.
  EXPECT_EQ(header(bare, "X-Registry-Auth"),
            progress::registry_auth_header(progress::EngineAuthConfig{}));
  auto tagged = progress::push_request({"reg:5000/app", "v1", std::nullopt});
  // The tag enters the query only when one is given.
  EXPECT_EQ(target(tagged), "/v1.41/images/reg:5000%2Fapp/push?tag=v1");
}

TEST(ImageRequests, BuildQueryFollowsTheEngineOrderAndAlwaysAsksForTheClassicBuilder) {
  ipc::BuildImageParams params;
  params.dockerfile_path = "/work/app/Dockerfile";
  params.dockerfile = "Dockerfile";
  params.t = "app:1";
  params.q = true;
  params.cachefrom = {"base:1"};
  params.rm = true;
  params.memswap = -1;
  params.cpuquota = 50000;
  params.buildargs = {{"A", "1"}};
  params.labels = {{"x", "y"}};
  params.version = "2";
  // Parameters appear in a fixed order. Unset numeric ones such as memory, and an unset
  // extrahosts, are left out, while strings such as remote, networkmode and target are sent empty.
  // cachefrom, buildargs and labels are JSON-encoded, and version comes out as 1 although params
  // set 2.
  const Query expected = {
      {"dockerfile", "Dockerfile"}, {"t", "app:1"},       {"remote", ""},
      {"q", "true"},                {"nocache", "false"}, {"cachefrom", R"(["base:1"])"},
      {"pull", "false"},            {"rm", "true"},       {"forcerm", "false"},
      {"memswap", "-1"},            {"cpusetcpus", ""},   {"cpuquota", "50000"},
      {"buildargs", R"({"A":"1"})"}, {"squash", "false"}, {"labels", R"({"x":"y"})"},
      {"networkmode", ""},          {"platform", ""},     {"target", ""},
      {"version", "1"},
  };
  // The query is compared as a vector of pairs, so both order and values must match.
  EXPECT_EQ(progress::build_image_options(params), expected);

  // Setting the optional members inserts each one at its own fixed place, as the key list below
  // shows.
  params.extrahosts = "db:10.0.0.2";
  params.memory = 1024;
  params.cpushares = 2;
  params.cpuperiod = 100000;
  params.shmsize = 64;
  params.cachefrom.clear();
  params.buildargs.clear();
  auto full = progress::build_image_options(params);
  std::vector<std::string> keys;
  for (const auto& [key, value] : full) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"dockerfile", "t", "extrahosts", "remote", "q",
                                            "nocache", "cachefrom", "pull", "rm", "forcerm",
                                            "memory", "memswap", "cpushares", "cpusetcpus",
                                            "cpuperiod", "cpuquota", "buildargs", "shmsize",
                                            "squash", "labels", "networkmode", "platform",
                                            "target", "version"}));
  // Cleared lists are still sent: index 6 is cachefrom as an empty JSON array, and index 16 is
  // buildargs as an empty object.
  EXPECT_EQ(full[6].second, "[]");
  EXPECT_EQ(full[16].second, "{}");

  // The build request carries the given archive as its body, typed application/x-tar, and sends
  // X-Registry-Config empty.
  auto request = progress::build_request(params, "archive");
  EXPECT_EQ(request.method, docker::Method::Post);
  EXPECT_EQ(request.content_type, "application/x-tar");
  EXPECT_EQ(request.body, "archive");
  EXPECT_EQ(header(request, "X-Registry-Config"), "");
}

}  // namespace
}  // namespace kestrelyn::image
