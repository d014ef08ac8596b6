#include <signal.h>
#include <sys/wait.h>

#include <cerrno>
#include <csignal>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/this_coro.hpp>
#include <gtest/gtest.h>

#include "core/process/child_process.hpp"
#include "tests/support/await.hpp"
#include "tests/support/process.hpp"
#include "tests/support/temp_dir.hpp"

namespace kestrelyn::process {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

Command sh(std::string script) {
  Command command{"sh", {"-c", std::move(script)}, {}, std::nullopt};
  return command;
}

Captured run_ok(Command command) {
  auto ran = test::run_awaitable(run(std::move(command)));
  EXPECT_TRUE(ran.has_value()) << (ran ? "" : ran.error().message());
  return ran.value_or(Captured{});
}

// The state letter of /proc/{pid}/stat, or nothing once the process is gone.
std::optional<char> process_state(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  auto close = text.rfind(')');
  if (close == std::string::npos || close + 2 >= text.size()) return std::nullopt;
  return text[close + 2];
}

bool gone_or_zombie(pid_t pid) {
  auto state = process_state(pid);
  return !state || *state == 'Z' || *state == 'X';
}

TEST(ChildProcess, CapturesBothOutputsAndTheExitCode) {
  auto captured = run_ok(sh("printf 'out\\n'; printf 'err' >&2; exit 3"));
  EXPECT_EQ(captured.out, "out\n");
  EXPECT_EQ(captured.err, "err");
  EXPECT_FALSE(captured.status.success());
  EXPECT_EQ(captured.status.code(), 3);
}

TEST(ChildProcess, ArgumentsReachTheProgramVerbatim) {
  // No shell sits between us and the program: quotes, dollars, globs and dashes stay text.
  Command command{"printf", {"%s|", "$HOME", "a b", "*", "-n", "--", "'q'"}, {}, std::nullopt};
  auto captured = run_ok(command);
  EXPECT_TRUE(captured.status.success());
  EXPECT_EQ(captured.out, "$HOME|a b|*|-n|--|'q'|");
}

TEST(ChildProcess, EnvironmentChangesAndWorkingDirectoryApply) {
  test::TempDir dir;
  auto command = sh("printf '%s %s %s' \"$KESTRELYN_A\" \"$KESTRELYN_B\" \"$(pwd)\"");
  command.set_env("KESTRELYN_A", "first");
  command.set_env("KESTRELYN_B", "b");
  command.set_env("KESTRELYN_A", "replaced");
  command.working_dir = dir.path();
  ASSERT_NE(command.env_value("KESTRELYN_A"), nullptr);
  EXPECT_EQ(*command.env_value("KESTRELYN_A"), "replaced");
  auto captured = run_ok(command);
  EXPECT_EQ(captured.out, "replaced b " + std::filesystem::canonical(dir.path()).string());
}

TEST(ChildProcess, SignalPipeIsDefaultInTheChildEvenWhenTheDaemonIgnoresIt) {
  auto previous = std::signal(SIGPIPE, SIG_IGN);
  auto captured = run_ok(sh("grep SigIgn /proc/self/status"));
  std::signal(SIGPIPE, previous);
  // Bit 13 (SIGPIPE) of the ignored mask must be clear.
  auto mask = std::stoull(captured.out.substr(captured.out.find(':') + 1), nullptr, 16);
  EXPECT_EQ(mask & (1ULL << (SIGPIPE - 1)), 0u) << captured.out;
}

TEST(ChildProcess, StartFailuresAreReportedBeforeAnythingRuns) {
  struct Case {
    const char* name;
    Command command;
    std::errc expected;
  };
  Command missing_dir = sh("true");
  missing_dir.working_dir = "/nonexistent/kestrelyn/dir";
  const Case cases[] = {
      {"missing program", Command{"/nonexistent/kestrelyn-tool", {}, {}, std::nullopt},
       std::errc::no_such_file_or_directory},
      {"missing name on PATH", Command{"kestrelyn-no-such-tool", {}, {}, std::nullopt},
       std::errc::no_such_file_or_directory},
      {"missing working directory", missing_dir, std::errc::no_such_file_or_directory},
  };
  for (const auto& c : cases) {
    auto ran = test::run_awaitable(run(c.command));
    ASSERT_FALSE(ran.has_value()) << c.name;
    EXPECT_TRUE(ran.error() == c.expected) << c.name << ": " << ran.error().message();
  }
}

TEST(ChildProcess, OutputBeyondTheBoundFailsAndTheChildIsKilled) {
  auto ran = test::run_awaitable(run(sh("while :; do echo xxxxxxxxxxxxxxxxxxxxxxxxxxxx; done"), 4096));
  ASSERT_FALSE(ran.has_value());
  EXPECT_TRUE(ran.error() == std::errc::message_size) << ran.error().message();
}

asio::awaitable<std::vector<std::string>> read_lines(Command command, Pipe pipe) {
  auto executor = co_await asio::this_coro::executor;
  auto child = Child::spawn(executor, command);
  std::vector<std::string> lines;
  if (!child) co_return lines;
  for (;;) {
    auto line = co_await child->next_line(pipe, 1024);
    if (!line || !*line) break;
    lines.push_back(std::move(**line));
  }
  auto ended = co_await child->wait();
  EXPECT_TRUE(ended && ended->success());
  co_return lines;
}

TEST(ChildProcess, LinesLoseTheirTerminatorAndTheLastLineNeedsNone) {
  auto lines = test::run_awaitable(read_lines(sh("printf 'a\\nb\\r\\n\\nlast'"), Pipe::Stdout));
  EXPECT_EQ(lines, (std::vector<std::string>{"a", "b", "", "last"}));
  auto errors = test::run_awaitable(read_lines(sh("printf 'one\\ntwo\\n' >&2"), Pipe::Stderr));
  EXPECT_EQ(errors, (std::vector<std::string>{"one", "two"}));
}

asio::awaitable<std::pair<pid_t, std::optional<ExitStatus>>> kill_tree() {
  // The shell starts a descendant and reports its pid; killing the group must reach it too.
  auto executor = co_await asio::this_coro::executor;
  auto child = Child::spawn(executor, sh("sleep 300 & echo $!; wait"));
  if (!child) co_return std::pair{pid_t{-1}, std::optional<ExitStatus>{}};
  auto line = co_await child->next_line(Pipe::Stdout, 64);
  pid_t descendant = (line && *line) ? static_cast<pid_t>(std::stol(**line)) : -1;
  EXPECT_FALSE(child->kill_group());
  auto ended = co_await child->wait();
  std::optional<ExitStatus> status;
  if (ended) status = *ended;
  // Once reaped, no further kill may reach a process that reused the id.
  EXPECT_FALSE(child->kill_group());
  co_return std::pair{descendant, status};
}

TEST(ChildProcess, KillingTheGroupEndsTheChildAndWhatItStarted) {
  auto [descendant, status] = test::run_awaitable(kill_tree());
  ASSERT_GT(descendant, 0);
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(WIFSIGNALED(status->raw));
  EXPECT_EQ(WTERMSIG(status->raw), SIGKILL);
  EXPECT_TRUE(test::eventually([&] { return gone_or_zombie(descendant); }, 5s));
}

asio::awaitable<pid_t> abandon(Command command) {
  auto executor = co_await asio::this_coro::executor;
  auto child = Child::spawn(executor, command);
  co_return child ? child->pid() : -1;
  // The Child goes out of scope unreaped here.
}

TEST(ChildProcess, AnAbandonedChildRunsToItsEndAndIsReaped) {
  test::TempDir dir;
  auto marker = dir.path() / "marker";
  // It writes more than a pipe holds before finishing: nobody reads, so the reaper must drain.
  auto command = sh("head -c 200000 /dev/zero; sleep 0.2; echo done > '" + marker.string() + "'");
  pid_t pid = test::run_awaitable(abandon(command));
  ASSERT_GT(pid, 0);
  // run_awaitable returns once every task on its io_context is done, the reaper included.
  EXPECT_TRUE(std::filesystem::exists(marker)) << "the child was cut short";
  errno = 0;
  EXPECT_EQ(::waitpid(pid, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD) << "the child was left for someone else to reap";
}

}  // namespace
}  // namespace kestrelyn::process
