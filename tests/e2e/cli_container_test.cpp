// The client on a fresh per-user folder against the private engine: it starts its own daemon,
// lists the engine's containers and reports the engine's refusals.

#include <algorithm>

#include <gtest/gtest.h>

#include "tests/e2e/cli_harness.hpp"
#include "tests/support/fixtures.hpp"

namespace {

using kestrelyn::test::CliHome;
using kestrelyn::test::DockerFixture;

// A running container of the test's own, removed with the object.
class RunningContainer {
 public:
  explicit RunningContainer(const DockerFixture& engine)
      : engine_(engine), name_(kestrelyn::test::unique_name("kcli-list")) {
    auto started = kestrelyn::test::run_docker(
        engine_, {"run", "-d", "--name", name_, "kestrelyn-test/busybox:latest", "sleep", "600"});
    EXPECT_TRUE(started.ok()) << started.describe();
  }
  ~RunningContainer() { kestrelyn::test::run_docker(engine_, {"rm", "-f", name_}); }
  const std::string& name() const { return name_; }

 private:
  DockerFixture engine_;
  std::string name_;
};

// The local engine of this home is the fixture's, the way a user's settings would name it.
void point_at(const CliHome& home, const DockerFixture& engine) {
  std::filesystem::create_directories(home.data_dir());
  kestrelyn::test::write_file(home.data_dir() / "persist.json",
                              nlohmann::json{{"persist", {{"dockerSocketPath", engine.socket}}}}.dump());
}

}  // namespace

TEST(CliContainer, ListStartsTheDaemonThenReusesIt) {
  REQUIRE_FIXTURE("docker");
  auto engine = kestrelyn::test::docker_fixture();
  CliHome home;
  point_at(home, engine);
  RunningContainer box(engine);

  auto listed = home.run({"container", "list"});
  ASSERT_TRUE(listed.ok()) << listed.describe();
  auto list = nlohmann::json::parse(listed.out);
  ASSERT_TRUE(list.is_array());
  bool found = false;
  for (const auto& summary : list) {
    if (summary.value("Names", nlohmann::json::array()).dump().find(box.name()) != std::string::npos) {
      found = true;
    }
  }
  EXPECT_TRUE(found) << listed.out;
  auto started = home.discovery();
  ASSERT_TRUE(started);

  auto pretty = home.run({"--pretty", "container", "list"});
  ASSERT_TRUE(pretty.ok()) << pretty.describe();
  EXPECT_NE(pretty.out.find(box.name()), std::string::npos) << pretty.out;
  EXPECT_NE(pretty.out, listed.out);
  EXPECT_GT(std::count(pretty.out.begin(), pretty.out.end(), '\n'), 1);
  EXPECT_EQ(home.discovery()->pid, started->pid);
  EXPECT_FALSE(std::filesystem::exists(home.data_dir() / "daemon-start.lock"));
}

TEST(CliContainer, EngineRefusalIsPrintedOnStandardErrorWithExitOne) {
  REQUIRE_FIXTURE("docker");
  auto engine = kestrelyn::test::docker_fixture();
  CliHome home;
  point_at(home, engine);
  auto missing = kestrelyn::test::unique_name("nope");

  auto answer = home.run({"call", "inspect_container_config", R"({"name":")" + missing + R"("})"});
  EXPECT_EQ(answer.exit_code, 1) << answer.describe();
  EXPECT_EQ(answer.out, "");
  ASSERT_EQ(std::count(answer.err.begin(), answer.err.end(), '\n'), 1) << answer.err;
  auto record = nlohmann::json::parse(answer.err);
  EXPECT_EQ(record.size(), 2u);
  EXPECT_TRUE(answer.err.starts_with("{\"code\":"));
  EXPECT_NE(record.value("message", "").find(missing), std::string::npos) << answer.err;
  // The engine's answer, not a failure of the client's own.
  EXPECT_NE(record.value("code", ""), "http_error");
  EXPECT_NE(record.value("code", ""), "daemon_not_running");
}
