// Pushing to and pulling from the private registries through the daemon's stream routes.

#include <string>

#include <gtest/gtest.h>

#include "base/text/base64.hpp"
#include "tests/e2e/images_daemon.hpp"
#include "tests/support/process.hpp"

namespace kestrelyn::test {
namespace {

using ipc::Json;

std::vector<std::string> registry_tags(const RegistryFixture& registry, const std::string& repository) {
  std::vector<std::string> argv{"curl", "-s"};
  if (!registry.user.empty()) argv.insert(argv.end(), {"-u", registry.user + ":" + registry.password});
  argv.push_back("http://" + registry.address + "/v2/" + repository + "/tags/list");
  auto listed = run_process(argv);
  auto body = Json::parse(listed.out, nullptr, false);
  std::vector<std::string> tags;
  if (body.is_object() && body["tags"].is_array()) {
    for (const auto& tag : body["tags"]) tags.push_back(tag.get<std::string>());
  }
  return tags;
}

// The stream's last frame is its end; everything before it is data or heartbeats.
void expect_clean_end(const std::vector<Json>& frames) {
  ASSERT_FALSE(frames.empty());
  EXPECT_EQ(frames.back()["type"], "end") << frames_text(frames);
  EXPECT_TRUE(frames_of(frames, "error").empty()) << frames_text(frames);
  EXPECT_FALSE(frames_of(frames, "data").empty());
  for (std::size_t i = 0; i < frames.size(); ++i) EXPECT_EQ(frames[i]["seq"], i);
}

void expect_one_error(const std::vector<Json>& frames) {
  ASSERT_FALSE(frames.empty());
  EXPECT_EQ(frames.back()["type"], "error") << frames_text(frames);
  EXPECT_EQ(frames_of(frames, "error").size(), 1u);
  EXPECT_TRUE(frames_of(frames, "end").empty());
}

TEST(ImagesRegistry, TagPushRemovePullBack) {
  REQUIRE_FIXTURE("docker");
  REQUIRE_FIXTURE("registry");
  ImagesDaemon daemon;
  auto registry = registry_fixture();
  const std::string name = unique_name("ke-push");
  const std::string repository = registry.address + "/" + name;
  ScopedImageNames names;
  names.add(repository + ":v1");

  auto tagged = daemon.call("/v1/image/tag", {{"image", "kestrelyn-test/busybox:latest"}, {"repo", repository}, {"tag", "v1"}});
  ASSERT_EQ(tagged.status, 200u) << tagged.body;
  EXPECT_EQ(tagged.body, "null");

  auto pushed = daemon.stream("/v1/image/push:stream", {{"image", repository}, {"tag", "v1"}});
  expect_clean_end(pushed);
  const auto first = frames_of(pushed, "data").front()["payload"];
  EXPECT_TRUE(first.contains("status") && first.contains("progress") && first.contains("error"));
  EXPECT_EQ(registry_tags(registry, name), std::vector<std::string>{"v1"});

  auto unconfirmed = daemon.call("/v1/image/remove", {{"image", repository + ":v1"}});
  EXPECT_EQ(unconfirmed.status, 400u);
  EXPECT_TRUE(engine_has_image(repository + ":v1"));
  auto removed = daemon.call("/v1/image/remove", {{"image", repository + ":v1"}}, true);
  ASSERT_EQ(removed.status, 200u) << removed.body;
  EXPECT_FALSE(engine_has_image(repository + ":v1"));

  auto pulled = daemon.stream("/v1/image/pull:stream",
                              {{"image", repository}, {"options", {{"tag", "v1"}}}, {"taskId", "e2e-pull"}});
  expect_clean_end(pulled);
  for (const auto& frame : frames_of(pulled, "data")) {
    const auto& payload = frame["payload"];
    EXPECT_EQ(payload.size(), 5u) << payload.dump();
    EXPECT_TRUE(payload["error"].is_null());
  }
  auto inspected = daemon.call("/v1/image/inspect", {{"image", repository + ":v1"}});
  EXPECT_EQ(inspected.status, 200u) << inspected.body;
}

TEST(ImagesRegistry, PullingAMissingRepositoryEndsWithOneError) {
  REQUIRE_FIXTURE("docker");
  REQUIRE_FIXTURE("registry");
  ImagesDaemon daemon;
  const std::string repository = registry_fixture().address + "/" + unique_name("ke-missing");
  auto frames = daemon.stream("/v1/image/pull:stream", {{"image", repository}, {"taskId", "t"}});
  expect_one_error(frames);
  EXPECT_FALSE(frames.back()["payload"]["message"].get<std::string>().empty());
}

TEST(ImagesRegistry, PullWithCredentialsFromTheAuthRegistry) {
  REQUIRE_FIXTURE("docker");
  REQUIRE_FIXTURE("auth-registry");
  ImagesDaemon daemon;
  auto registry = auth_registry_fixture();
  const std::string repository = registry.address + "/" + unique_name("ke-auth");
  const Json credentials{{"username", registry.user},
                         {"credential", base::text::base64_encode(registry.password)},
                         {"serveraddress", registry.address}};
  ScopedImageNames names;
  names.add(repository + ":latest");
  ASSERT_TRUE(run_docker(docker_fixture(), {"tag", "kestrelyn-test/busybox:latest", repository}).ok());

  auto refused = daemon.stream("/v1/image/push:stream", {{"image", repository}});
  expect_one_error(refused);
  EXPECT_EQ(refused.back()["payload"]["code"], "other_error");

  auto pushed = daemon.stream("/v1/image/push:stream", {{"image", repository}, {"credentials", credentials}});
  expect_clean_end(pushed);
  ASSERT_TRUE(run_docker(docker_fixture(), {"rmi", repository}).ok());

  auto anonymous = daemon.stream("/v1/image/pull:stream", {{"image", repository}, {"taskId", "a"}});
  expect_one_error(anonymous);
  EXPECT_FALSE(engine_has_image(repository + ":latest"));

  auto logged_in = daemon.stream("/v1/image/pull:stream",
                                 {{"image", repository}, {"credentials", credentials}, {"taskId", "b"}});
  expect_clean_end(logged_in);
  EXPECT_TRUE(engine_has_image(repository + ":latest"));
}

}  // namespace
}  // namespace kestrelyn::test
