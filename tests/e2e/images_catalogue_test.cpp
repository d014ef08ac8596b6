// The catalogue procedures and registry search through the daemon's routes.

#include <string>

#include <gtest/gtest.h>

#include "tests/core/hub/search_api_server.hpp"
#include "tests/e2e/images_daemon.hpp"

namespace kestrelyn::test {
namespace {

using ipc::Json;

TEST(ImagesCatalogue, ListTagHistoryAndConfirmedRemoval) {
  REQUIRE_FIXTURE("docker");
  ImagesDaemon daemon;
  const std::string repository = unique_name("ke-cat");
  ScopedImageNames names;
  names.add(repository + ":latest");
  auto tagged = daemon.call("/v1/image/tag", {{"image", "kestrelyn-test/busybox:latest"}, {"repo", repository}});
  ASSERT_EQ(tagged.status, 200u) << tagged.body;
  EXPECT_TRUE(engine_has_image(repository + ":latest"));

  auto listed = daemon.call("/v1/image/list", Json::object());
  ASSERT_EQ(listed.status, 200u) << listed.body;
  bool found = false;
  for (const auto& summary : Json::parse(listed.body)) {
    for (const auto& tag : summary.value("RepoTags", Json::array())) found = found || tag == repository + ":latest";
  }
  EXPECT_TRUE(found);

  auto history = daemon.call("/v1/image/history", {{"image", repository}});
  ASSERT_EQ(history.status, 200u) << history.body;
  EXPECT_FALSE(Json::parse(history.body).empty());

  auto removed = daemon.call("/v1/image/remove", {{"image", repository}, {"options", {{"force", false}}}}, true);
  ASSERT_EQ(removed.status, 200u) << removed.body;
  EXPECT_FALSE(engine_has_image(repository + ":latest"));

  auto missing = daemon.call("/v1/image/inspect", {{"image", repository}});
  EXPECT_EQ(missing.status, 500u);
  EXPECT_TRUE(Json::parse(missing.body)["error"].get<std::string>().starts_with(
      "Docker responded with status code 404: "))
      << missing.body;
}

TEST(ImagesCatalogue, RegistrySearchIsMappedAndRateLimitsAreCoded) {
  SearchApiServer api({{200,
                        {{"Content-Type", "application/json"}},
                        R"({"count":1,"next":null,"results":[{"repo_name":"library/busybox",)"
                        R"("short_description":"tiny","star_count":3,"is_official":true}]})"},
                       {429, {{"Retry-After", "7"}}, ""}});
  ImagesDaemon daemon({"KESTRELYN_HUB_BASE_URL=" + api.base_url()});

  auto found = daemon.daemon().post("/v1/call/hub_search", R"({"params":{"query":"busybox"},"confirm":false})");
  ASSERT_EQ(found.status, 200u) << found.body;
  EXPECT_EQ(found.body,
            R"({"count":1,"next":null,"previous":null,"results":[{"isAutomated":null,"isOfficial":true,)"
            R"("pullCount":null,"repoName":"library/busybox","shortDescription":"tiny","starCount":3}]})");
  ASSERT_EQ(api.requests().size(), 1u);
  EXPECT_EQ(api.requests()[0].target, "/v2/search/repositories/?query=busybox&page=1&page_size=25");

  auto limited = daemon.daemon().post("/v1/call/hub_search", R"({"params":{"query":"busybox"},"confirm":false})");
  EXPECT_EQ(limited.status, 429u);
  EXPECT_EQ(Json::parse(limited.body),
            Json::parse(R"({"error":{"code":"hub_rate_limited","message":"docker hub rate limited",)"
                        R"("details":{"retry_after_secs":7}}})"));
}

}  // namespace
}  // namespace kestrelyn::test
