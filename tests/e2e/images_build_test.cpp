// Building through the daemon's stream route: the context as the engine receives it, and a
// failing step.

#include <string>

#include <gtest/gtest.h>

#include "tests/e2e/images_daemon.hpp"

namespace kestrelyn::test {
namespace {

namespace fs = std::filesystem;
using ipc::Json;

Json build_params(const fs::path& dockerfile, const std::string& tag) {
  return {{"dockerfilePath", dockerfile.string()}, {"dockerfile", "Dockerfile"}, {"t", tag},
          {"remote", ""}, {"q", false}, {"nocache", false}, {"cachefrom", Json::array()},
          {"pull", false}, {"rm", true}, {"forcerm", true}, {"cpusetcpus", ""},
          {"buildargs", Json::object()}, {"squash", false}, {"labels", Json::object()},
          {"networkmode", ""}, {"platform", ""}, {"target", ""}};
}

TEST(ImagesBuild, DockerignoreAndModesReachTheImage) {
  REQUIRE_FIXTURE("docker");
  ImagesDaemon daemon;
  TempDir context("kb");
  test::write_file(context / "Dockerfile", "FROM kestrelyn-test/busybox:latest\nCOPY . /app\n");
  test::write_file(context / "tool.sh", "#!/bin/sh\necho tool\n", fs::perms(0755));
  test::write_file(context / "ignored.txt", "secret");
  test::write_file(context / ".dockerignore", "ignored.txt\n");
  const std::string tag = unique_name("ke-build");
  ScopedImageNames names;
  names.add(tag);

  auto frames = daemon.stream("/v1/image/build:stream", build_params(context / "Dockerfile", tag));
  ASSERT_FALSE(frames.empty());
  EXPECT_EQ(frames.back()["type"], "end") << frames_text(frames);
  const auto data = frames_of(frames, "data");
  ASSERT_FALSE(data.empty());
  EXPECT_EQ(data.front()["payload"].size(), 4u);

  auto shown = run_docker(docker_fixture(), {"run", "--rm", "--network", "none", tag, "sh", "-c",
                                             "ls -A /app | sort; stat -c %a /app/tool.sh"});
  ASSERT_TRUE(shown.ok()) << shown.describe();
  EXPECT_EQ(shown.out, ".dockerignore\nDockerfile\ntool.sh\n755\n");
}

TEST(ImagesBuild, AFailingRunEndsWithAnErrorFrameCarryingTheEnginesText) {
  REQUIRE_FIXTURE("docker");
  ImagesDaemon daemon;
  TempDir context("kb");
  test::write_file(context / "Dockerfile", "FROM kestrelyn-test/busybox:latest\nRUN exit 7\n");
  auto frames = daemon.stream("/v1/image/build:stream", build_params(context / "Dockerfile", unique_name("ke-fail")));
  ASSERT_FALSE(frames.empty());
  const auto& last = frames.back();
  EXPECT_EQ(last["type"], "error") << frames_text(frames);
  EXPECT_EQ(last["payload"]["code"], "other_error");
  EXPECT_NE(last["payload"]["message"].get<std::string>().find("returned a non-zero code: 7"),
            std::string::npos)
      << last.dump();
  EXPECT_TRUE(frames_of(frames, "end").empty());
}

// A record sent around the client's own check: the daemon refuses a Dockerfile path that names
// no file before it packs anything ("/nonexistent" would have it pack "/").
TEST(ImagesBuild, AMissingDockerfileEndsTheStreamBeforePacking) {
  REQUIRE_FIXTURE("docker");
  ImagesDaemon daemon;
  TempDir context("kb");
  struct Case {
    std::string path;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"/nonexistent", "Dockerfile not found: /nonexistent"},
      {context.path().string(), context.path().string() + " is a directory; give the Dockerfile's path"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto frames = daemon.stream("/v1/image/build:stream", build_params(c.path, unique_name("ke-none")));
    ASSERT_EQ(frames.size(), 1u) << frames_text(frames);
    EXPECT_EQ(frames[0]["type"], "error");
    EXPECT_EQ(frames[0]["payload"]["message"], c.message);
  }
}

}  // namespace
}  // namespace kestrelyn::test
