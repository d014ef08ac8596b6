// The WSL runtime through a runner of the tests' own: the state machine, the command functions,
// the engine's start sequence and the lifecycle, with the waits shortened instead of slept.

#include <atomic>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include "core/wsl/runtime.hpp"
#include "core/wsl/state_file.hpp"
#include "tests/core/wsl/scripted_runner.hpp"
#include "tests/support/await.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

namespace asio = boost::asio;
namespace wsl = kestrelyn::wsl;
using kestrelyn::test::run_awaitable;
using kestrelyn::test::TempDir;
using namespace kestrelyn::test::wsl_fake;
using S = kestrelyn::ipc::WslDaemonState;
using namespace std::chrono_literals;

// Every state may move to itself. Idle reaches only Starting, and Running cannot return to Idle or
// Starting directly, so a stop must pass through Stopping. Stopping refuses Starting, which the
// failed-kill lifecycle test depends on.
TEST(WslRuntimeState, TransitionTable) {
  const S states[] = {S::Idle, S::Starting, S::Running, S::Degraded, S::Stopping};
  // Rows: the current state; columns: the requested one, in the order above.
  const bool allowed[5][5] = {
      {true, true, false, false, false},
      {true, true, true, true, false},
      {false, false, true, true, true},
      {true, true, false, true, true},
      {true, false, false, true, true},
  };
  for (int from = 0; from < 5; ++from) {
    for (int to = 0; to < 5; ++to) {
      EXPECT_EQ(wsl::transition_allowed(states[from], states[to]), allowed[from][to]) << from << " -> " << to;
    }
  }
}

// A refused move must return an error naming both states and leave the snapshot as it was.
// Starting then Degraded is allowed, and since no start sequence ran, the port stays unset.
TEST(WslRuntimeState, ARefusedTransitionNamesBothStatesAndChangesNothing) {
  TempDir scratch("kw");
  auto runtime = wsl::WslRuntime::create(quick_config(scratch.path()));
  EXPECT_TRUE(runtime.transition(S::Idle));
  auto refused = runtime.transition(S::Stopping);
  ASSERT_FALSE(refused);
  EXPECT_EQ(text_of(refused.error()), "invalid WSL daemon state transition: Idle -> Stopping");
  EXPECT_EQ(runtime.snapshot().state, S::Idle);
  ASSERT_TRUE(runtime.transition(S::Starting));
  ASSERT_TRUE(runtime.transition(S::Degraded));
  EXPECT_EQ(runtime.snapshot().state, S::Degraded);
  EXPECT_EQ(runtime.snapshot().port, std::nullopt);
}

// Each helper reads the same failed or successful result in its own way. wsl_exec_with_timeout
// gives nullopt on a failed status and stdout on success. wsl_run succeeds even when the command
// fails. command_success is false on failure. wsl_exec gives an empty string.
TEST(WslRuntimeCommands, FailureStatusAndRunnerErrorsReadAsTheirFunctionSays) {
  TempDir scratch("kw");
  auto runner = std::make_shared<ScriptedRunner>();
  runner->on(inside("false"), failed("out", "err"));
  runner->on(inside("echo"), ok("hi\n"));
  auto runtime = wsl::WslRuntime::with_runner(quick_config(scratch.path()), runner);

  auto absent = run_awaitable(runtime.wsl_exec_with_timeout({"false"}, 1s));
  ASSERT_TRUE(absent);
  EXPECT_EQ(*absent, std::nullopt);
  auto present = run_awaitable(runtime.wsl_exec_with_timeout({"echo"}, 1s));
  ASSERT_TRUE(present);
  EXPECT_EQ(*present, "hi\n");
  EXPECT_TRUE(run_awaitable(runtime.wsl_run({"false"})));
  EXPECT_FALSE(run_awaitable(runtime.command_success({"wsl", wsl::in_distro(wsl::kDistroName, {"false"})}, 1s)));
  EXPECT_TRUE(run_awaitable(runtime.command_success({"wsl", wsl::in_distro(wsl::kDistroName, {"echo"})}, 1s)));
  EXPECT_EQ(runtime.wsl_exec({"false"}), std::string());

  // Unscripted: the runner refuses, which only command_success turns into false.
  EXPECT_FALSE(run_awaitable(runtime.command_success({"wsl", {"--nothing"}}, 1s)));
  auto refused = run_awaitable(runtime.wsl_run({"unknown"}));
  ASSERT_FALSE(refused);
  EXPECT_EQ(text_of(refused.error()), "no script for: wsl -d kestrelyn-backend -- unknown");
  EXPECT_EQ(runner->calls().back(), "wsl -d kestrelyn-backend -- unknown");
}

TEST(WslRuntimeCommands, AThrowingRunnerIsATaskFailure) {
  TempDir scratch("kw");
  auto runner = std::make_shared<ScriptedRunner>();
  // An exception thrown by the runner must come back as an error value with the prefix "WSL
  // command task failed:", not escape run_awaitable.
  runner->on("wsl", [](const std::string&) -> OutputResult { throw std::runtime_error("boom"); });
  auto runtime = wsl::WslRuntime::with_runner(quick_config(scratch.path()), runner);
  auto output = run_awaitable(runtime.command_output({"wsl", {"--status"}}, 1s));
  ASSERT_FALSE(output);
  EXPECT_EQ(text_of(output.error()), "WSL command task failed: boom");
}

TEST(WslRuntimeProcesses, AFreePortCanBeBoundAfterward) {
  // The returned port must still be free to bind right afterwards, since the scripted engine binds
  // a Listener on it in the start tests.
  auto port = wsl::find_available_port();
  ASSERT_TRUE(port);
  EXPECT_GT(*port, 0);
  Listener again(*port);
  EXPECT_TRUE(again.listening());
}

// The test's probe rule is newer than FakeHost's, so it answers every socket check. When ready at
// probe 60 the start succeeds. When ready at 61 the start fails after exactly 60 probes, and with
// socket_probe_pause at 0 no time passes.
TEST(WslRuntimeProcesses, TheSocketWaitEndsAtTheSixtiethProbeAndFailsAfterIt) {
  TempDir scratch("kw");
  for (const int ready_at : {60, 61}) {
    FakeHost host;
    std::atomic<int> probes{0};
    host.runner->on(inside("sh -c [ -S /var/run/docker.sock ]"), [&probes, ready_at](const std::string&) {
      return ++probes == ready_at ? ok("ready\n") : ok();
    });
    auto runtime = wsl::WslRuntime::with_runner(quick_config(scratch.path()), host.runner);
    // The port must really be free, because the default spawn rule binds a Listener on it and the
    // sequence later connects to it from the host side.
    auto port = wsl::find_available_port();
    ASSERT_TRUE(port);
    auto started = runtime.start_daemon_sequence(*port);
    if (ready_at == 60) {
      EXPECT_TRUE(started) << text_of(started.error());
    } else {
      ASSERT_FALSE(started);
      EXPECT_EQ(text_of(started.error()), "timed out waiting for docker.sock");
      EXPECT_EQ(probes.load(), 60);
    }
  }
}

TEST(WslRuntimeProcesses, StartSequenceFailuresAndTheirTexts) {
  TempDir scratch("kw");
  {
    FakeHost host;
    // The relay probe always fails, so the sequence gives up after exactly 20 probes with the
    // socat timeout text.
    host.runner->on(inside("sh -c echo | nc"), failed());
    auto runtime = wsl::WslRuntime::with_runner(quick_config(scratch.path()), host.runner);
    auto started = runtime.start_daemon_sequence(40000);
    ASSERT_FALSE(started);
    EXPECT_EQ(text_of(started.error()), "timed out waiting for socat");
    EXPECT_EQ(host.runner->count(inside("sh -c echo | nc")), 20u);
  }
  {
    FakeHost host;
    // The relay says it listens inside, but nothing answers on the host.
    host.runner->on_spawn([](std::uint16_t) { return std::optional<kestrelyn::error::CoreError>{}; });
    host.runner->on(inside("sh -c [ -S"), ok("ready\n"));
    host.runner->on(inside("sh -c echo | nc"), ok("listening\n"));
    auto config = quick_config(scratch.path());
    config.timings.host_connect_timeout = 1ms;
    auto runtime = wsl::WslRuntime::with_runner(config, host.runner);
    auto port = wsl::find_available_port();
    ASSERT_TRUE(port);
    auto started = runtime.start_daemon_sequence(*port);
    ASSERT_FALSE(started);
    EXPECT_EQ(text_of(started.error()), "WSL2 port " + std::to_string(*port) + " not reachable from Windows host after 30s");
  }
  {
    FakeHost host;
    // A refused mkdir ends the sequence at its first command, with the runner's error text passed
    // through unchanged and nothing else recorded.
    host.runner->on(inside("mkdir"), refused("unsupported"));
    auto runtime = wsl::WslRuntime::with_runner(quick_config(scratch.path()), host.runner);
    auto started = runtime.start_daemon_sequence(40000);
    ASSERT_FALSE(started);
    EXPECT_EQ(text_of(started.error()), "unsupported");
    EXPECT_EQ(host.runner->calls().size(), 1u);
  }
}

// The call list's fixed positions are checked, so a change in the sequence's command order breaks
// this test. ASSERT_GE keeps the indexing within bounds.
TEST(WslRuntimeProcesses, TheStartScriptAndTheKillSequence) {
  TempDir scratch("kw");
  FakeHost host;
  auto runtime = wsl::WslRuntime::with_runner(quick_config(scratch.path()), host.runner);
  auto port = wsl::find_available_port();
  ASSERT_TRUE(port);
  ASSERT_TRUE(runtime.start_daemon_sequence(*port));
  const auto calls = host.runner->calls();
  ASSERT_GE(calls.size(), 10u);
  EXPECT_EQ(calls[0], inside("mkdir -p /run/containerd /var/run /var/log"));
  EXPECT_EQ(calls[2], inside("pkill socat"));
  EXPECT_EQ(calls[5], inside("sh -c pkill -f 'sleep infinity' 2>/dev/null; true"));
  EXPECT_EQ(calls[6], inside("rm -f /var/run/docker.sock /var/run/docker.pid /run/containerd/containerd.sock "
                             "/var/log/dockerd.log /var/log/containerd.log /var/log/socat.log"));
  EXPECT_EQ(calls[7], "spawn " + inside("sh -c containerd > /var/log/containerd.log 2>&1 & dockerd --host "
                                        "unix:///var/run/docker.sock > /var/log/dockerd.log 2>&1 & socat TCP-LISTEN:" +
                                        std::to_string(*port) +
                                        ",fork,bind=127.0.0.1,reuseaddr UNIX-CONNECT:/var/run/docker.sock > "
                                        "/var/log/socat.log 2>&1 & exec sleep infinity"));
  EXPECT_TRUE(host.engine_up());

  // Kill errors are swallowed; only the removal's error counts.
  host.runner->on(inside("pkill"), refused("pkill refused"));
  EXPECT_TRUE(runtime.kill_all_daemons_blocking());
  host.runner->on(inside("rm -f"), refused("rm refused"));
  auto killed = runtime.kill_all_daemons_blocking();
  ASSERT_FALSE(killed);
  EXPECT_EQ(text_of(killed.error()), "rm refused");
}

// What the unsupported platform leaves: every start fails at its first command, and the runtime
// goes back to Idle, so stop and unregister work afterwards.
TEST(WslLifecycle, OnThisPlatformAFailedStartLeavesTheRuntimeIdle) {
  // create uses the platform runner, which refuses here. Two attempts show that a failed start
  // leaves Idle with no port and writes no state file, so the next attempt is allowed again.
  TempDir scratch("kw");
  auto runtime = wsl::WslRuntime::create(quick_config(scratch.path()));
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto started = run_awaitable(runtime.ensure_dockerd_running());
    ASSERT_FALSE(started);
    EXPECT_EQ(text_of(started.error()), "unsupported_platform: WSL2 is only available on Windows");
    EXPECT_EQ(runtime.snapshot().state, S::Idle);
    EXPECT_EQ(runtime.snapshot().port, std::nullopt);
    EXPECT_FALSE(std::filesystem::exists(scratch / "wsl-state.json"));
  }
  // From Idle there is no port to reuse, so restart fails without running any command.
  auto restarted = run_awaitable(runtime.restart_on_existing_port());
  ASSERT_FALSE(restarted);
  EXPECT_EQ(text_of(restarted.error()), "Docker daemon is not running");

  // A leftover state file goes with a stop while Idle; a missing one is no error.
  ASSERT_TRUE(wsl::save_wsl_state(scratch.path(), 9, "running", 0));
  // The first stop removes the leftover file. The second finds no file and still succeeds. No
  // monitor was ever started.
  EXPECT_TRUE(run_awaitable(runtime.stop()));
  EXPECT_FALSE(std::filesystem::exists(scratch / "wsl-state.json"));
  EXPECT_TRUE(run_awaitable(runtime.stop()));
  EXPECT_EQ(runtime.running_monitors(), 0);
}

// Runs `work` on an io_context that keeps running until `done` says so (the monitor's task lives
// on it), and returns the work's result.
template <class T>
T run_until(asio::io_context& io, asio::awaitable<T> work) {
  // The future becomes ready when the coroutine ends, and future.get rethrows anything it threw.
  // Each turn runs at most one handler for up to 50 ms, so the monitor's task on the same
  // io_context gets run too. restart is needed because a context that ran out of work stays
  // stopped and would return at once.
  auto future = asio::co_spawn(io, std::move(work), asio::use_future);
  while (future.wait_for(0s) != std::future_status::ready) {
    if (io.stopped()) io.restart();
    io.run_one_for(50ms);
  }
  return future.get();
}

// Runs handlers until the condition turns false or 20 s pass, so a condition that never changes
// ends in a failed expectation, not a hung test. The final poll runs whatever is already ready.
void run_while(asio::io_context& io, const std::function<bool()>& condition) {
  const auto give_up = std::chrono::steady_clock::now() + 20s;
  while (condition() && std::chrono::steady_clock::now() < give_up) {
    if (io.stopped()) io.restart();
    io.run_one_for(50ms);
  }
  if (io.stopped()) io.restart();
  io.poll();
}

TEST(WslLifecycle, StartRunsWhenUnhealthyOnlyAndStopReturnsToIdle) {
  TempDir scratch("kw");
  FakeHost host;
  asio::io_context io;
  auto runtime = wsl::WslRuntime::with_runner(quick_config(scratch.path()), host.runner);

  // The first start goes Idle to Starting to Running on a fresh port and writes that port into
  // wsl-state.json.
  auto port = run_until(io, runtime.ensure_dockerd_running());
  ASSERT_TRUE(port) << text_of(port.error());
  EXPECT_EQ(runtime.snapshot().state, S::Running);
  EXPECT_EQ(runtime.snapshot().port, *port);
  EXPECT_NE(kestrelyn::test::read_file(scratch / "wsl-state.json").find("\"port\": " + std::to_string(*port)),
            std::string::npos);
  // The monitor's task starts on io after the start returns, so the test runs the context until it
  // has registered.
  run_while(io, [&] { return runtime.running_monitors() != 1; });
  EXPECT_EQ(runtime.running_monitors(), 1);
  EXPECT_EQ(host.runner->count("spawn"), 1u);

  // Healthy: the same port, no new start, no new monitor.
  std::filesystem::remove(scratch / "wsl-state.json");
  host.runner->forget_calls();
  auto again = run_until(io, runtime.ensure_dockerd_running());
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *port);
  EXPECT_EQ(host.runner->count("spawn"), 0u);
  EXPECT_EQ(host.runner->count(inside("pkill")), 0u);
  EXPECT_FALSE(std::filesystem::exists(scratch / "wsl-state.json"));
  EXPECT_EQ(runtime.running_monitors(), 1);

  // The engine died: Running -> Degraded -> Starting, and a new start on a new port.
  host.crash_engine();
  auto restarted = run_until(io, runtime.ensure_dockerd_running());
  ASSERT_TRUE(restarted) << text_of(restarted.error());
  EXPECT_EQ(host.runner->count("spawn"), 1u);
  EXPECT_EQ(runtime.snapshot().state, S::Running);
  run_while(io, [&] { return runtime.running_monitors() != 1; });
  EXPECT_EQ(runtime.running_monitors(), 1);

  // Stop's pkill rules close the listener, the state moves through Stopping to Idle, the port is
  // cleared and the file is removed. The monitor's task then ends on its own turn of io.
  ASSERT_TRUE(run_until(io, runtime.stop()));
  EXPECT_EQ(runtime.snapshot().state, S::Idle);
  EXPECT_EQ(runtime.snapshot().port, std::nullopt);
  EXPECT_FALSE(host.engine_up());
  EXPECT_FALSE(std::filesystem::exists(scratch / "wsl-state.json"));
  run_while(io, [&] { return runtime.running_monitors() != 0; });
  EXPECT_EQ(runtime.running_monitors(), 0);
}

TEST(WslLifecycle, AFailedKillLeavesStoppingAndAnotherStopRetries) {
  TempDir scratch("kw");
  FakeHost host;
  asio::io_context io;
  auto runtime = wsl::WslRuntime::with_runner(quick_config(scratch.path()), host.runner);
  ASSERT_TRUE(run_until(io, runtime.ensure_dockerd_running()));
  // A refused rm makes the kill fail, so stop returns that error, the runtime stays in Stopping
  // and the state file is kept.
  host.runner->on(inside("rm -f /var/run/docker.sock"), refused("rm refused"));
  auto stopped = run_until(io, runtime.stop());
  ASSERT_FALSE(stopped);
  EXPECT_EQ(text_of(stopped.error()), "rm refused");
  EXPECT_EQ(runtime.snapshot().state, S::Stopping);
  EXPECT_TRUE(std::filesystem::exists(scratch / "wsl-state.json"));

  // Stopping refuses a start, and a second stop passes Stopping -> Stopping.
  auto refused_start = run_until(io, runtime.ensure_dockerd_running());
  ASSERT_FALSE(refused_start);
  EXPECT_EQ(text_of(refused_start.error()), "invalid WSL daemon state transition: Stopping -> Starting");
  // With rm allowed again, the second stop can finish, and the state reaches Idle.
  host.runner->on(inside("rm -f /var/run/docker.sock"), ok());
  EXPECT_TRUE(run_until(io, runtime.stop()));
  EXPECT_EQ(runtime.snapshot().state, S::Idle);
}

// A restart runs the full start sequence once more but puts the same port into the socat relay,
// checked by finding "TCP-LISTEN:" plus the port plus a comma in the spawn line.
TEST(WslLifecycle, RestartKeepsItsPortAndAFailedRestartKeepsTheState) {
  TempDir scratch("kw");
  FakeHost host;
  asio::io_context io;
  auto runtime = wsl::WslRuntime::with_runner(quick_config(scratch.path()), host.runner);
  auto port = run_until(io, runtime.ensure_dockerd_running());
  ASSERT_TRUE(port);
  host.runner->forget_calls();
  ASSERT_TRUE(run_until(io, runtime.restart_on_existing_port()));
  EXPECT_EQ(runtime.snapshot().port, *port);
  EXPECT_EQ(host.runner->count("spawn"), 1u);
  const auto calls = host.runner->calls();
  const auto spawn = std::find_if(calls.begin(), calls.end(), [](const std::string& c) { return c.starts_with("spawn"); });
  ASSERT_NE(spawn, calls.end());
  EXPECT_NE(spawn->find("TCP-LISTEN:" + std::to_string(*port) + ","), std::string::npos);

  // A restart that fails at its first command keeps the Running state and the port, but the
  // monitor count still drops to 0.
  host.runner->on(inside("mkdir -p /run"), refused("mkdir refused"));
  auto failed_restart = run_until(io, runtime.restart_on_existing_port());
  ASSERT_FALSE(failed_restart);
  EXPECT_EQ(text_of(failed_restart.error()), "mkdir refused");
  EXPECT_EQ(runtime.snapshot().state, S::Running);
  EXPECT_EQ(runtime.snapshot().port, *port);
  run_while(io, [&] { return runtime.running_monitors() != 0; });
  EXPECT_EQ(runtime.running_monitors(), 0);
}

// Two starts at once: the second waits for the first and finds its engine healthy, so the start
// sequence runs once and neither kills the other's processes.
TEST(WslLifecycle, ConcurrentStartsRunOneStartSequence) {
  TempDir scratch("kw");
  FakeHost host;
  asio::io_context io;
  auto runtime = wsl::WslRuntime::with_runner(quick_config(scratch.path()), host.runner);
  using namespace asio::experimental::awaitable_operators;
  // The && operator runs both starts together and waits for both. A single spawn and equal ports
  // show the second start found the first one's engine healthy.
  auto both = run_until(io, [](wsl::WslRuntime runtime) -> asio::awaitable<std::pair<wsl::Result<std::uint16_t>, wsl::Result<std::uint16_t>>> {
    auto raced = co_await (runtime.ensure_dockerd_running() && runtime.ensure_dockerd_running());
    co_return std::pair{std::get<0>(raced), std::get<1>(raced)};
  }(runtime));
  ASSERT_TRUE(both.first);
  ASSERT_TRUE(both.second);
  EXPECT_EQ(*both.first, *both.second);
  EXPECT_EQ(host.runner->count("spawn"), 1u);
  EXPECT_TRUE(host.engine_up());
  run_while(io, [&] { return runtime.running_monitors() != 1; });
  EXPECT_EQ(runtime.running_monitors(), 1);
}

// Stopping a monitor that never started is harmless, and a second start_monitor adds none.
// stop_monitor_only ends the one task, seen once io has run it.
TEST(WslLifecycle, OneMonitorPerRuntime) {
  TempDir scratch("kw");
  asio::io_context io;
  auto runtime = wsl::WslRuntime::create(quick_config(scratch.path()));
  runtime.stop_monitor();
  runtime.start_monitor(io.get_executor());
  runtime.start_monitor(io.get_executor());
  run_while(io, [&] { return runtime.running_monitors() != 1; });
  EXPECT_EQ(runtime.running_monitors(), 1);
  runtime.stop_monitor_only();
  run_while(io, [&] { return runtime.running_monitors() != 0; });
  EXPECT_EQ(runtime.running_monitors(), 0);
}

}  // namespace
