// The manager's table, list file and recovery, with tunnels recovered from processes the test
// started itself (the fake cloudflared, waiting silently) as an earlier daemon would have.

#include "core/tunnel/manager.hpp"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include <gtest/gtest.h>

#include "core/tunnel/store_file.hpp"
#include "ipc-types/codec/codec.hpp"
#include "tests/support/await.hpp"
#include "tests/support/build_paths.hpp"
#include "tests/support/temp_dir.hpp"

namespace kestrelyn::tunnel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A cloudflared left behind by an earlier daemon: running, not a child of the manager.
class LeftBehind {
 public:
  // The fake cloudflared is started in silent mode so it just waits. It is the test's child, not
  // the manager's, as if an earlier daemon had left it.
  LeftBehind() {
    const auto& program = test::fake_cloudflared_binary();
    const char* argv[] = {program.c_str(), "tunnel", "--url", "http://localhost:1", nullptr};
    const char* envp[] = {"FAKE_CLOUDFLARED_MODE=silent", nullptr};
    pid_ = ::fork();
    if (pid_ == 0) {
      ::execve(program.c_str(), const_cast<char* const*>(argv), const_cast<char* const*>(envp));
      ::_exit(127);
    }
    // Until exec has happened, the pid runs this test program, not cloudflared.
    const auto expected = fs::canonical(program).string();
    // The loop polls /proc/<pid>/exe every 1 ms, for at most 2000 tries, until it shows the
    // canonical program.
    for (int i = 0; i < 2000; ++i) {
      char buffer[4096];
      auto n = ::readlink(("/proc/" + std::to_string(pid_) + "/exe").c_str(), buffer, sizeof buffer);
      if (n > 0 && std::string(buffer, static_cast<std::size_t>(n)) == expected) break;
      std::this_thread::sleep_for(1ms);
    }
  }
  // The process is killed and reaped whether or not it already ended, so no child outlives the
  // object.
  ~LeftBehind() {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  std::uint32_t pid() const { return static_cast<std::uint32_t>(pid_); }
  // Whether it still runs; reaps it once it has ended.
  bool running() {
    // An ended child stays a zombie that still answers kill(pid, 0). Reaping it first with WNOHANG
    // is what lets an ended process read as not running.
    if (::waitpid(pid_, nullptr, WNOHANG) == pid_) return false;
    return ::kill(pid_, 0) == 0;
  }
  // It polls every 5 ms until the limit, then checks once more, so an end right at the deadline
  // still counts.
  bool ended_within(std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      if (!running()) return true;
      std::this_thread::sleep_for(5ms);
    }
    return !running();
  }

 private:
  pid_t pid_ = -1;
};

TunnelStoreEntry row(std::string container, std::uint16_t port, std::uint32_t pid,
                     std::string path = test::fake_cloudflared_binary()) {
  return {"LOCALHOST", std::move(container), "web", "127.0.0.1", port, 80, "https://x.trycloudflare.com", pid,
          std::move(path), "2024-05-01T10:00:00+00:00"};
}

class TunnelManagerTable : public ::testing::Test {
 protected:
  fs::path store() const { return dir_ / "tunnels.daemon.json"; }
  // Each call builds a new manager over the same bin dir and store, so a test keeps the one it
  // made.
  TunnelManager manager() const { return TunnelManager(dir_ / "bin", store()); }
  void save(const std::vector<TunnelStoreEntry>& rows) const { test::write_file(store(), ipc::to_pretty(rows)); }
  // A store that cannot be read fails the test and gives an empty list.
  std::vector<TunnelStoreEntry> saved() const {
    auto rows = test::run_awaitable(read_entries_from_path(store()));
    EXPECT_TRUE(rows);
    return rows ? *rows : std::vector<TunnelStoreEntry>{};
  }

  test::TempDir dir_;
};

TEST_F(TunnelManagerTable, RecoveryAdoptsOnlyRowsWhoseProcessStillRunsCloudflared) {
  LeftBehind first;
  LeftBehind second;
  LeftBehind replaced;
  // The results fix which rows count. c1 and the later c4 row are listed, so c2 and c3 are the two
  // dropped. The earlier c4 row is replaced by the later one with the same key and is not counted
  // as dropped.
  save({row("c1", 8080, first.pid()), row("c2", 8080, 999999), row("c3", 8080, second.pid(), "/usr/bin/other"),
        row("c4", 8080, replaced.pid()), row("c4", 8080, second.pid())});
  auto tunnels = manager();
  auto report = test::run_awaitable(tunnels.recover());
  ASSERT_TRUE(report) << report.error().text;
  EXPECT_EQ(report->adopted, 2u);
  EXPECT_EQ(report->dropped, 2u);
  EXPECT_FALSE(report->set_aside);

  auto listed = tunnels.list(std::nullopt);
  ASSERT_EQ(listed.size(), 2u);
  // Tunnels are listed in key order, and a recovered tunnel reports managed as false.
  EXPECT_EQ(ipc::to_compact(listed[0]),
            R"({"id":"LOCALHOST:c1:127.0.0.1:8080","hostId":"LOCALHOST","containerId":"c1","containerName":"web",)"
            R"("hostIp":"127.0.0.1","hostPort":8080,"containerPort":80,"url":"https://x.trycloudflare.com","pid":)" +
                std::to_string(first.pid()) + R"(,"createdAt":"2024-05-01T10:00:00+00:00","managed":false})");
  // The later of two rows with one key wins.
  EXPECT_EQ(listed[1].pid, second.pid());
  // The host filter compares exactly, so "localhost" matches none of the LOCALHOST tunnels.
  EXPECT_TRUE(tunnels.list("localhost").empty());
  // Recovery rewrites the store with only the adopted rows.
  EXPECT_EQ(saved().size(), 2u);

  // Shutdown leaves recovered tunnels running and listed.
  ASSERT_TRUE(test::run_awaitable(tunnels.close_all_managed()));
  EXPECT_EQ(tunnels.list(std::nullopt).size(), 2u);
  EXPECT_TRUE(first.running());

  // Closing on request signals them; the list follows, and goes once empty.
  ipc::TunnelCloseParams wrong_ip{"c1", "0.0.0.0", 8080};
  // An IP that matches no tunnel closes nothing, and the close still succeeds.
  ASSERT_TRUE(test::run_awaitable(tunnels.close("LOCALHOST", wrong_ip)));
  EXPECT_EQ(tunnels.list(std::nullopt).size(), 2u);
  ipc::TunnelCloseParams any_ip{"c1", std::nullopt, 8080};
  // With no IP given, any IP matches, so c1's tunnel closes and the file drops to one row.
  ASSERT_TRUE(test::run_awaitable(tunnels.close("LOCALHOST", any_ip)));
  EXPECT_TRUE(first.ended_within(10s));
  EXPECT_EQ(saved().size(), 1u);
  // Closing by container ends c4's tunnel. The replaced process was never adopted, so it is not
  // signalled.
  ASSERT_TRUE(test::run_awaitable(tunnels.close_container("LOCALHOST", "c4")));
  EXPECT_TRUE(second.ended_within(10s));
  EXPECT_TRUE(tunnels.list(std::nullopt).empty());
  // When the last tunnel closes, the list file is removed rather than written empty.
  EXPECT_FALSE(fs::exists(store()));
  EXPECT_TRUE(replaced.running());
}

TEST_F(TunnelManagerTable, ARowNamingAnotherExecutableIsForgottenAndItsProcessLeftAlone) {
  LeftBehind process;
  // The row names a copy of the program: the pid runs the original, so it is not the row's.
  auto renamed = dir_ / "elsewhere";
  // The copy has a different canonical path from the program the pid runs, so the row does not
  // match it.
  fs::copy_file(test::fake_cloudflared_binary(), renamed);
  auto stale = row("c1", 8080, process.pid(), renamed.string());
  save({stale});
  auto tunnels = manager();
  ASSERT_TRUE(test::run_awaitable(tunnels.recover()));
  EXPECT_TRUE(tunnels.list(std::nullopt).empty());
  // The unmatched row is dropped, the empty list file is removed, and the process is not
  // signalled.
  EXPECT_FALSE(fs::exists(store()));
  EXPECT_TRUE(process.running());
}

TEST_F(TunnelManagerTable, AnUnreadableListIsMovedAsideAndAMissingOneIsNoTunnels) {
  auto tunnels = manager();
  // A missing list means zero tunnels, and recovery creates no file.
  auto none = test::run_awaitable(tunnels.recover());
  ASSERT_TRUE(none);
  EXPECT_EQ(none->adopted, 0u);
  EXPECT_FALSE(fs::exists(store()));

  // A list that is only whitespace is treated as no tunnels, and the file is removed.
  test::write_file(store(), " \n");
  ASSERT_TRUE(test::run_awaitable(tunnels.recover()));
  EXPECT_FALSE(fs::exists(store()));

  // A row missing fields moves the file aside, contents unchanged, with a reason naming the first
  // missing field. The store is then removed and the table stays empty.
  test::write_file(store(), R"([{"containerId":"c"}])");
  auto aside = test::run_awaitable(tunnels.recover());
  ASSERT_TRUE(aside) << aside.error().text;
  ASSERT_TRUE(aside->set_aside);
  EXPECT_EQ(test::read_file(*aside->set_aside), R"([{"containerId":"c"}])");
  EXPECT_TRUE(aside->set_aside_reason->starts_with("read tunnel persistence: missing field `hostIp`"))
      << *aside->set_aside_reason;
  EXPECT_FALSE(fs::exists(store()));
  EXPECT_TRUE(tunnels.list(std::nullopt).empty());
}

TEST_F(TunnelManagerTable, AnEmptyCloseLeavesTheFileAloneAndAnyOtherRewritesIt) {
  LeftBehind process;
  save({row("c1", 8080, process.pid())});
  auto tunnels = manager();
  ASSERT_TRUE(test::run_awaitable(tunnels.recover()));
  // Something else wrote the file meanwhile: only a close that names keys writes it again.
  test::write_file(store(), "sentinel");
  // An empty key list neither closes anything nor writes the file.
  ASSERT_TRUE(test::run_awaitable(tunnels.close_keys({})));
  EXPECT_EQ(test::read_file(store()), "sentinel");
  // A key that matches nothing still rewrites the file from the table, which replaces the sentinel
  // with the one row.
  ASSERT_TRUE(test::run_awaitable(tunnels.close_keys({{"LOCALHOST", "nope", "", 1}})));
  EXPECT_EQ(saved().size(), 1u);
  // A key twice closes its tunnel once.
  TunnelKey key{"LOCALHOST", "c1", "127.0.0.1", 8080};
  // The second copy of the key finds nothing left to close, and the call still succeeds.
  ASSERT_TRUE(test::run_awaitable(tunnels.close_keys({key, key})));
  EXPECT_TRUE(process.ended_within(10s));
  EXPECT_FALSE(fs::exists(store()));
}

TEST_F(TunnelManagerTable, ATunnelIsClosedByItsContainersIdOrName) {
  LeftBehind first;
  LeftBehind second;
  save({row("c1", 8080, first.pid()), row("c2", 9090, second.pid())});
  auto tunnels = manager();
  ASSERT_TRUE(test::run_awaitable(tunnels.recover()));
  // Both rows' container is called "web": the first in key order goes.
  ASSERT_TRUE(test::run_awaitable(tunnels.close("LOCALHOST", {"web", std::nullopt, 9090})));
  EXPECT_TRUE(second.ended_within(10s));
  // "we" is only part of the name and matches nothing, and the close still succeeds.
  ASSERT_TRUE(test::run_awaitable(tunnels.close("LOCALHOST", {"we", std::nullopt, 8080})));
  EXPECT_EQ(tunnels.list(std::nullopt).size(), 1u);
  // Closing by container name ends the last "web" tunnel.
  ASSERT_TRUE(test::run_awaitable(tunnels.close_container("LOCALHOST", "web")));
  EXPECT_TRUE(first.ended_within(10s));
  EXPECT_TRUE(tunnels.list(std::nullopt).empty());
}

TEST_F(TunnelManagerTable, AListThatCannotBeWrittenIsTheCloseError) {
  LeftBehind process;
  save({row("c1", 8080, process.pid())});
  auto tunnels = manager();
  ASSERT_TRUE(test::run_awaitable(tunnels.recover()));
  // A directory where the file should be: it cannot be removed as a file.
  fs::remove(store());
  // A non-empty directory at the store path cannot be removed as a file, so persisting the emptied
  // table fails.
  fs::create_directories(store() / "inside");
  auto closed = test::run_awaitable(tunnels.close_keys({{"LOCALHOST", "c1", "127.0.0.1", 8080}}));
  // The error kind is Io. The tunnel has already left the table and its process is still stopped,
  // so the close happens before the write fails.
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error().kind, error::CoreErrorKind::Io);
  EXPECT_TRUE(tunnels.list(std::nullopt).empty());
  EXPECT_TRUE(process.ended_within(10s));
}

TEST(TunnelContainerState, StoppedMeansGoneDeadOrNotRunning) {
  // A running or paused container, or a State with no fields, is not stopped. Running false, Dead,
  // status removing or exited, or no State at all counts as stopped.
  const std::vector<std::pair<ipc::Json, bool>> cases = {
      {{{"State", {{"Running", true}, {"Status", "running"}}}}, false},
      {{{"State", {{"Running", true}, {"Status", "paused"}, {"Paused", true}}}}, false},
      {{{"State", ipc::Json::object()}}, false},
      {{{"State", {{"Running", false}}}}, true},
      {{{"State", {{"Dead", true}, {"Running", true}}}}, true},
      {{{"State", {{"Status", "removing"}}}}, true},
      {{{"State", {{"Status", "exited"}}}}, true},
      {{{"Id", "x"}}, true},
  };
  for (const auto& [inspect, stopped] : cases) EXPECT_EQ(container_stopped(inspect), stopped) << inspect.dump();
}

}  // namespace
}  // namespace kestrelyn::tunnel
