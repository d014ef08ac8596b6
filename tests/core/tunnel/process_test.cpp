// The cloudflared child, played by the fake cloudflared: its address wait, its guard and the
// checks that protect a process the daemon did not start.

#include "core/tunnel/process.hpp"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include "core/async/task.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/tunnel/recovered_process.hpp"
#include "tests/support/await.hpp"
#include "tests/support/build_paths.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/temp_dir.hpp"

namespace kestrelyn::tunnel {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

TEST(TunnelUrlLines, OnlyQuickTunnelAddressesAreTaken) {
  struct Case {
    std::string line;
    std::optional<std::string> url;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"INF |  https://able-baker-7.trycloudflare.com                  |", "https://able-baker-7.trycloudflare.com", ""},
      {"visit https://able-baker.trycloudflare.com.", "https://able-baker.trycloudflare.com", ""},
      {"(https://able-baker.trycloudflare.com/),", "https://able-baker.trycloudflare.com/", ""},
      {"\"https://able-baker.trycloudflare.com\"", "https://able-baker.trycloudflare.com", ""},
      {"INF Requesting new quick Tunnel on trycloudflare.com...", std::nullopt, ""},
      {"https://example.com then https://a.trycloudflare.com", std::nullopt,
       "invalid param: cloudflared tunnel URL must be under trycloudflare.com, got https://example.com"},
      {"https://Able.trycloudflare.com", std::nullopt,
       "invalid param: cloudflared tunnel URL must be under trycloudflare.com, got https://Able.trycloudflare.com"},
      {"https://a.b.trycloudflare.com", std::nullopt,
       "invalid param: cloudflared tunnel URL must be under trycloudflare.com, got https://a.b.trycloudflare.com"},
      {"https://a.trycloudflareXcom", std::nullopt,
       "invalid param: cloudflared tunnel URL must be under trycloudflare.com, got https://a.trycloudflareXcom"},
  };
  // An empty error field means success is expected, and that includes the success with nullopt for
  // a line that has no address; otherwise the text from error::describe must match exactly.
  for (const auto& c : cases) {
    auto parsed = parse_tunnel_url_line(c.line);
    if (c.error.empty()) {
      ASSERT_TRUE(parsed) << c.line;
      EXPECT_EQ(*parsed, c.url) << c.line;
    } else {
      ASSERT_FALSE(parsed) << c.line;
      EXPECT_EQ(error::describe(parsed.error()), c.error);
    }
  }
}

TEST(TunnelStartupOutput, KeepsTheLastTwentyLinesForTheError) {
  RecentOutput recent;
  EXPECT_EQ(startup_error("boom", recent).text, "boom");
  for (int i = 1; i <= 25; ++i) push_recent_output(recent, "line " + std::to_string(i));
  ASSERT_EQ(recent.size(), 20u);
  std::string expected = "boom; recent cloudflared output:";
  for (int i = 6; i <= 25; ++i) expected += "\nline " + std::to_string(i);
  EXPECT_EQ(startup_error("boom", recent).text, expected);
  // describe_limit prints the limit with its unit, "30s" for thirty seconds and "250ms" for a
  // quarter second, and startup errors reuse that form.
  EXPECT_EQ(describe_limit(30s), "30s");
  EXPECT_EQ(describe_limit(250ms), "250ms");
}

// Returns false once the pid has exited and been reaped here. Otherwise a signal-0 kill tests
// whether it exists without sending anything, which also works for a pid that is not our child.
bool alive(std::uint32_t pid) {
  // A child of this process that exited is a zombie until reaped; reap it here first.
  int status = 0;
  // With WNOHANG, waitpid returns the pid only if the child already changed state; it returns 0
  // while the child runs and -1 for a pid that is not our child, and both of those fall through to
  // the probe.
  if (::waitpid(static_cast<pid_t>(pid), &status, WNOHANG) == static_cast<pid_t>(pid)) return false;
  return ::kill(static_cast<pid_t>(pid), 0) == 0;
}

// Waits for `done` without sleeping through a fixed window: checks each few milliseconds, up to
// `limit`.
template <class F>
bool eventually(F done, std::chrono::milliseconds limit = 10s) {
  // The deadline is taken once, and done is checked one last time after the loop, so a condition
  // that turns true during the final sleep still counts.
  const auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (done()) return true;
    std::this_thread::sleep_for(5ms);
  }
  return done();
}

// Each test gets a fresh temp directory, and FAKE_CLOUDFLARED_RECORD_DIR points the fake binary at
// it; the fake writes one <pid>.json record per child there. Members are built in declaration
// order, so dir_ exists before record_dir_ reads its path.
class FakeCloudflared : public ::testing::Test {
 protected:
  std::filesystem::path record_of(std::uint32_t pid) const { return dir_ / (std::to_string(pid) + ".json"); }
  nlohmann::json record(std::uint32_t pid) const {
    std::ifstream in(record_of(pid));
    // With allow_exceptions set to false, a missing or half-written file gives a discarded value
    // instead of throwing; that is why callers test is_object before reading fields.
    return nlohmann::json::parse(in, nullptr, false);
  }

  test::TempDir dir_;
  test::ScopedEnv record_dir_{"FAKE_CLOUDFLARED_RECORD_DIR", dir_.path().string()};
};

// Runs the fake binary for the origin with the startup limit. On success the handle owns a running
// child, which the caller must close or drop.
asio::awaitable<std::expected<RunningTunnelProcess, error::CoreError>> start(std::string origin,
                                                                            std::chrono::milliseconds limit,
                                                                            async::CancellationToken token = {}) {
  auto running = co_await run_cloudflared_until_url(test::fake_cloudflared_binary(), std::move(origin), limit,
                                                    std::move(token));
  co_return running;
}

// How a start ended: the error, or "started" (the tunnel is then closed again).
asio::awaitable<std::expected<std::string, error::CoreError>> start_outcome(std::filesystem::path program,
                                                                          std::string origin,
                                                                          std::chrono::milliseconds limit,
                                                                          async::CancellationToken token = {}) {
  auto running = co_await run_cloudflared_until_url(std::move(program), std::move(origin), limit, std::move(token));
  if (!running) co_return std::unexpected(std::move(running).error());
  // The close result is ignored because only whether the start succeeded is reported.
  auto closed = co_await RunningTunnelProcess::close(std::move(*running));
  (void)closed;
  co_return std::string("started");
}

// Starts a tunnel, keeps its handle until cloudflared has logged more than its pipes hold, and
// closes it: the reading goes on after the address, and close stops the child.
asio::awaitable<std::string> start_drain_and_close(std::function<bool(std::uint32_t)> drained) {
  auto running = co_await start("http://127.0.0.1:9", 10s);
  if (!running) co_return "start failed: " + running.error().text;
  const auto pid = *running->pid();
  auto executor = co_await asio::this_coro::executor;
  // Polls up to 2000 times at 5 ms, about ten seconds, on asio timers rather than a blocking
  // sleep. This coroutine shares the io_context with everything else on it, and a blocking sleep
  // would stall that context.
  for (int i = 0; i < 2000 && !drained(pid); ++i) {
    asio::steady_timer timer(executor, 5ms);
    co_await timer.async_wait(asio::use_awaitable);
  }
  if (!drained(pid)) co_return "the output was not read";
  // The watch is taken before close, so its ended flag afterwards shows whether close waited until
  // the child was gone.
  auto watch = running->end_watch();
  if (watch.ended()) co_return "ended too early";
  const auto url = running->url();
  auto closed = co_await RunningTunnelProcess::close(std::move(*running));
  if (!closed) co_return "close failed: " + closed.error().text;
  if (!watch.ended()) co_return "not ended after close";
  // Returns "url pid" so the test can split at the space and check both parts.
  co_return url + " " + std::to_string(pid);
}

// The fake's record is expected to say "drained" once the handle has kept reading output past what
// the pipes hold. The test then expects the address built from the pid, a child that is no longer
// alive, and exactly the arguments tunnel, --url and the origin.
TEST_F(FakeCloudflared, TheAddressIsFoundAndTheOutputReadForTheTunnelsLife) {
  auto outcome = test::run_awaitable(start_drain_and_close([&](std::uint32_t pid) {
    auto state = record(pid);
    return state.is_object() && state["drained"] == true;
  }));
  const auto space = outcome.find(' ');
  ASSERT_NE(space, std::string::npos) << outcome;
  const auto pid = static_cast<std::uint32_t>(std::stoul(outcome.substr(space + 1)));
  EXPECT_EQ(outcome.substr(0, space), "https://fake-tunnel-" + std::to_string(pid) + ".trycloudflare.com");
  EXPECT_FALSE(alive(pid));
  EXPECT_EQ(record(pid)["args"], nlohmann::json({"tunnel", "--url", "http://127.0.0.1:9"}));
}

// Four startups fail in different ways: the fake exits with status 1, the fake prints nothing
// until the limit, the fake prints an address outside trycloudflare.com, or the program path does
// not exist.
TEST_F(FakeCloudflared, StartFailuresSayWhatCloudflaredLastPrinted) {
  {
    test::ScopedEnv mode("FAKE_CLOUDFLARED_MODE", "exit1");
    auto failed = test::run_awaitable(start_outcome(test::fake_cloudflared_binary(), "http://localhost:1", 10s));
    ASSERT_FALSE(failed);
    std::string expected = "cloudflared exited with exit status: 1 before publishing a tunnel URL; recent cloudflared output:";
    // The message keeps only the last twenty attempt lines, 4 through 23, so the earlier ones were
    // pushed out of the window.
    for (int i = 4; i <= 23; ++i) expected += "\n2024-05-01T10:00:00Z ERR failed to request quick Tunnel: attempt " + std::to_string(i);
    EXPECT_EQ(failed.error().text, expected);
  }
  {
    test::ScopedEnv mode("FAKE_CLOUDFLARED_MODE", "silent");
    // A short 300ms limit keeps the silent case quick; the message shows the limit as
    // describe_limit prints it.
    auto failed = test::run_awaitable(start_outcome(test::fake_cloudflared_binary(), "http://localhost:1", 300ms));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().text, "cloudflared startup timed out after 300ms");
  }
  {
    test::ScopedEnv mode("FAKE_CLOUDFLARED_MODE", "foreign");
    auto failed = test::run_awaitable(start_outcome(test::fake_cloudflared_binary(), "http://localhost:1", 10s));
    ASSERT_FALSE(failed);
    EXPECT_EQ(error::describe(failed.error()),
              "invalid param: cloudflared tunnel URL must be under trycloudflare.com, got https://tunnel.example.com");
  }
  // A program that does not exist fails before any child runs, and the error kind is Io rather
  // than a startup message.
  auto missing = test::run_awaitable(start_outcome(dir_ / "nothing", "http://localhost:1", 10s));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, error::CoreErrorKind::Io);
  // Every child that was started is gone again. Only the one that printed a foreign address got
  // that far and left a record.
  std::vector<std::uint32_t> recorded;
  // Each record file is named after the pid that wrote it, so the stem parses back to that pid.
  for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
    recorded.push_back(static_cast<std::uint32_t>(std::stoul(entry.path().stem().string())));
  }
  ASSERT_EQ(recorded.size(), 1u);
  EXPECT_FALSE(alive(recorded[0]));
}

// Waits for the delay on the caller's executor, then fires the token that the start is watching.
asio::awaitable<void> cancel_after(async::CancellationToken token, std::chrono::milliseconds delay) {
  asio::steady_timer timer(co_await asio::this_coro::executor, delay);
  co_await timer.async_wait(asio::use_awaitable);
  token.cancel();
}

// The cancellation comes from the same io_context, as a client going away would.
asio::awaitable<std::expected<std::string, error::CoreError>> start_and_cancel() {
  async::CancellationToken token;
  auto executor = co_await asio::this_coro::executor;
  // The canceller runs under its own fresh token, separate from the token it cancels.
  async::spawn_task(executor, "test.cancel", async::CancellationToken{}, cancel_after(token, 100ms));
  auto outcome = co_await start_outcome(test::fake_cloudflared_binary(), "http://localhost:1", 30s, token);
  co_return outcome;
}

// Silent mode never prints an address, so only the cancel at 100ms can end the 30s wait. The 20s
// bound shows the wait did not run to its limit.
TEST_F(FakeCloudflared, CancellingTheWaitStopsTheChild) {
  test::ScopedEnv mode("FAKE_CLOUDFLARED_MODE", "silent");
  const auto started = std::chrono::steady_clock::now();
  auto failed = test::run_awaitable(start_and_cancel());
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().text, "cloudflared startup cancelled");
  EXPECT_LT(std::chrono::steady_clock::now() - started, 20s);
}

// The child is killed from outside, the handle's end watch must notice the exit, and close must
// still succeed for a child that has already ended.
asio::awaitable<std::string> exit_by_itself() {
  auto running = co_await start("http://127.0.0.1:9", 10s);
  if (!running) co_return "start failed";
  auto watch = running->end_watch();
  ::kill(static_cast<pid_t>(*running->pid()), SIGTERM);
  co_await watch.wait();
  auto closed = co_await RunningTunnelProcess::close(std::move(*running));
  co_return closed ? "closed" : closed.error().text;
}

asio::awaitable<std::uint32_t> drop_handle() {
  auto running = co_await start("http://127.0.0.1:9", 10s);
  if (!running) co_return 0;
  const auto pid = *running->pid();
  auto watch = running->end_watch();
  // Assigning an error destroys the RunningTunnelProcess held in running. The watch outlives it,
  // so waiting on the watch shows that destroying the handle ends the child.
  running = std::unexpected(error::CoreError::other("dropped"));
  co_await watch.wait();
  co_return pid;
}

TEST_F(FakeCloudflared, TheGuardNoticesAnExitAndADroppedHandleStopsTheChild) {
  EXPECT_EQ(test::run_awaitable(exit_by_itself()), "closed");
  const auto pid = test::run_awaitable(drop_handle());
  ASSERT_NE(pid, 0u);
  EXPECT_FALSE(alive(pid));
}

// A cloudflared the test started as the recovered kind: a process of its own, not our child.
class ForeignProcess {
 public:
  // The child gets an environment that holds only the silent mode, so it keeps running without
  // printing an address, and no handle of the code under test owns it.
  explicit ForeignProcess(const std::string& program) {
    // Everything the child needs is made before the fork: only exec and _exit run after it.
    const char* argv[] = {program.c_str(), "tunnel", "--url", "http://localhost:1", nullptr};
    const char* envp[] = {"FAKE_CLOUDFLARED_MODE=silent", nullptr};
    pid_ = ::fork();
    // In the forked copy, _exit(127) follows a failed execve, so none of the test's exit handlers
    // or destructors run twice.
    if (pid_ == 0) {
      ::execve(program.c_str(), const_cast<char* const*>(argv), const_cast<char* const*>(envp));
      ::_exit(127);
    }
  }
  // SIGKILL and then a blocking waitpid reap the child, whether or not terminate_process already
  // stopped it.
  ~ForeignProcess() {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  std::uint32_t pid() const { return static_cast<std::uint32_t>(pid_); }

 private:
  pid_t pid_ = -1;
};

TEST(RecoveredProcess, OnlyAProcessStillRunningTheRecordedExecutableIsSignalled) {
  const auto& program = test::fake_cloudflared_binary();
  ForeignProcess process(program);
  // Waits until /proc/<pid>/exe resolves to the canonical program path. Right after fork, the
  // child still runs the test executable until execve replaces it, so a match checked too early
  // would fail.
  ASSERT_TRUE(eventually([&] {
    char buffer[4096];
    auto n = ::readlink(("/proc/" + std::to_string(process.pid()) + "/exe").c_str(), buffer, sizeof buffer);
    return n > 0 && std::string(buffer, static_cast<std::size_t>(n)) == std::filesystem::canonical(program).string();
  }));
  // The match needs the exact recorded executable. Pid 0, pid 1 and a number far above the pids in
  // use all fail.
  EXPECT_TRUE(test::run_awaitable(process_matches_path(process.pid(), program)));
  EXPECT_FALSE(test::run_awaitable(process_matches_path(process.pid(), "/usr/bin/other")));
  EXPECT_FALSE(test::run_awaitable(process_matches_path(0, program)));
  EXPECT_FALSE(test::run_awaitable(process_matches_path(1, program)));
  EXPECT_FALSE(test::run_awaitable(process_matches_path(4000000000u, program)));

  // Another path: no signal.
  test::run_awaitable(terminate_process(process.pid(), "/usr/bin/other"));
  EXPECT_TRUE(alive(process.pid()));
  // With the matching path the signal is sent, and the child is polled until it is gone; alive
  // reaps it along the way.
  test::run_awaitable(terminate_process(process.pid(), program));
  EXPECT_TRUE(eventually([&] { return !alive(process.pid()); }));
}

}  // namespace
}  // namespace kestrelyn::tunnel
