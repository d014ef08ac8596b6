// `kestrelyn image pull` follows the daemon's pull stream from the private registry.

#include <algorithm>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "tests/e2e/cli_commands_session.hpp"
#include "tests/support/text_lines.hpp"

namespace kestrelyn::test {
namespace {

// A fresh image in the private registry that the engine does not have.
std::string registry_image(const DockerFixture& engine, const RegistryFixture& registry) {
  // The image is tagged into the registry, pushed, then removed locally, so a later pull has to
  // fetch it over the network. The steps use EXPECT, so the reference is returned even when one of
  // them fails.
  const std::string reference = registry.address + "/" + unique_name("kstream") + ":v1";
  EXPECT_TRUE(run_docker(engine, {"tag", "kestrelyn-test/busybox:latest", reference}).ok());
  EXPECT_TRUE(run_docker(engine, {"push", reference}).ok());
  EXPECT_TRUE(run_docker(engine, {"rmi", reference}).ok());
  return reference;
}

// `docker image inspect` succeeds only when the engine holds the reference.
bool engine_has(const DockerFixture& engine, const std::string& reference) {
  return run_docker(engine, {"image", "inspect", reference}).ok();
}

TEST(CliStreamProgress, PullRendersOneLinePerProgressRecordAndExitsZero) {
  REQUIRE_FIXTURE("docker");
  REQUIRE_FIXTURE("registry");
  const auto engine = docker_fixture();
  CliSession session;
  session.start_daemon(engine);
  // Each test makes a fresh reference, so no earlier pull can leave the image cached.
  const std::string reference = registry_image(engine, registry_fixture());

  auto pulled = session.run({"image", "pull", reference});
  ASSERT_TRUE(pulled.ok()) << pulled.describe();
  const auto lines = lines_of(pulled.out);
  ASSERT_FALSE(lines.empty()) << pulled.describe();
  // The id comes first: the engine names the tag as the id of its first message.
  const std::string repository = reference.substr(reference.find('/') + 1, reference.rfind(':') - reference.find('/') - 1);
  EXPECT_EQ(lines.front(), "v1 Pulling from " + repository) << pulled.out;
  EXPECT_NE(pulled.out.find("Status: Downloaded newer image for " + reference), std::string::npos) << pulled.out;
  for (const auto& line : lines) {
    EXPECT_FALSE(line.empty());
    EXPECT_NE(line.front(), '{') << "text mode prints no frames: " << line;
    // Text mode writes each progress record on its own line instead of overwriting it in place
    // with carriage returns.
    EXPECT_EQ(line.find('\r'), std::string::npos);
  }
  EXPECT_TRUE(engine_has(engine, reference));
  (void)run_docker(engine, {"rmi", reference});
}

TEST(CliStreamProgress, PullWithJsonReprintsEveryFrame) {
  REQUIRE_FIXTURE("docker");
  REQUIRE_FIXTURE("registry");
  const auto engine = docker_fixture();
  CliSession session;
  session.start_daemon(engine);
  const std::string reference = registry_image(engine, registry_fixture());

  auto pulled = session.run({"image", "pull", "--json", reference});
  ASSERT_TRUE(pulled.ok()) << pulled.describe();
  const auto lines = lines_of(pulled.out);
  ASSERT_GE(lines.size(), 2u) << pulled.out;
  for (const auto& line : lines) {
    const auto frame = ipc::Json::parse(line, nullptr, false);
    ASSERT_TRUE(frame.is_object()) << line;
    // "seq" is written as the first key of every frame, so it starts every line.
    EXPECT_TRUE(line.starts_with("{\"seq\":")) << line;
    EXPECT_TRUE(frame["type"] == "data" || frame["type"] == "heartbeat" || frame["type"] == "end") << line;
    if (frame["type"] == "data") {
      // Every key of the progress record is written, null when the engine left it out.
      EXPECT_EQ(frame["payload"].size(), 5u) << line;
    }
  }
  // A pull that succeeds ends with an end frame, not an error frame.
  EXPECT_EQ(ipc::Json::parse(lines.back())["type"], "end");
  (void)run_docker(engine, {"rmi", reference});
}

TEST(CliStreamProgress, AFailedPullEndsWithItsErrorAndANonZeroStatus) {
  REQUIRE_FIXTURE("docker");
  REQUIRE_FIXTURE("registry");
  const auto engine = docker_fixture();
  CliSession session;
  session.start_daemon(engine);
  // A name that was never pushed, so the registry has nothing to serve and the pull must fail.
  const std::string missing = registry_fixture().address + "/" + unique_name("kmissing") + ":v1";

  auto text = session.run({"image", "pull", missing});
  // In text mode the stream's error frame becomes exit 1 and a stream_error record on standard
  // error.
  EXPECT_EQ(text.exit_code, 1) << text.describe();
  EXPECT_NE(text.err.find(R"({"code":"stream_error","message":"stream ended with error: code=)"), std::string::npos)
      << text.describe();

  auto json = session.run({"image", "pull", "--json", missing});
  EXPECT_EQ(json.exit_code, 1) << json.describe();
  const auto lines = lines_of(json.out);
  ASSERT_FALSE(lines.empty()) << json.describe();
  // With --json the error frame itself is printed last on standard output, and the exit status is
  // still 1.
  EXPECT_EQ(ipc::Json::parse(lines.back())["type"], "error") << json.out;
}

TEST(CliStreamProgress, BuildShowsTheBuildOutputAndAFailingStepFailsTheCommand) {
  REQUIRE_FIXTURE("docker");
  const auto engine = docker_fixture();
  CliSession session;
  session.start_daemon(engine);
  TempDir context("kbs");
  // A FROM step and one RUN step, so the engine numbers them as two steps: "Step 1/2", then "Step
  // 2/2".
  write_file(context / "Dockerfile", "FROM kestrelyn-test/busybox:latest\nRUN echo built-marker\n");
  const std::string tag = unique_name("kstream-build") + ":v1";

  // --forcerm: the steps' containers go with the build, so none stays on the shared engine.
  auto built = session.run({"image", "build", (context / "Dockerfile").string(), "--tag", tag, "--rm", "--forcerm"});
  ASSERT_TRUE(built.ok()) << built.describe();
  const auto lines = lines_of(built.out);
  ASSERT_FALSE(lines.empty());
  EXPECT_TRUE(lines.front().starts_with("Step 1/2 : FROM kestrelyn-test/busybox:latest")) << built.out;
  // The RUN step's own output, on a line of its own and without the engine's line end.
  EXPECT_NE(std::find(lines.begin(), lines.end(), "built-marker"), lines.end()) << built.out;
  EXPECT_TRUE(engine_has(engine, tag));
  (void)run_docker(engine, {"rmi", "-f", tag});

  // The same context file is rewritten so its RUN step exits with status 7; the engine's error
  // names that code, and the command must fail with exit 1.
  write_file(context / "Dockerfile", "FROM kestrelyn-test/busybox:latest\nRUN exit 7\n");
  auto failed = session.run(
      {"image", "build", (context / "Dockerfile").string(), "--tag", unique_name("kstream-fail"), "--rm", "--forcerm"});
  EXPECT_EQ(failed.exit_code, 1) << failed.describe();
  EXPECT_NE(failed.err.find("returned a non-zero code: 7"), std::string::npos) << failed.err;
}

}  // namespace
}  // namespace kestrelyn::test
