// `kestrelyn container terminal` as a user runs it: on a pseudo-terminal of the test's own, against
// the real daemon and a shell in a container of the private engine.

#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/build_paths.hpp"
#include "tests/e2e/cli_commands_session.hpp"
#include "tests/support/container_top.hpp"

// The environment of the test process, which PtyScript walks to build the script's own.
extern char** environ;

namespace kestrelyn::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A detached busybox container with no network that runs sleep 600, so the terminal client has
// something to attach to. The destructor force-removes it by name even if the run failed.
class ShellBox {
 public:
  ShellBox() : name_(unique_name("kterm")) {
    auto ran = run_docker(docker_fixture(), {"run", "-d", "--network", "none", "--name", name_,
                                             "kestrelyn-test/busybox:latest", "sleep", "600"});
    // A failed run is recorded, but construction still finishes, so the test goes on with a name
    // that no container holds.
    EXPECT_TRUE(ran.ok()) << ran.describe();
  }
  ~ShellBox() { (void)run_docker(docker_fixture(), {"rm", "-f", name_}); }
  const std::string& name() const { return name_; }

 private:
  std::string name_;
};

// A shell script run under /bin/sh on a new pseudo-terminal of 80 by 24: what it prints, what we
// type into it, and how it ends.
class PtyScript {
 public:
  // Inherited entries are kept except for KESTRELYN_ variables (KESTRELYN_TEST_DOCKER_HOST is
  // spared) and any name that env supplies; env's pairs are then appended. Example: an inherited
  // HOME=/root is dropped and env's HOME takes its place.
  PtyScript(const std::string& script, const std::vector<std::pair<std::string, std::string>>& env) {
    std::vector<std::string> entries;
    for (char** item = environ; *item != nullptr; ++item) {
      const std::string entry(*item);
      // An entry without '=' makes find return npos, so the whole entry is taken as the name.
      const auto name = entry.substr(0, entry.find('='));
      bool replaced = name.starts_with("KESTRELYN_") && name != "KESTRELYN_TEST_DOCKER_HOST";
      for (const auto& [key, value] : env) replaced = replaced || key == name;
      if (!replaced) entries.push_back(entry);
    }
    for (const auto& [key, value] : env) entries.push_back(key + "=" + value);
    std::vector<char*> envp;
    // envp points into the strings of entries, which stay alive until the constructor returns; the
    // child calls execve before then.
    for (auto& entry : entries) envp.push_back(entry.data());
    envp.push_back(nullptr);
    // Copies, because execve takes mutable char* arguments.
    std::string shell = "/bin/sh", flag = "-c", body = script;
    char* argv[] = {shell.data(), flag.data(), body.data(), nullptr};

    winsize size{};
    size.ws_col = 80;
    size.ws_row = 24;
    // forkpty starts the child on a new pseudo-terminal of 80 columns by 24 rows, and that
    // terminal is the script's stdin and stdout. On failure pid_ stays at -1, so started() is
    // false.
    pid_ = ::forkpty(&master_, nullptr, nullptr, &size);
    // In the child, 127 reports an execve that failed, following the shell's code for a command it
    // could not run.
    if (pid_ == 0) {
      ::execve(argv[0], argv, envp.data());
      ::_exit(127);
    }
  }
  ~PtyScript() {
    // The child is killed and reaped only if wait_exit has not already reaped it, so a reaped pid
    // is never signalled.
    if (pid_ > 0 && !status_) {
      ::kill(pid_, SIGKILL);
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
    if (master_ >= 0) ::close(master_);
  }

  bool started() const { return pid_ > 0; }

  // True once everything printed so far holds `text`.
  bool wait_for(const std::string& text, std::chrono::milliseconds within = 30s) {
    // Polling in 50 ms slices lets the deadline be checked while nothing is printed. output_ keeps
    // everything ever read, so a text seen in an earlier call matches again at once.
    const auto deadline = Clock::now() + within;
    while (output_.find(text) == std::string::npos) {
      if (Clock::now() >= deadline) return false;
      pollfd ready{master_, POLLIN, 0};
      if (::poll(&ready, 1, 50) <= 0) continue;
      char buffer[4096];
      const ssize_t got = ::read(master_, buffer, sizeof buffer);
      // End of file or a read error (EIO on Linux once the child's side is closed) stops the wait;
      // the answer then rests on what was already read.
      if (got <= 0) return output_.find(text) != std::string::npos;
      output_.append(buffer, static_cast<std::size_t>(got));
    }
    return true;
  }

  void type(const std::string& keys) { ASSERT_EQ(::write(master_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size())); }

  // Setting the size on the master makes the kernel send SIGWINCH to the terminal's foreground
  // process group.
  void resize(unsigned short cols, unsigned short rows) {
    winsize size{};
    size.ws_col = cols;
    size.ws_row = rows;
    ::ioctl(master_, TIOCSWINSZ, &size);
  }

  // The script's exit status once it has ended, reading what it still prints.
  std::optional<int> wait_exit(std::chrono::milliseconds within = 30s) {
    const auto deadline = Clock::now() + within;
    while (Clock::now() < deadline) {
      // The script is not expected to print this text, so the call only reads output for up to 50
      // ms. This keeps the master drained so the child is not blocked writing to a full terminal.
      wait_for("\x01never", 50ms);
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        status_ = status;
        // Follows the shell rule that death by signal N is reported as 128+N; for example SIGTERM
        // (15) gives 143.
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
    }
    return std::nullopt;
  }

  const std::string& output() const { return output_; }
  pid_t pid() const { return pid_; }
  int master() const { return master_; }

 private:
  int master_ = -1;
  pid_t pid_ = -1;
  std::optional<int> status_;
  std::string output_;
};

class CliStreamTerminal : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_FIXTURE("docker");
    session_.start_daemon(docker_fixture());
  }

  // HOME and XDG_CONFIG_HOME point at the session root. CLI hands the client's path to the script
  // as $CLI.
  std::vector<std::pair<std::string, std::string>> client_env() const {
    return {{"HOME", session_.root().string()},
            {"XDG_CONFIG_HOME", session_.root().string()},
            {"KESTRELYN_DAEMON_EXE", kestrelyn::test::daemon_binary()},
            {"CLI", kestrelyn::test::cli_binary()}};
  }

  CliSession session_;
  TempDir files_{"kpt"};
};

TEST_F(CliStreamTerminal, ShellRunsCommandsAndItsExitCodeEndsTheClientWithTheTerminalRestored) {
  ShellBox box;
  const auto before = files_ / "before";
  const auto after = files_ / "after";
  // The same terminal's modes are saved before and after the client runs, so comparing the two
  // files shows whether the client put back every mode it changed.
  PtyScript pty("stty -a > '" + before.string() + "'; \"$CLI\" container terminal " + box.name() +
                    "; echo \"rc=$?\"; stty -a > '" + after.string() + "'; echo finished",
                client_env());
  ASSERT_TRUE(pty.started());
  // "# " is the container shell's prompt, which shows the session is up.
  ASSERT_TRUE(pty.wait_for("# ")) << pty.output();

  pty.type("echo hi\r");
  // The command's output on a line of its own, after the echo of what was typed.
  EXPECT_TRUE(pty.wait_for("\nhi\r\n")) << pty.output();

  // The client exits with the remote shell's exit code, so the script prints rc=3.
  pty.type("exit 3\r");
  EXPECT_TRUE(pty.wait_for("rc=3")) << pty.output();
  ASSERT_TRUE(pty.wait_for("finished")) << pty.output();
  // The script itself exits 0 because its last command is echo.
  EXPECT_EQ(pty.wait_exit(), 0);

  const std::string saved = read_file(before);
  // Checks that stty really wrote a report, so an empty file could not match another empty file.
  ASSERT_NE(saved.find("speed"), std::string::npos) << saved;
  EXPECT_EQ(read_file(after), saved);
}

TEST_F(CliStreamTerminal, WindowSizeChangesReachTheRemoteShell) {
  ShellBox box;
  PtyScript pty("\"$CLI\" container terminal " + box.name() + "; echo \"rc=$?\"", client_env());
  ASSERT_TRUE(pty.started());
  ASSERT_TRUE(pty.wait_for("# ")) << pty.output();
  pty.type("stty size\r");
  EXPECT_TRUE(pty.wait_for("24 80")) << pty.output();

  pty.resize(132, 40);
  // The client looks at the size now and then, so the shell is asked until the new size is in.
  bool resized = false;
  // Up to 30 tries of one second each.
  for (int attempt = 0; attempt < 30 && !resized; ++attempt) {
    pty.type("stty size\r");
    resized = pty.wait_for("40 132", 1s);
  }
  EXPECT_TRUE(resized) << pty.output();

  pty.type("exit\r");
  EXPECT_TRUE(pty.wait_for("rc=0")) << pty.output();
}

// Only the flags and control characters are compared; the line speeds are not.
bool same_modes(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag && a.c_lflag == b.c_lflag &&
         std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

TEST_F(CliStreamTerminal, ASignalEndsTheSessionWithItsCodeAndRestoresTheTerminal) {
  // A pseudo-terminal nobody has touched shows the modes the client found.
  int fresh_master = -1, fresh_slave = -1;
  ASSERT_EQ(::openpty(&fresh_master, &fresh_slave, nullptr, nullptr, nullptr), 0);
  termios untouched{};
  ASSERT_EQ(::tcgetattr(fresh_slave, &untouched), 0);
  ::close(fresh_master);
  ::close(fresh_slave);

  for (auto [signal, code] : {std::pair{SIGTERM, 143}, std::pair{SIGINT, 130}}) {
    ShellBox box;
    // exec makes the client the process at pty.pid(), so the signal reaches it and not a wrapping
    // shell.
    PtyScript pty("exec \"$CLI\" container terminal " + box.name(), client_env());
    ASSERT_TRUE(pty.wait_for("# ")) << pty.output();
    termios raw{};
    ASSERT_EQ(::tcgetattr(pty.master(), &raw), 0);
    EXPECT_FALSE(same_modes(raw, untouched)) << "the session runs in raw mode";

    ::kill(pty.pid(), signal);
    // 143 is 128+SIGTERM(15) and 130 is 128+SIGINT(2), as wait_exit computes them.
    EXPECT_EQ(pty.wait_exit(), code) << pty.output();
    termios restored{};
    ASSERT_EQ(::tcgetattr(pty.master(), &restored), 0);
    EXPECT_TRUE(same_modes(restored, untouched));
  }
}

TEST_F(CliStreamTerminal, AClientHungUpOnLeavesNoShellInTheContainer) {
  // Closing the window a terminal client runs in sends it SIGHUP.
  ShellBox box;
  // Three rounds against one container, so each round's leftovers add up in the final check.
  for (int round = 0; round < 3; ++round) {
    PtyScript pty("exec \"$CLI\" container terminal " + box.name(), client_env());
    ASSERT_TRUE(pty.wait_for("# ")) << pty.output();
    // The echo shows the line that started the background sleep 700 has run before the hang-up.
    pty.type("sleep 700 &\recho started\r");
    ASSERT_TRUE(pty.wait_for("\nstarted\r\n")) << pty.output();
    ::kill(pty.pid(), SIGHUP);
    EXPECT_TRUE(pty.wait_exit().has_value()) << "the client outlived its hang-up";
  }
  // Lists every command in the container except the box's own sleep 600.
  auto left = [&] {
    std::vector<std::string> found;
    for (auto& command : container_commands(docker_fixture(), box.name())) {
      if (command != "sleep 600") found.push_back(std::move(command));
    }
    return found;
  };
  EXPECT_TRUE(eventually([&] { return left().empty(); }, 20s)) << ::testing::PrintToString(left());
}

TEST_F(CliStreamTerminal, AnUnknownContainerFailsWithTheDaemonsRefusal) {
  // A fresh unique name that no container holds.
  PtyScript pty("\"$CLI\" container terminal " + unique_name("kterm-missing") + "; echo \"rc=$?\"", client_env());
  ASSERT_TRUE(pty.started());
  ASSERT_TRUE(pty.wait_for("rc=")) << pty.output();
  EXPECT_NE(pty.output().find(R"({"code":"stream_error","message":"stream ended with error: code=)"), std::string::npos)
      << pty.output();
  EXPECT_NE(pty.output().find("rc=1"), std::string::npos) << pty.output();
}

TEST_F(CliStreamTerminal, WithoutATerminalTheCommandRefusesBeforeTheDaemon) {
  auto piped = session_.run({"container", "terminal", "web"});
  EXPECT_EQ(piped.exit_code, 1);
  EXPECT_EQ(piped.err, "container terminal requires a TTY on stdin and stdout\n");

  // Even with KESTRELYN_FORCE_TTY_TEST set to 1 and KESTRELYN_FORCE_NON_TTY_TEST present but
  // empty, the same refusal and exit code are expected.
  ProcessOptions forced;
  forced.env = {{"KESTRELYN_FORCE_TTY_TEST", "1"}, {"KESTRELYN_FORCE_NON_TTY_TEST", ""}};
  auto overridden = session_.run({"container", "terminal", "web"}, forced);
  EXPECT_EQ(overridden.exit_code, 1);
  EXPECT_EQ(overridden.err, "container terminal requires a TTY on stdin and stdout\n");
}

}  // namespace
}  // namespace kestrelyn::test
