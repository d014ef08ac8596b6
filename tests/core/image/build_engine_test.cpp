/*
 * Runs image builds against a real Docker engine and checks the results with the docker CLI. Each
 * test is skipped unless the docker fixture is available. build_all starts progress::build and
 * drains its stream into data messages, errors and an ended flag, then cancels the token.
 * BuiltImage gives each test a unique tag and removes that image when the test finishes, whatever
 * the outcome.
 */
#include <string>

#include <gtest/gtest.h>
#include <unistd.h>

#include "core/image/image.hpp"
#include "core/image/progress.hpp"
#include "tests/core/image/image_engine_support.hpp"
#include "tests/support/temp_dir.hpp"

namespace kestrelyn::image {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using testing::Drained;

asio::awaitable<Drained<ipc::BuildImageProgress>> build_all(Engine engine, ipc::BuildImageParams params) {
  async::CancellationToken token;
  auto executor = co_await asio::this_coro::executor;
  auto stream = progress::build(executor, std::move(engine), std::move(params), token);
  auto seen = co_await testing::drain(std::move(stream));
  // The stream is fully drained before the token is cancelled, so cancellation never cuts a build
  // short here.
  token.cancel();
  co_return seen;
}

ipc::BuildImageParams build_params(std::string dockerfile_path, std::optional<std::string> context,
                                   std::string tag) {
  ipc::BuildImageParams params;
  params.dockerfile_path = std::move(dockerfile_path);
  params.context_path = std::move(context);
  // The Dockerfile's name inside the packed context, while dockerfile_path locates the file on
  // disk.
  params.dockerfile = "Dockerfile";
  params.t = std::move(tag);
  // In the engine's build API, rm removes intermediate containers after a successful build, and
  // forcerm removes them even after a failed one.
  params.rm = true;
  params.forcerm = true;
  return params;
}

std::string all_output(const Drained<ipc::BuildImageProgress>& seen) {
  std::string text;
  // Messages without stream text add nothing.
  for (const auto& message : seen.data) text += message.stream.value_or("");
  return text;
}

// Removes the built image when the test ends.
struct BuiltImage {
  std::string tag = test::unique_name("kt-build");
  // The removal's result is ignored, since a failed build leaves no image to remove.
  ~BuiltImage() { (void)testing::docker_cli({"rmi", "-f", tag}); }
};

TEST(ImageBuildEngine, ContextHonoursDockerignoreAndKeepsModesAndLongNames) {
  REQUIRE_FIXTURE("docker");
  auto engine = testing::open_engine();
  test::TempDir context;
  fs::create_directories(context / "node_modules/pkg");
  test::write_file(context / "Dockerfile",
                   std::string("FROM ") + testing::kTestImage + "\nCOPY . /app\n");
  test::write_file(context / "run.sh", "#!/bin/sh\necho ran\n", fs::perms(0755));
  test::write_file(context / "notes.txt", "kept", fs::perms(0640));
  test::write_file(context / "secret.env", "TOKEN=1");
  test::write_file(context / "node_modules/pkg/index.js", "x");
  const std::string long_name = std::string(120, 'l') + ".txt";
  test::write_file(context / long_name, "long");
  test::write_file(context / ".dockerignore", "secret.env\nnode_modules\n");
  BuiltImage image;

  auto built = test::run_awaitable(
      build_all(engine, build_params((context / "Dockerfile").string(), std::nullopt, image.tag)));
  ASSERT_TRUE(built.ended) << testing::errors_text(built.errors);
  // "Step 2/2" in the engine's output shows that the COPY step ran.
  EXPECT_NE(all_output(built).find("Step 2/2 : COPY . /app"), std::string::npos) << all_output(built);

  auto listed = testing::docker_cli(
      {"run", "--rm", "--network", "none", image.tag, "sh", "-c",
       "ls -A /app | sort; stat -c '%a %n' /app/run.sh /app/notes.txt; /app/run.sh"});
  ASSERT_TRUE(listed.ok()) << listed.describe();
  // .dockerignore and Dockerfile are copied because the ignore file does not list them. secret.env
  // and node_modules are gone, and modes 755 and 640 survive packing.
  EXPECT_EQ(listed.out, ".dockerignore\nDockerfile\n" + long_name +
                            "\nnotes.txt\nrun.sh\n755 /app/run.sh\n640 /app/notes.txt\nran\n");
}

TEST(ImageBuildEngine, AFailingStepEndsWithTheEnginesText) {
  REQUIRE_FIXTURE("docker");
  auto engine = testing::open_engine();
  test::TempDir context;
  test::write_file(context / "Dockerfile",
                   std::string("FROM ") + testing::kTestImage + "\nRUN echo about to fail && exit 3\n");
  BuiltImage image;
  auto built = test::run_awaitable(
      build_all(engine, build_params((context / "Dockerfile").string(), std::nullopt, image.tag)));
  // A failing RUN ends the stream without ended set, with exactly one error carrying the engine's
  // text. Output printed before the failure is still streamed, and no data message carries an
  // error.
  EXPECT_FALSE(built.ended);
  ASSERT_EQ(built.errors.size(), 1u);
  EXPECT_EQ(built.errors[0].kind, error::CoreErrorKind::Other);
  EXPECT_NE(describe(built.errors[0]).find("returned a non-zero code: 3"), std::string::npos)
      << describe(built.errors[0]);
  EXPECT_NE(all_output(built).find("about to fail"), std::string::npos);
  for (const auto& message : built.data) EXPECT_FALSE(message.error.has_value());
}

TEST(ImageBuildEngine, ABareDockerfileNameBuildsFromTheWorkingDirectory) {
  REQUIRE_FIXTURE("docker");
  auto engine = testing::open_engine();
  test::TempDir context;
  test::write_file(context / "Dockerfile",
                   std::string("FROM ") + testing::kTestImage + "\nCOPY marker /marker\n");
  test::write_file(context / "marker", "here");
  BuiltImage image;
  const auto previous = fs::current_path();
  // The bare name is resolved against the working directory. That directory is restored before any
  // assertion, so a failure cannot leave later tests in the wrong place.
  fs::current_path(context.path());
  auto built = test::run_awaitable(build_all(engine, build_params("Dockerfile", std::nullopt, image.tag)));
  fs::current_path(previous);
  ASSERT_TRUE(built.ended) << testing::errors_text(built.errors);
  auto shown = testing::docker_cli({"run", "--rm", "--network", "none", image.tag, "cat", "/marker"});
  EXPECT_EQ(shown.out, "here");
}

TEST(ImageBuildEngine, AMissingContextFailsBeforeTheEngine) {
  REQUIRE_FIXTURE("docker");
  auto engine = testing::open_engine();
  test::TempDir dir;
  const auto missing = (dir / "nowhere").string();
  // The context is a missing directory. The error comes before any engine output, and no image is
  // created.
  auto built = test::run_awaitable(build_all(engine, build_params("Dockerfile", missing, "kt-never")));
  EXPECT_FALSE(built.ended);
  EXPECT_TRUE(built.data.empty());
  ASSERT_EQ(built.errors.size(), 1u);
  EXPECT_EQ(describe(built.errors[0]), "Context path does not exist: " + missing);
  EXPECT_FALSE(testing::image_present("kt-never"));
}

}  // namespace
}  // namespace kestrelyn::image
