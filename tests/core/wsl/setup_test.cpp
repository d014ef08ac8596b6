// The setup stream through a runner of the tests' own: its items in order, and where each
// failure ends it.

#include <boost/asio/this_coro.hpp>
#include <gtest/gtest.h>

#include "core/wsl/detect.hpp"
#include "core/wsl/setup.hpp"
#include "ipc-types/codec/codec.hpp"
#include "tests/core/wsl/scripted_runner.hpp"
#include "tests/support/await.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

namespace asio = boost::asio;
namespace wsl = kestrelyn::wsl;
namespace ipc = kestrelyn::ipc;
namespace streaming = kestrelyn::streaming;
using kestrelyn::test::run_awaitable;
using kestrelyn::test::TempDir;
using kestrelyn::test::write_file;
using namespace kestrelyn::test::wsl_fake;
using namespace std::chrono_literals;

// Every frame of one setup stream but heartbeats, each as its compact text: the payload for a
// data frame, "error: " and the text for the error.
asio::awaitable<std::vector<std::string>> frames_of(wsl::WslRuntime runtime) {
  kestrelyn::async::CancellationToken token;
  auto executor = co_await asio::this_coro::executor;
  auto consumer = wsl::setup_stream(executor, runtime, token);
  std::vector<std::string> seen;
  for (;;) {
    auto frame = co_await consumer.next();
    if (!frame) break;
    using Frame = streaming::StreamFrame<ipc::WslSetupProgress>;
    if (auto* data = std::get_if<Frame::Data>(&frame->value)) seen.push_back(ipc::to_compact(data->record));
    if (auto* failure = std::get_if<Frame::Error>(&frame->value)) {
      seen.push_back("error: " + kestrelyn::error::describe(failure->error));
    }
    if (std::holds_alternative<Frame::End>(frame->value)) seen.push_back("end");
  }
  token.cancel();
  // A started engine has its monitor on this io_context; the test's io_context ends with it.
  runtime.stop_monitor();
  co_return seen;
}

std::string status_text(const FakeHost& host, const wsl::WslRuntime& runtime) {
  ipc::WslEngineStatus status{true, true, true, true, host.engine_up(), host.engine_up(),
                              host.engine_up() ? std::optional<std::string>("27.3.1\n") : std::nullopt,
                              runtime.snapshot().port, host.engine_up(), std::nullopt, runtime.snapshot().state};
  return ipc::to_compact(status);
}

TEST(WslSetup, OnThisPlatformDetectingThenTheUnsupportedError) {
  TempDir scratch("kw");
  const auto frames = run_awaitable(frames_of(wsl::WslRuntime::create(quick_config(scratch.path()))));
  EXPECT_EQ(frames, (std::vector<std::string>{R"({"type":"detecting"})",
                                              "error: unsupported_platform: WSL is not installed"}));
}

TEST(WslSetup, AWholeSetupInOrder) {
  TempDir scratch("kw");
  FakeHost host;
  host.distro_present = false;
  write_file(scratch / "alpine-rootfs.tar.gz", "rootfs");
  host.runner->on("wsl --import", [&host](const std::string&) {
    host.distro_present = true;
    return ok();
  });
  host.runner->on(inside("sh -c ("), ok("Installation attempt 1/3...\r\n(1/3) Installing socat (1.7.4.4-r1)\n\nINSTALL_SUCCESS"));
  auto runtime = wsl::WslRuntime::with_runner(quick_config(scratch.path()), host.runner);
  const auto frames = run_awaitable(frames_of(runtime));
  ASSERT_TRUE(host.engine_up());
  const std::vector<std::string> expected = {
      R"({"type":"detecting"})",
      R"({"type":"importingDistro"})",
      R"({"type":"installingPackages","phase":"installingDocker","line":"Installation attempt 1/3..."})",
      R"x({"type":"installingPackages","phase":"installingSocat","line":"(1/3) Installing socat (1.7.4.4-r1)"})x",
      R"({"type":"installingPackages","phase":"installingDocker","line":""})",
      R"({"type":"installingPackages","phase":"installingDocker","line":"INSTALL_SUCCESS"})",
      R"({"type":"startingDaemon"})",
      R"({"type":"completed","status":)" + status_text(host, runtime) + "}",
      "end",
  };
  EXPECT_EQ(frames, expected);
  // The completed status is the one found after the start: running, with the engine's port.
  EXPECT_NE(frames[7].find(R"("port":)" + std::to_string(*runtime.snapshot().port)), std::string::npos);
  EXPECT_NE(frames[7].find(R"("daemonState":"running")"), std::string::npos);

  const auto imports = host.runner->calls();
  const auto import = std::find_if(imports.begin(), imports.end(), [](const std::string& c) { return c.starts_with("wsl --import"); });
  ASSERT_NE(import, imports.end());
  EXPECT_EQ(*import, "wsl --import kestrelyn-backend " + (scratch / "distro").string() + " " +
                         (scratch / "alpine-rootfs.tar.gz").string() + " --version 2");
  EXPECT_TRUE(std::filesystem::is_directory(scratch / "distro"));
  const auto installer = std::find_if(imports.begin(), imports.end(), [](const std::string& c) { return c.starts_with(inside("sh -c (")); });
  ASSERT_NE(installer, imports.end());
  EXPECT_EQ(*installer, inside("sh -c ") + std::string(wsl::installer_script()));
}

TEST(WslSetup, WhereEachFailureEndsTheStream) {
  TempDir scratch("kw");
  struct Row {
    const char* name;
    std::function<void(FakeHost&)> script;
    std::vector<std::string> expected;
  };
  const std::string detecting = R"({"type":"detecting"})";
  const std::string importing = R"({"type":"importingDistro"})";
  const Row rows[] = {
      {"no virtual machine platform", [](FakeHost& host) { host.runner->on("sc query", failed()); },
       {detecting, "error: unsupported_platform: Virtual Machine Platform is not available"}},
      {"archive missing", [](FakeHost& host) { host.distro_present = false; },
       {detecting, "error: not found: root filesystem not found at " + (scratch / "alpine-rootfs.tar.gz").string()}},
      {"import failed",
       [&](FakeHost& host) {
         host.distro_present = false;
         write_file(scratch / "alpine-rootfs.tar.gz", "rootfs");
         host.runner->on("wsl --import", failed("partial", "no space"));
       },
       {detecting, "error: wsl --import failed: no space partial"}},
      {"installer failed", [](FakeHost& host) { host.runner->on(inside("sh -c ("), failed("INSTALL_FAILED\n")); },
       {detecting, importing, "error: Docker Engine setup failed"}},
      {"start refused",
       [](FakeHost& host) {
         host.runner->on(inside("sh -c ("), ok("INSTALL_SUCCESS\n"));
         host.runner->on(inside("mkdir -p /run"), refused("start refused"));
       },
       {detecting, importing, R"({"type":"installingPackages","phase":"installingDocker","line":"INSTALL_SUCCESS"})",
        R"({"type":"startingDaemon"})", "error: start refused"}},
  };
  for (const auto& row : rows) {
    std::filesystem::remove(scratch / "alpine-rootfs.tar.gz");
    FakeHost host;
    row.script(host);
    auto runtime = wsl::WslRuntime::with_runner(quick_config(scratch.path()), host.runner);
    EXPECT_EQ(run_awaitable(frames_of(runtime)), row.expected) << row.name;
    if (std::string(row.name) == "start refused") { EXPECT_EQ(runtime.snapshot().state, ipc::WslDaemonState::Idle); }
  }
}

TEST(WslSetup, APresentDistributionIsNotImportedAndTheArchiveNotLookedAt) {
  TempDir scratch("kw");
  FakeHost host;
  host.runner->on(inside("sh -c ("), ok("Docker, compose, and socat already installed, skipping...\nINSTALL_SUCCESS\n"));
  auto runtime = wsl::WslRuntime::with_runner(quick_config(scratch.path()), host.runner);
  const auto frames = run_awaitable(frames_of(runtime));
  ASSERT_EQ(frames.size(), 7u);
  EXPECT_EQ(frames[2], R"({"type":"installingPackages","phase":"installingCompose","line":"Docker, compose, and socat already installed, skipping..."})");
  EXPECT_EQ(frames[5].substr(0, 22), R"({"type":"completed","s)");
  EXPECT_EQ(host.runner->count("wsl --import"), 0u);
  EXPECT_FALSE(std::filesystem::exists(scratch / "distro"));
}

}  // namespace
