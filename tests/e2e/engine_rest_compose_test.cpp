// Compose projects through the daemon's routes: a busybox stack deployed, listed, stopped,
// started and removed on the fixture engine, and the pull stream against the fixture registry.
// Debian's docker-compose stands in for the `docker compose` sub-command through the tests'
// `docker` wrapper.

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "tests/e2e/engine_rest_daemon.hpp"

namespace kestrelyn::test {
namespace {

using namespace std::chrono_literals;

// A one-service project whose container stops at once when asked to.
std::string busybox_stack() {
  // sleep 300 keeps the container running for the whole test. stop_grace_period 1s keeps each stop
  // short.
  return "services:\n"
         "  web:\n"
         "    image: kestrelyn-test/busybox:latest\n"
         "    command: [\"sleep\", \"300\"]\n"
         "    stop_grace_period: 1s\n";
}

// Returns the first project with that exact name, or a null Json when there is none; the tests use
// the null to assert absence.
Json project_named(const Json& projects, const std::string& name) {
  for (const auto& project : projects) {
    if (project["name"] == name) return project;
  }
  return Json();
}

// Splits on line feeds and drops empty pieces: "a\n\nb\n" gives {"a","b"}, and empty text gives
// none.
std::vector<std::string> words(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < text.size()) {
    auto end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    if (end > start) out.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

std::vector<std::string> project_containers(const std::string& project) {
  // -q prints one id per line, and -a includes stopped containers, so a stopped project still
  // counts. Matching uses the compose project label.
  auto listed = run_docker(docker_fixture(), {"ps", "-a", "-q", "--filter", "label=com.docker.compose.project=" + project});
  EXPECT_TRUE(listed.ok()) << listed.describe();
  return words(listed.out);
}

// inspect succeeds only if a network with that name exists.
bool network_exists(const std::string& name) { return run_docker(docker_fixture(), {"network", "inspect", name}).ok(); }

// The compose files this daemon wrote for deployments and has not removed.
std::vector<std::filesystem::path> stack_files_of(std::uint32_t pid) {
  // Collects temporary-directory entries whose names start with kestrelyn-stack-<pid>-. For pid
  // 4242, the prefix is kestrelyn-stack-4242-.
  std::vector<std::filesystem::path> found;
  const std::string prefix = "kestrelyn-stack-" + std::to_string(pid) + "-";
  for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::temp_directory_path())) {
    if (entry.path().filename().string().starts_with(prefix)) found.push_back(entry.path());
  }
  return found;
}

// Removes a project's containers and networks whatever the test left behind.
struct ProjectCleanup {
  std::vector<std::string> projects;
  // Runs on every way out of the test, including a failed ASSERT. Results are ignored, so removing
  // something already gone does no harm.
  ~ProjectCleanup() {
    for (const auto& project : projects) {
      for (const auto& id : project_containers(project)) run_docker(docker_fixture(), {"rm", "-f", id});
      run_docker(docker_fixture(), {"network", "rm", project + "_default"});
    }
  }
};

TEST(EngineRestCompose, DeployListStopStartAndRemoveOnlyThatProject) {
  REQUIRE_FIXTURE("docker");
  EngineRestDaemon daemon(docker_fixture());
  const auto project = unique_name("kecp");
  // Its default network's name contains the first project's: the engine's name filter alone
  // would take it for the first one's.
  const auto neighbour = "x" + project;
  // Built before any deploy, so cleanup covers both projects even if deploying stops halfway.
  ProjectCleanup cleanup{{project, neighbour}};

  for (const auto& name : {project, neighbour}) {
    auto deployed = daemon.ok("/v1/compose/deploy",
                              {{"projectName", name}, {"composeContent", busybox_stack()}, {"envVars", Json::object()}});
    ASSERT_TRUE(deployed.is_object()) << deployed.dump();
    EXPECT_TRUE(deployed["output"].is_string());
    // The warning key must be present and null.
    EXPECT_TRUE(deployed.contains("warning") && deployed["warning"].is_null()) << deployed.dump();
  }
  EXPECT_TRUE(stack_files_of(daemon.pid()).empty()) << "the deployment's compose file was left behind";

  auto listed = project_named(daemon.ok("/v1/compose/list", Json::object()), project);
  ASSERT_FALSE(listed.is_null());
  EXPECT_EQ(listed["status"], "running");
  EXPECT_EQ(listed["containerCount"], 1);
  EXPECT_EQ(listed["runningCount"], 1);
  EXPECT_TRUE(listed["configFiles"].is_string()) << listed.dump();

  // The deployment's own file is gone: later commands name one of the caller's, as a user would.
  TempDir dir("kcf");
  std::ofstream(dir / "compose.yml") << busybox_stack();
  // configFiles has surrounding spaces and a trailing empty item. The commands below succeed only
  // if the list resolves to compose.yml in workingDir.
  const Json options = {{"projectName", project}, {"configFiles", " compose.yml , "}, {"workingDir", dir.path().string()}};

  // A service name starting with '-' is refused with 400 before the tool runs.
  auto refused = daemon.call("/v1/compose/stop", with(options, {{"service", "-web"}}));
  EXPECT_EQ(refused.status, 400u);
  EXPECT_EQ(Json::parse(refused.body)["error"], "bad request: invalid param: service must not start with \"-\"");

  auto stopped = daemon.ok("/v1/compose/stop", options);
  EXPECT_TRUE(stopped.is_string()) << stopped.dump();
  listed = project_named(daemon.ok("/v1/compose/list", Json::object()), project);
  EXPECT_EQ(listed["status"], "exited") << listed.dump();
  EXPECT_EQ(listed["runningCount"], 0);
  // The neighbour is still running, so the stop touched only the named project.
  EXPECT_EQ(project_named(daemon.ok("/v1/compose/list", Json::object()), neighbour)["status"], "running");

  daemon.ok("/v1/compose/start", with(options, {{"service", "web"}}));
  EXPECT_EQ(project_named(daemon.ok("/v1/compose/list", Json::object()), project)["status"], "running");

  // Without confirmation the removal is refused, and the project's container is still there.
  auto unconfirmed = daemon.call("/v1/compose/remove", {{"projectName", project}});
  EXPECT_EQ(unconfirmed.status, 400u);
  EXPECT_EQ(project_containers(project).size(), 1u);

  // The same request with the extra true argument removes the container and the project's default
  // network.
  auto removed = daemon.ok("/v1/compose/remove", {{"projectName", project}}, true);
  EXPECT_EQ(removed, "Removed 1 containers");
  EXPECT_TRUE(project_containers(project).empty());
  EXPECT_FALSE(network_exists(project + "_default"));
  // The neighbour's network name contains the project's name, yet it survives, so removal did not
  // match names by substring.
  EXPECT_TRUE(network_exists(neighbour + "_default")) << "another project's network was removed";
  EXPECT_EQ(project_containers(neighbour).size(), 1u);
  EXPECT_TRUE(project_named(daemon.ok("/v1/compose/list", Json::object()), project).is_null());

  EXPECT_EQ(daemon.ok("/v1/compose/remove", {{"projectName", neighbour}}, true), "Removed 1 containers");
  EXPECT_FALSE(network_exists(neighbour + "_default"));
  // Removing a project that is already gone still succeeds and reports 0.
  EXPECT_EQ(daemon.ok("/v1/compose/remove", {{"projectName", neighbour}}, true), "Removed 0 containers");
}

TEST(EngineRestCompose, AFailingToolReportsItsStandardError) {
  REQUIRE_FIXTURE("docker");
  EngineRestDaemon daemon(docker_fixture());
  TempDir dir("kcf");
  // An empty working directory has no compose file. The 500 must carry the tool's own message,
  // which names docker-compose.yml.
  auto failed = daemon.call("/v1/compose/up", {{"projectName", unique_name("kecf")}, {"workingDir", dir.path().string()}});
  EXPECT_EQ(failed.status, 500u);
  auto text = Json::parse(failed.body)["error"].get<std::string>();
  EXPECT_NE(text.find("docker-compose.yml"), std::string::npos) << "the tool's own words about the missing file: " << text;

  // services given as a list instead of a map makes the deploy fail. The compose file written for
  // it must still be removed.
  auto deployed = daemon.call("/v1/compose/deploy",
                              {{"projectName", unique_name("kecf")}, {"composeContent", "services: [not, a, map]\n"},
                               {"envVars", Json::object()}});
  EXPECT_EQ(deployed.status, 500u) << deployed.body;
  EXPECT_TRUE(stack_files_of(daemon.pid()).empty()) << "a failed deployment left its compose file behind";
}

// Pushes the test image to the fixture registry under a fresh name and forgets it locally, so
// only a pull can bring it back.
std::string image_only_in_registry() {
  // A fresh repository name under the registry's address, so no earlier run's image can already be
  // there.
  const auto reference = registry_fixture().address + "/" + unique_name("kt") + "/busybox:1";
  // Tag, push, then remove the local name, in that order: each step needs the one before it.
  for (std::vector<std::string> args : {std::vector<std::string>{"tag", "kestrelyn-test/busybox:latest", reference},
                                        {"push", reference},
                                        {"rmi", reference}}) {
    auto done = run_docker(docker_fixture(), args);
    EXPECT_TRUE(done.ok()) << done.describe();
  }
  return reference;
}

// Overwrites compose.yml in dir with one service, app, using the given image, and returns the pull
// parameters for it.
Json pull_params(const TempDir& dir, const std::string& project, const std::string& image) {
  std::ofstream(dir / "compose.yml") << "services:\n  app:\n    image: " + image + "\n";
  return {{"projectName", project}, {"configFiles", "compose.yml"}, {"workingDir", dir.path().string()}, {"service", "app"}};
}

TEST(EngineRestCompose, PullStreamsEveryLineOfTheToolThenEnds) {
  REQUIRE_FIXTURE("docker");
  REQUIRE_FIXTURE("registry");
  EngineRestDaemon daemon(docker_fixture());
  TempDir dir("kcp");
  const auto image = image_only_in_registry();
  // Extra names on the shared test image would confuse tests that list it.
  struct Untag {
    std::string image;
    // Removes the pulled image's name at scope exit, after the test's checks.
    ~Untag() { run_docker(docker_fixture(), {"rmi", image}); }
  } untag{image};

  auto frames = daemon.stream("/v1/compose/pull:stream", pull_params(dir, unique_name("kepl"), image));
  auto data = frames_of_type(frames, "data");
  ASSERT_FALSE(data.empty()) << all_frames(frames);
  for (const auto& frame : data) {
    EXPECT_EQ(frame["payload"]["service"], "app") << frame.dump();
    EXPECT_TRUE(frame["payload"]["stream"] == "stdout" || frame["payload"]["stream"] == "stderr") << frame.dump();
    auto line = frame["payload"]["line"].get<std::string>();
    // Each frame holds one line with its terminator stripped, CR included.
    EXPECT_EQ(line.find_first_of("\r\n"), std::string::npos) << "line terminators are not part of a line";
  }
  // The stream must end with an end frame after the tool exits successfully.
  EXPECT_EQ(frames.back()["type"], "end") << all_frames(frames);
  EXPECT_TRUE(run_docker(docker_fixture(), {"image", "inspect", image}).ok()) << "the pull did not bring the image";
}

TEST(EngineRestCompose, PullRelaysEveryLineOfBothOutputsInEveryRun) {
  REQUIRE_FIXTURE("docker");
  // The `docker` the daemon runs writes three lines to each output without a pause, the way
  // a tool that reports progress and problems at once does.
  TempDir tools("kct");
  {
    std::ofstream tool(tools / "docker");
    // The script prints three lines to standard output, then three to standard error, and exits 0
    // whatever arguments it gets.
    tool << "#!/bin/sh\nprintf 'out 1\\nout 2\\nout 3\\n'\nprintf 'err 1\\nerr 2\\nerr 3\\n' >&2\n";
  }
  // owner_all gives the owner read, write and execute, which the script needs in order to run.
  std::filesystem::permissions(tools / "docker", std::filesystem::perms::owner_all);
  auto engine = docker_fixture();
  engine.wrapper_dir = tools.path().string();
  EngineRestDaemon daemon(engine);
  TempDir dir("kcp");
  const std::vector<std::string> out{"out 1", "out 2", "out 3"};
  const std::vector<std::string> err{"err 1", "err 2", "err 3"};
  // Fifty runs to catch lines lost or misordered between the two outputs. Each run must relay all
  // six lines, each output's three in order, and finish with an end frame. The image name is never
  // used, because the script ignores its arguments.
  for (int run = 0; run < 50; ++run) {
    auto frames = daemon.stream("/v1/compose/pull:stream", pull_params(dir, "keplines", "unused"));
    std::vector<std::string> seen_out, seen_err;
    for (const auto& frame : frames_of_type(frames, "data")) {
      EXPECT_EQ(frame["payload"]["service"], "app") << frame.dump();
      const auto line = frame["payload"]["line"].get<std::string>();
      (frame["payload"]["stream"] == "stdout" ? seen_out : seen_err).push_back(line);
    }
    ASSERT_EQ(seen_out, out) << "run " << run << ":\n" << all_frames(frames);
    ASSERT_EQ(seen_err, err) << "run " << run << ":\n" << all_frames(frames);
    ASSERT_FALSE(frames.empty());
    ASSERT_EQ(frames.back()["type"], "end") << "run " << run << ":\n" << all_frames(frames);
  }
}

TEST(EngineRestCompose, PullOfAMissingImageEndsWithTheExitStatus) {
  REQUIRE_FIXTURE("docker");
  REQUIRE_FIXTURE("registry");
  EngineRestDaemon daemon(docker_fixture());
  TempDir dir("kcp");
  // A repository that was never pushed, so the pull must fail.
  const auto image = registry_fixture().address + "/" + unique_name("kt") + "/missing:1";

  auto frames = daemon.stream("/v1/compose/pull:stream", pull_params(dir, unique_name("kepm"), image));
  ASSERT_FALSE(frames.empty());
  const auto& last = frames.back();
  ASSERT_EQ(last["type"], "error") << all_frames(frames);
  EXPECT_EQ(last["payload"]["code"], "other_error");
  // The error frame carries the tool's exit status.
  EXPECT_EQ(last["payload"]["message"], "docker compose pull exited with status 1");
  bool told_why = false;
  // A data frame from standard error mentioning "manifest" must come before the final error frame.
  for (const auto& frame : frames_of_type(frames, "data")) {
    told_why = told_why || (frame["payload"]["stream"] == "stderr" &&
                            frame["payload"]["line"].get<std::string>().find("manifest") != std::string::npos);
  }
  EXPECT_TRUE(told_why) << "the tool's own error lines come before the error frame:\n" << all_frames(frames);
}

// Processes whose command line mentions `text`.
std::vector<pid_t> processes_mentioning(const std::string& text) {
  // Only /proc entries with all-digit names are processes. cmdline separates arguments with NUL
  // bytes, and a substring search across them still finds the text. A process that exits mid-scan
  // reads as empty and is skipped.
  std::vector<pid_t> found;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const auto name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream file(entry.path() / "cmdline");
    std::string cmdline((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (cmdline.find(text) != std::string::npos) found.push_back(static_cast<pid_t>(std::stol(name)));
  }
  return found;
}

TEST(EngineRestCompose, AClientThatGoesAwayEndsThePull) {
  REQUIRE_FIXTURE("docker");
  EngineRestDaemon daemon(docker_fixture());
  // A registry that accepts connections and never answers keeps the pull waiting.
  int silent = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(silent, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 in the zeroed address lets the kernel choose a free port, which getsockname reads back.
  ASSERT_EQ(::bind(silent, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  // The socket listens but never accepts, so connections sit in the backlog unanswered.
  ASSERT_EQ(::listen(silent, 16), 0);
  socklen_t length = sizeof(address);
  ::getsockname(silent, reinterpret_cast<sockaddr*>(&address), &length);
  const auto image = "127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/kt/hang:1";
  TempDir dir("kcp");
  const auto project = unique_name("kepc");

  bool still_pulling = false;
  // A connection waiting in the silent registry's backlog: the pull has reached it and hangs there.
  auto pull_reached_the_registry = [&] {
    pollfd waiting{silent, POLLIN, 0};
    return ::poll(&waiting, 1, 0) == 1;
  };
  daemon.stream("/v1/compose/pull:stream", pull_params(dir, project, image), {}, [&] {
    // The tool must be seen waiting on its pull, so its end below can only be our doing.
    if (!eventually(pull_reached_the_registry, 20s)) return true;
    // still_pulling is recorded inside the callback, before the stream call returns.
    still_pulling = !processes_mentioning(project).empty();
    return true;
  });
  ASSERT_TRUE(still_pulling) << "the compose tool was not seen pulling";
  // Left alone, the engine gives up on such a registry after about 25 seconds.
  EXPECT_TRUE(eventually([&] { return processes_mentioning(project).empty(); }, 5s))
      << "the compose tool outlived its client";
  ::close(silent);
}

}  // namespace
}  // namespace kestrelyn::test
