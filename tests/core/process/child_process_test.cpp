#include <fcntl.h>
#include <signal.h>
#include <unistd.h>
#include <sys/wait.h>

#include <cerrno>
#include <csignal>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include "core/async/deadline.hpp"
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

TEST(ChildProcess, TheChildInheritsNoDescriptorButItsThreeStreams) {
  // A listening socket the way Asio opens it (no close-on-exec), and a plain file.
  asio::io_context io;
  asio::ip::tcp::acceptor listener(io, asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  const int file = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(file, 0);
  for (int fd : {static_cast<int>(listener.native_handle()), file}) {
    ASSERT_EQ(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0) << "descriptor " << fd << " must be inheritable to prove anything";
    const auto n = std::to_string(fd);
    auto captured = run_ok(sh("if [ -e /proc/$$/fd/" + n + " ]; then echo open; else echo closed; fi; "
                              "[ -e /proc/$$/fd/2 ] && echo err"));
    EXPECT_EQ(captured.out, "closed\nerr\n") << "descriptor " << fd;
  }
  ::close(file);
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

struct BothOutputs {
  std::vector<std::string> out;
  std::vector<std::string> err;
};

// Every line of both outputs through the one merged reader. With `after_exit` the child has
// ended before the first read, so both outputs hold data at the same moment.
asio::awaitable<BothOutputs> read_both(Command command, bool after_exit) {
  auto executor = co_await asio::this_coro::executor;
  auto child = Child::spawn(executor, command);
  BothOutputs seen;
  if (!child) co_return seen;
  if (after_exit) {
    auto ended = co_await child->wait();
    EXPECT_TRUE(ended && ended->success());
  }
  for (;;) {
    auto line = co_await child->next_line_of_either(256 * 1024);
    EXPECT_TRUE(line.has_value()) << (line ? "" : line.error().message());
    if (!line || !*line) break;
    auto& tagged = **line;
    (tagged.pipe == Pipe::Stdout ? seen.out : seen.err).push_back(std::move(tagged.text));
  }
  if (!after_exit) {
    auto ended = co_await child->wait();
    EXPECT_TRUE(ended && ended->success());
  }
  co_return seen;
}

std::vector<std::string> counted(const std::string& prefix, int count) {
  std::vector<std::string> lines;
  for (int i = 1; i <= count; ++i) lines.push_back(prefix + std::to_string(i));
  return lines;
}

TEST(ChildProcess, TheMergedReaderLosesNoLineOfEitherOutput) {
  const std::string long_line(100 * 1024, 'x');
  struct Case {
    std::string name;
    std::string script;
    std::vector<std::string> out;
    std::vector<std::string> err;
    // The whole output fits in the pipes, so the child can end before anything is read.
    bool fits_in_pipes = true;
  };
  const std::vector<Case> cases = {
      {"three lines to each output without a pause",
       "printf 'o1\\no2\\no3\\n'; printf 'e1\\ne2\\ne3\\n' >&2", counted("o", 3), counted("e", 3)},
      {"both outputs at once, many lines", "seq -f o%g 2000 & seq -f e%g 2000 >&2; wait", counted("o", 2000),
       counted("e", 2000)},
      {"last lines without a terminator", "printf 'o1\\no2'; printf 'e1\\r\\ne2' >&2", counted("o", 2), counted("e", 2)},
      {"lines longer than one read", "for i in 1 2 3; do head -c 102400 /dev/zero | tr '\\0' x; echo; head -c 102400 /dev/zero | tr '\\0' x >&2; echo >&2; done",
       std::vector<std::string>(3, long_line), std::vector<std::string>(3, long_line), false},
      {"only one output", "printf 'e1\\ne2\\n' >&2", {}, counted("e", 2)},
  };
  for (const auto& c : cases) {
    for (bool after_exit : {true, false}) {
      if (after_exit && !c.fits_in_pipes) continue;
      // Each run races the two reads afresh; a loss shows in some runs only.
      for (int run = 0; run < 20; ++run) {
        auto seen = test::run_awaitable(read_both(sh(c.script), after_exit));
        ASSERT_EQ(seen.out, c.out) << c.name << (after_exit ? ", read after the exit" : "") << ", run " << run;
        ASSERT_EQ(seen.err, c.err) << c.name << (after_exit ? ", read after the exit" : "") << ", run " << run;
      }
    }
  }
}

// Reads lines, cancelling a pending read through a timer that is due at once, so the read and
// its cancellation are ready at the same moment; counts the reads that were cancelled.
asio::awaitable<std::pair<BothOutputs, int>> read_both_cancelling(
    Command command, std::function<void(const BothOutputs&)> on_cancel = {}) {
  using namespace asio::experimental::awaitable_operators;
  auto executor = co_await asio::this_coro::executor;
  auto child = Child::spawn(executor, command);
  BothOutputs seen;
  int cancelled = 0;
  if (!child) co_return std::pair{seen, cancelled};
  for (;;) {
    asio::steady_timer due(executor, std::chrono::steady_clock::now());
    auto reading = child->next_line_of_either(1024);
    auto expiring = due.async_wait(asio::as_tuple(asio::use_awaitable));
    auto raced = co_await (std::move(reading) || std::move(expiring));
    if (raced.index() == 1) {
      ++cancelled;
      if (on_cancel) on_cancel(seen);
      continue;
    }
    auto& line = std::get<0>(raced);
    if (!line || !*line) break;
    auto& tagged = **line;
    (tagged.pipe == Pipe::Stdout ? seen.out : seen.err).push_back(std::move(tagged.text));
  }
  auto ended = co_await child->wait();
  EXPECT_TRUE(ended && ended->success());
  co_return std::pair{seen, cancelled};
}

TEST(ChildProcess, AMergedReadCancelledWhileWaitingKeepsWhatItRead) {
  // The tool writes a pair of lines and then waits for the test's go-ahead, so however busy the
  // machine, the reader runs dry and its reads are cancelled while they wait (and, when the pair
  // arrives at the moment the timer is due, after they took bytes).
  test::TempDir gate;
  const auto dir = gate.path().string();
  auto command = sh("for i in $(seq 1 50); do printf 'o%s\\n' $i; printf 'e%s\\n' $i >&2; n=0; "
                    "while [ ! -e '" + dir + "'/go$i ] && [ $n -lt 6000 ]; do sleep 0.005; n=$((n+1)); done; done");
  auto go_ahead = [&](const BothOutputs& seen) {
    if (!seen.out.empty()) std::ofstream(gate.path() / ("go" + std::to_string(seen.out.size())));
  };
  auto [seen, cancelled] = test::run_awaitable(read_both_cancelling(command, go_ahead));
  EXPECT_EQ(seen.out, counted("o", 50));
  EXPECT_EQ(seen.err, counted("e", 50));
  EXPECT_GT(cancelled, 0) << "no read was cancelled, so nothing was proved";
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

// A tool that hangs: it starts a descendant that holds both outputs open, reports both process
// ids, then never ends. Nothing it does lets a read or a wait finish.
struct HungTool {
  test::TempDir dir;
  std::filesystem::path ready = dir.path() / "ready";

  Command command() const {
    const auto pids = dir.path() / "pids";
    return sh("sleep 100000 & echo $$ $! > '" + pids.string() + "'; mv '" + pids.string() + "' '" +
              ready.string() + "'; exec sleep 100000");
  }
  // The tool's own id and its descendant's, once it has reported them.
  std::optional<std::pair<pid_t, pid_t>> pids() const {
    std::ifstream in(ready);
    long tool = 0, descendant = 0;
    if (!(in >> tool >> descendant)) return std::nullopt;
    return std::pair{static_cast<pid_t>(tool), static_cast<pid_t>(descendant)};
  }
};

// Ends once the file exists: the hung tool's signal that it is up and holding its outputs.
asio::awaitable<void> until_exists(std::filesystem::path file) {
  asio::steady_timer tick(co_await asio::this_coro::executor);
  while (!std::filesystem::exists(file)) {
    tick.expires_after(5ms);
    co_await tick.async_wait(asio::use_awaitable);
  }
}

// Who cancels the run: the caller racing it against another event, or a deadline.
enum class Canceller { Caller, Deadline };

struct CancelledRun {
  // True when the run gave way (the caller's event came first, or the deadline passed).
  bool gave_way = false;
  std::optional<std::pair<pid_t, pid_t>> pids;
};

asio::awaitable<CancelledRun> run_hung_tool(const HungTool& tool, Canceller canceller,
                                            std::chrono::milliseconds limit) {
  using namespace asio::experimental::awaitable_operators;
  CancelledRun outcome;
  if (canceller == Canceller::Caller) {
    auto running = run(tool.command());
    auto signalled = until_exists(tool.ready);
    auto raced = co_await (std::move(running) || std::move(signalled));
    outcome.gave_way = raced.index() == 1;
  } else {
    auto running = run(tool.command());
    auto finished = co_await async::with_deadline(std::move(running), limit);
    outcome.gave_way = !finished.has_value() && finished.error().limit == limit;
  }
  outcome.pids = tool.pids();
  co_return outcome;
}

// Runs the work with a bound, so a run that never gives way fails the test instead of hanging it.
// True when everything on the io_context ended, the reaping of the child included.
template <class T>
bool run_bounded(asio::awaitable<T> work, T& result, std::chrono::seconds bound) {
  asio::io_context io;
  auto future = asio::co_spawn(io, std::move(work), asio::use_future);
  io.run_for(bound);
  if (!io.stopped()) return false;
  result = future.get();
  return true;
}

TEST(ChildProcess, ACancelledRunKillsTheToolAndWhatItStartedAndReapsIt) {
  const std::pair<Canceller, const char*> cases[] = {{Canceller::Caller, "cancelled by the caller"},
                                                     {Canceller::Deadline, "past its deadline"}};
  for (const auto& [canceller, name] : cases) {
    HungTool tool;
    CancelledRun outcome;
    ASSERT_TRUE(run_bounded(run_hung_tool(tool, canceller, 300ms), outcome, 60s))
        << name << ": the run did not give way, or its child was left running";
    EXPECT_TRUE(outcome.gave_way) << name;
    if (canceller == Canceller::Caller) { ASSERT_TRUE(outcome.pids.has_value()) << name; }
    // A deadline may pass before the tool got to report itself; then there is nothing to look at.
    if (!outcome.pids) continue;
    auto [child, descendant] = *outcome.pids;
    errno = 0;
    EXPECT_EQ(::waitpid(child, nullptr, WNOHANG), -1) << name;
    EXPECT_EQ(errno, ECHILD) << name << ": the tool was not reaped";
    EXPECT_TRUE(test::eventually([&] { return gone_or_zombie(descendant); }, 20s))
        << name << ": what the tool started is still running";
  }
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
  const std::string done = "echo done > '" + marker.string() + "'";
  // The reaper races the child's exit against draining its outputs: whichever ends first, the
  // child is reaped, also when both are ready at the same moment.
  const std::vector<std::pair<std::string, std::string>> cases = {
      // Nobody reads, so the reaper must drain for the child to get to its end.
      {"writes more than a pipe holds first", "head -c 200000 /dev/zero; sleep 0.2; " + done},
      {"ends as soon as both outputs are written", done + "; printf o; printf e >&2"},
      {"ends while a process it started holds its outputs", done + "; sleep 2 &"},
  };
  for (const auto& [name, script] : cases) {
    std::filesystem::remove(marker);
    pid_t pid = test::run_awaitable(abandon(sh(script)));
    ASSERT_GT(pid, 0) << name;
    // run_awaitable returns once every task on its io_context is done, the reaper included.
    EXPECT_TRUE(std::filesystem::exists(marker)) << name << ": the child was cut short";
    errno = 0;
    EXPECT_EQ(::waitpid(pid, nullptr, WNOHANG), -1) << name;
    EXPECT_EQ(errno, ECHILD) << name << ": the child was left for someone else to reap";
  }
}

}  // namespace
}  // namespace kestrelyn::process
