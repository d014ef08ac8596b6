// The WSL procedures at the procedure edge, over the refusing system runner and over a runner of
// the tests' own.

#include <gtest/gtest.h>

#include "core/backend_host/dispatch_error.hpp"
#include "core/wsl/dispatch.hpp"
#include "core/wsl/state_file.hpp"
#include "tests/core/wsl/scripted_runner.hpp"
#include "tests/support/await.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

namespace wsl = kestrelyn::wsl;
namespace ipc = kestrelyn::ipc;
namespace bh = kestrelyn::backend_host;
using kestrelyn::test::run_awaitable;
using kestrelyn::test::TempDir;
using namespace kestrelyn::test::wsl_fake;

struct Cleared {
  int times = 0;
  std::function<void()> callback() {
    return [this] { ++times; };
  }
};

bh::DispatchResult call(wsl::WslRuntime runtime, bh::WslDispatch request, Cleared& cleared) {
  return run_awaitable(wsl::dispatch_wsl(std::move(runtime), std::move(request), cleared.callback()));
}

std::string failure_text(const bh::DispatchResult& result) { return bh::describe(result.error()); }

TEST(WslDispatch, OnThisPlatform) {
  TempDir scratch("kw");
  auto runtime = wsl::WslRuntime::create(wsl::WslRuntimeConfig::create(scratch.path(), scratch / "r.tar.gz", true));
  Cleared cleared;

  auto status = call(runtime, {bh::WslDispatch::Status{}}, cleared);
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, ipc::Json::parse(R"({"daemonState":"idle","distroExists":false,"distroRunning":false,)"
                                      R"("dockerVersion":null,"dockerdRunning":false,"healthReason":"pingFailed",)"
                                      R"("healthy":false,"port":null,"socatRunning":false,"vmPlatformEnabled":false,)"
                                      R"("wslInstalled":false})"));

  const std::string unsupported = "unsupported_platform: WSL2 is only available on Windows";
  for (auto request : {bh::WslDispatch{bh::WslDispatch::Start{}}, bh::WslDispatch{bh::WslDispatch::ReadDaemonConfig{}},
                       bh::WslDispatch{bh::WslDispatch::ApplyDaemonConfig{{"{\"debug\":true}"}}},
                       bh::WslDispatch{bh::WslDispatch::Resources{}}, bh::WslDispatch{bh::WslDispatch::Unregister{}}}) {
    auto answer = call(runtime, request, cleared);
    ASSERT_FALSE(answer);
    EXPECT_EQ(bh::http_status(answer.error()), 500);
    EXPECT_EQ(failure_text(answer), unsupported);
  }
  EXPECT_EQ(cleared.times, 0);

  // After a failed start the runtime is Idle again: stop answers null, twice, clearing each time.
  for (int round = 1; round <= 2; ++round) {
    auto stopped = call(runtime, {bh::WslDispatch::Stop{}}, cleared);
    ASSERT_TRUE(stopped) << failure_text(stopped);
    EXPECT_EQ(*stopped, ipc::Json(nullptr));
    EXPECT_EQ(cleared.times, round);
  }
}

TEST(WslDispatch, ABadConfigIsRefusedBeforeAnythingRuns) {
  TempDir scratch("kw");
  auto runner = std::make_shared<ScriptedRunner>();
  auto runtime = wsl::WslRuntime::with_runner(wsl::WslRuntimeConfig::create(scratch.path(), scratch / "r", true), runner);
  Cleared cleared;
  auto answer = call(runtime, {bh::WslDispatch::ApplyDaemonConfig{{"{"}}}, cleared);
  ASSERT_FALSE(answer);
  EXPECT_EQ(bh::http_status(answer.error()), 400);
  EXPECT_TRUE(failure_text(answer).starts_with("bad request: invalid daemon config JSON: ")) << failure_text(answer);
  EXPECT_TRUE(runner->calls().empty());
}

TEST(WslDispatch, UnregisterStopsRemovesAndClears) {
  TempDir scratch("kw");
  FakeHost host;
  host.runner->on("wsl --unregister kestrelyn-backend", failed("partly", "Access denied"));
  auto runtime = wsl::WslRuntime::with_runner(wsl::WslRuntimeConfig::create(scratch.path(), scratch / "r", true), host.runner);
  ASSERT_TRUE(wsl::save_wsl_state(scratch.path(), 5, "running", 0));
  Cleared cleared;

  auto refused = call(runtime, {bh::WslDispatch::Unregister{}}, cleared);
  ASSERT_FALSE(refused);
  EXPECT_EQ(failure_text(refused), "wsl --unregister failed: Access denied partly");
  EXPECT_EQ(cleared.times, 0);
  // The engine was stopped before: its state file is gone already.
  EXPECT_FALSE(std::filesystem::exists(scratch / "wsl-state.json"));

  host.runner->on("wsl --unregister kestrelyn-backend", ok("The operation completed successfully.\n"));
  auto removed = call(runtime, {bh::WslDispatch::Unregister{}}, cleared);
  ASSERT_TRUE(removed) << failure_text(removed);
  EXPECT_EQ(*removed, ipc::Json::parse(R"({"distroRemoved":true,"stateCleared":true})"));
  EXPECT_EQ(cleared.times, 1);
}

}  // namespace
