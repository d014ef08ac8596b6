// The client finding and starting the real daemon.

#include <signal.h>

#include <gtest/gtest.h>

#include "tests/e2e/cli_harness.hpp"

namespace {

using kestrelyn::test::CliHome;

}  // namespace

// A fresh home has no discovery file, so the first run must spawn the daemon named by
// KESTRELYN_DAEMON_EXE in the harness options; the second run must find that record and talk to
// the same process.
TEST(CliDaemon, FirstRunStartsTheDaemonAndTheSecondReusesIt) {
  CliHome home;
  ASSERT_FALSE(home.discovery());

  auto first = home.run({"schema", "list_container"});
  ASSERT_TRUE(first.ok()) << first.describe();
  // The schema answer is printed as a JSON object, so its first byte is the opening brace.
  EXPECT_EQ(first.out.front(), '{');
  auto started = home.discovery();
  ASSERT_TRUE(started);
  // The start lock exists only while a client is starting the daemon; left behind, it would hold
  // up the next start.
  EXPECT_FALSE(std::filesystem::exists(home.data_dir() / "daemon-start.lock"));
  // Masking with perms::all drops the set-uid, set-gid and sticky bits before comparing, so the
  // data folder must be exactly 0700 and open to nobody but its owner.
  EXPECT_EQ(std::filesystem::status(home.data_dir()).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_all);

  auto second = home.run({"schema", "list_container"});
  ASSERT_TRUE(second.ok()) << second.describe();
  EXPECT_EQ(second.out, first.out);
  auto reused = home.discovery();
  ASSERT_TRUE(reused);
  // An equal pid and port from the discovery record show that the second run reused the daemon
  // instead of starting another.
  EXPECT_EQ(reused->pid, started->pid);
  EXPECT_EQ(reused->port, started->port);
  EXPECT_FALSE(std::filesystem::exists(home.data_dir() / "daemon-start.lock"));
}

// Three clients race to be the first run on one empty home. `results` is sized before any thread
// starts and never grows, so each thread's reference to its slot stays valid until the joins.
TEST(CliDaemon, ConcurrentFirstRunsShareOneDaemon) {
  CliHome home;
  std::vector<std::thread> clients;
  std::vector<kestrelyn::test::ProcessResult> results(3);
  for (auto& result : results) {
    clients.emplace_back([&home, &result] { result = home.run({"schema"}); });
  }
  for (auto& client : clients) client.join();
  for (const auto& result : results) EXPECT_TRUE(result.ok()) << result.describe();
  EXPECT_TRUE(home.discovery());
  // However the start lock was contended, it must be gone once every client has exited.
  EXPECT_FALSE(std::filesystem::exists(home.data_dir() / "daemon-start.lock"));
}

// A stopped daemon takes connections (the kernel does) and answers nothing: the client gives up
// within its own short limits and says so, rather than waiting on the usual request limit.
TEST(CliDaemon, AStoppedDaemonIsReportedAsAnsweringNothing) {
  using namespace std::chrono_literals;
  CliHome home;
  auto first = home.run({"schema", "list_container"});
  ASSERT_TRUE(first.ok()) << first.describe();
  auto started = home.discovery();
  ASSERT_TRUE(started);
  // While stopped, the daemon does not run, but its listening socket still completes connections,
  // so the client connects and then hears nothing.
  const auto pid = static_cast<pid_t>(started->pid);
  ASSERT_EQ(::kill(pid, SIGSTOP), 0);
  auto options = home.options();
  // The harness limit is raised to 40 s so that a client that waited on its usual request limit
  // would be killed and show as timed out, not as an exit of its own.
  options.timeout = 40s;
  auto hung = home.run({"container", "list"}, options);
  ::kill(pid, SIGCONT);
  // `::kill(pid, SIGCONT)` runs before any assertion can leave the test, so the daemon is running
  // again when CliHome's destructor sends SIGTERM.
  EXPECT_FALSE(hung.timed_out) << hung.describe();
  // Exit status 3 is the status the client gives for this handshake failure, unlike the 1 of an
  // engine refusal.
  EXPECT_EQ(hung.exit_code, 3) << hung.describe();
  EXPECT_EQ(hung.out, "");
  // The message names the port from the discovery record, so it shows which daemon was reached.
  EXPECT_NE(hung.err.find(R"({"code":"daemon_handshake_failed","message":"daemon handshake failed: a daemon took the )"
                          "connection on port " + std::to_string(started->port) + " but answered nothing within"),
            std::string::npos)
      << hung.err;
  EXPECT_FALSE(std::filesystem::exists(home.data_dir() / "daemon-start.lock"));

  // Running again, it answers as before.
  auto again = home.run({"schema", "list_container"});
  // After SIGCONT the same daemon serves again, so the earlier failure did not leave the home
  // unusable.
  EXPECT_TRUE(again.ok()) << again.describe();
}
