// Detection and the health check through a runner of the tests' own.

#include <future>

#include <gtest/gtest.h>

#include "core/wsl/detect.hpp"
#include "core/wsl/health.hpp"
#include "tests/core/wsl/scripted_runner.hpp"
#include "tests/support/await.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

namespace wsl = kestrelyn::wsl;
namespace ipc = kestrelyn::ipc;
using kestrelyn::test::run_awaitable;
using kestrelyn::test::TempDir;
using namespace kestrelyn::test::wsl_fake;
using R = ipc::WslHealthReason;
using namespace std::chrono_literals;

// The connect timeout is cut to 200 ms so rows with a closed port give up quickly.
wsl::WslRuntimeConfig health_config(const std::filesystem::path& data) {
  auto config = wsl::WslRuntimeConfig::create(data, data / "alpine-rootfs.tar.gz", true);
  config.timings.health_connect_timeout = 200ms;
  return config;
}

// Healthy only when all three checks pass. Otherwise the reason follows the first failure in this
// order: port unreachable, then docker info failed, then dockerd missing. Each input is echoed
// back unchanged in its own field.
TEST(WslHealth, VerdictTable) {
  const struct {
    bool dockerd, reachable, info;
    bool healthy;
    std::optional<R> reason;
  } rows[] = {
      {true, true, true, true, std::nullopt},
      {true, false, true, false, R::PingFailed},
      {false, false, false, false, R::PingFailed},
      {true, true, false, false, R::DockerInfoFailed},
      {false, true, false, false, R::DockerInfoFailed},
      {false, true, true, false, R::ProcessMissing},
  };
  for (const auto& row : rows) {
    const auto health = wsl::health_verdict(row.dockerd, row.reachable, row.info);
    EXPECT_EQ(health.healthy, row.healthy);
    EXPECT_EQ(health.reason, row.reason);
    EXPECT_EQ(health.port_reachable, row.reachable);
    EXPECT_EQ(health.docker_info_ok, row.info);
    EXPECT_EQ(health.dockerd_running, row.dockerd);
  }
}

// A stopped distribution ends the check after the listing: only "wsl -l -v" runs.
TEST(WslHealth, AStoppedDistributionIsVmStoppedWithoutFurtherProbes) {
  TempDir scratch("kw");
  FakeHost host;
  host.distro_running = false;
  auto runtime = wsl::WslRuntime::with_runner(health_config(scratch.path()), host.runner);
  const auto health = run_awaitable(wsl::check_daemon_health(runtime, 1));
  EXPECT_EQ(health, (wsl::DaemonHealth{.reason = R::VmStopped}));
  EXPECT_EQ(host.runner->calls(), std::vector<std::string>{"wsl -l -v"});

  // A runner that refuses everything reads the same way.
  const auto refused = run_awaitable(wsl::check_daemon_health(wsl::WslRuntime::create(health_config(scratch.path())), 1));
  EXPECT_EQ(refused, (wsl::DaemonHealth{.reason = R::VmStopped}));
}

// Rows spell DaemonHealth as healthy, port reachable, info ok, dockerd running and reason. A blank
// version and a refused info command both count as info failed. The port comes from
// find_available_port, and a Listener opens it only in rows that should be listening.
TEST(WslHealth, FindingsOfARunningDistribution) {
  TempDir scratch("kw");
  auto port = wsl::find_available_port();
  ASSERT_TRUE(port);
  struct Row {
    const char* name;
    bool listening;
    OutputResult info;
    OutputResult pgrep;
    wsl::DaemonHealth expected;
  };
  const Row rows[] = {
      {"healthy", true, ok("27.3.1\n"), ok("412\n"), {true, true, true, true, std::nullopt}},
      {"no dockerd", true, ok("27.3.1\n"), failed(), {false, true, true, false, R::ProcessMissing}},
      {"port closed", false, ok("27.3.1\n"), ok("412\n"), {false, false, true, true, R::PingFailed}},
      {"blank info", true, ok(" \n\t"), ok("412\n"), {false, true, false, true, R::DockerInfoFailed}},
      {"info refused", true, refused("x"), ok("412\n"), {false, true, false, true, R::DockerInfoFailed}},
  };
  for (const auto& row : rows) {
    FakeHost host;
    host.runner->on(inside("docker info --format {{.ServerVersion}}"), row.info);
    host.runner->on(inside("pgrep -x dockerd"), row.pgrep);
    std::optional<Listener> engine;
    if (row.listening) engine.emplace(*port);
    auto runtime = wsl::WslRuntime::with_runner(health_config(scratch.path()), host.runner);
    EXPECT_EQ(run_awaitable(wsl::check_daemon_health(runtime, *port)), row.expected) << row.name;
  }
}

// The info handler blocks until the promise is set, so the 20 ms deadline passes first: the reason
// becomes Timeout, with info and dockerd both false, and pgrep never runs.
TEST(WslHealth, DockerInfoPastItsDeadlineIsTimeoutAndSkipsPgrep) {
  TempDir scratch("kw");
  FakeHost host;
  std::promise<void> release;
  auto released = release.get_future().share();
  host.runner->on(inside("docker info"), [released](const std::string&) {
    released.wait();
    return ok("27.3.1\n");
  });
  auto config = health_config(scratch.path());
  config.timings.docker_info_deadline = 20ms;
  auto runtime = wsl::WslRuntime::with_runner(config, host.runner);
  auto port = wsl::find_available_port();
  ASSERT_TRUE(port);
  Listener engine(*port);
  const auto health = run_awaitable(wsl::check_daemon_health(runtime, *port));
  // Released only after the check returns, so the blocked handler can finish and the runner is not
  // left waiting.
  release.set_value();
  EXPECT_EQ(health, (wsl::DaemonHealth{false, true, false, false, R::Timeout}));
  EXPECT_EQ(host.runner->count(inside("pgrep")), 0u);
}

// The default runner refuses everything, so nothing reads as installed; the status is PingFailed
// and Idle, with every other field at its default.
TEST(WslDetect, OnThisPlatformNothingIsInstalled) {
  TempDir scratch("kw");
  auto status = run_awaitable(wsl::detect_status(wsl::WslRuntime::create(health_config(scratch.path()))));
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, (ipc::WslEngineStatus{.health_reason = R::PingFailed, .daemon_state = ipc::WslDaemonState::Idle}));
}

// A failing wsl --status stops the distribution probes, but the virtualization service query still
// runs and reads as enabled with the fake's answer.
TEST(WslDetect, WithoutWslNoDistributionProbeRuns) {
  TempDir scratch("kw");
  FakeHost host;
  host.runner->on("wsl --status", failed());
  auto status = run_awaitable(wsl::detect_status(wsl::WslRuntime::with_runner(health_config(scratch.path()), host.runner)));
  ASSERT_TRUE(status);
  EXPECT_FALSE(status->wsl_installed);
  EXPECT_TRUE(status->vm_platform_enabled);
  EXPECT_FALSE(status->distro_exists);
  EXPECT_FALSE(status->distro_running);
  EXPECT_EQ(host.runner->calls(), (std::vector<std::string>{"wsl --status", "sc query vmcompute"}));
}

TEST(WslDetect, ProbesFollowWhatTheOneBeforeFound) {
  TempDir scratch("kw");
  FakeHost host;
  // The distribution runs, dockerd does not, socat does: no version probe, socat still probed.
  host.runner->on(inside("pgrep -x dockerd"), failed());
  host.runner->on(inside("pgrep -x socat"), ok("77\n"));
  // The same runtime serves all three detections below, while handlers are swapped between them.
  auto runtime = wsl::WslRuntime::with_runner(health_config(scratch.path()), host.runner);
  auto status = run_awaitable(wsl::detect_status(runtime));
  ASSERT_TRUE(status);
  EXPECT_TRUE(status->distro_exists);
  EXPECT_TRUE(status->distro_running);
  EXPECT_FALSE(status->dockerd_running);
  EXPECT_TRUE(status->socat_running);
  EXPECT_EQ(status->docker_version, std::nullopt);
  EXPECT_EQ(host.runner->count(inside("docker version")), 0u);
  // No port known: the health check does not run and the reason is pingFailed.
  EXPECT_FALSE(status->healthy);
  EXPECT_EQ(status->health_reason, R::PingFailed);
  EXPECT_EQ(status->port, std::nullopt);

  // The version is taken as printed, untrimmed.
  host.runner->on(inside("pgrep -x dockerd"), ok("412\n"));
  host.runner->on(inside("docker version --format {{.Server.Version}}"), ok("27.3.1\n"));
  status = run_awaitable(wsl::detect_status(runtime));
  ASSERT_TRUE(status);
  EXPECT_EQ(status->docker_version, "27.3.1\n");

  // A refused probe inside the distribution ends detection with its error.
  host.runner->on(inside("pgrep -x socat"), refused("socat probe refused"));
  status = run_awaitable(wsl::detect_status(runtime));
  ASSERT_FALSE(status);
  EXPECT_EQ(kestrelyn::error::describe(status.error()), "socat probe refused");
}

// package_install_phase picks a phase from what an installer line mentions: a line naming both
// compose and socat maps to compose, and anything unrecognised, including an empty line, falls
// back to InstallingDocker.
TEST(WslDetect, InstallerLinePhases) {
  const struct {
    const char* line;
    ipc::WslSetupPhase phase;
  } rows[] = {
      {"(3/12) Installing socat (1.7.4.4-r1)", ipc::WslSetupPhase::InstallingSocat},
      {"Docker, compose, and socat already installed, skipping...", ipc::WslSetupPhase::InstallingCompose},
      {"(9/12) Installing docker-cli-compose (2.27.0-r2)", ipc::WslSetupPhase::InstallingCompose},
      {"Executing docker-openrc DAEMON hook", ipc::WslSetupPhase::ConfiguringDaemon},
      {"writing reconfig", ipc::WslSetupPhase::ConfiguringDaemon},
      {"Installation attempt 1/3...", ipc::WslSetupPhase::InstallingDocker},
      {"INSTALL_SUCCESS", ipc::WslSetupPhase::InstallingDocker},
      {"", ipc::WslSetupPhase::InstallingDocker},
  };
  for (const auto& row : rows) EXPECT_EQ(wsl::package_install_phase(row.line), row.phase) << row.line;
}

}  // namespace
