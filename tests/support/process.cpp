/*
 * Runs external programs for tests in two ways. run_process spawns a child with stdin, stdout and
 * stderr on pipes, feeds the input and collects both outputs with poll until they close, then
 * waits for the exit under one deadline, killing the child's process group when it passes.
 * BackgroundProcess spawns a child whose output is appended to a log file and leaves it running
 * until stop or the destructor signals its group and reaps it. The wait status is cached so the
 * child is reaped once. Both paths share the environment merge, the spawn attributes and
 * fill_status.
 */
#include "tests/support/process.hpp"

#include <iterator>

#include <fstream>

#include <signal.h>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <map>
#include <thread>

// The current environment is read through environ so child_environment can rebuild the whole table
// the child gets.
extern char** environ;

namespace kestrelyn::test {

namespace {

using Clock = std::chrono::steady_clock;

// Writing to the stdin of a child that already exited must be an error, not our death.
void ignore_sigpipe_once() {
  // A function-local static is initialized once even with concurrent callers, so the handler is
  // set on the first run and never again.
  static const bool done = [] {
    std::signal(SIGPIPE, SIG_IGN);
    return true;
  }();
  (void)done;
}

// Builds the child's "NAME=value" list: the std::map drops duplicate names and orders entries by
// name, and entries without '=' are skipped. unset_env is applied before env, so a test can remove
// a name and still set it afresh.
std::vector<std::string> child_environment(const ProcessOptions& options) {
  std::map<std::string, std::string> vars;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    std::string_view text(*entry);
    auto eq = text.find('=');
    if (eq == std::string_view::npos) continue;
    vars[std::string(text.substr(0, eq))] = std::string(text.substr(eq + 1));
  }
  for (const auto& name : options.unset_env) vars.erase(name);
  // operator[] overwrites, so for two env entries with the same name the later one wins.
  for (const auto& [name, value] : options.env) vars[name] = value;
  std::vector<std::string> flat;
  flat.reserve(vars.size());
  for (const auto& [name, value] : vars) flat.push_back(name + "=" + value);
  return flat;
}

// Gives the null-terminated char* array posix_spawnp expects; the pointers point into `texts`,
// which must stay alive and unchanged until the spawn call returns.
std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> result;
  result.reserve(texts.size() + 1);
  for (auto& text : texts) result.push_back(text.data());
  result.push_back(nullptr);
  return result;
}

// Spawn attributes shared by both runners: a process group of its own (so a time-out or stop
// reaches its children too) and default signal handling whatever the test process set.
struct SpawnAttributes {
  posix_spawnattr_t attr;
  SpawnAttributes() {
    posix_spawnattr_init(&attr);
    sigset_t all;
    sigfillset(&all);
    sigset_t none;
    sigemptyset(&none);
    // Resetting every signal to its default matters here: SIGPIPE is ignored in this process, and
    // an ignored signal would otherwise stay ignored in the child across exec.
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setsigmask(&attr, &none);
    // Process group 0 makes the child the leader of a new group whose id is its pid, which is what
    // kill(-pid, ...) later targets.
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF |
                                        POSIX_SPAWN_SETSIGMASK);
  }
  ~SpawnAttributes() { posix_spawnattr_destroy(&attr); }
};

struct FileActions {
  posix_spawn_file_actions_t actions;
  FileActions() { posix_spawn_file_actions_init(&actions); }
  ~FileActions() { posix_spawn_file_actions_destroy(&actions); }
};

// Leaves exit_code at -1 and signal at 0 when the status is neither a normal exit nor a death by
// signal.
void fill_status(ProcessResult& result, int status) {
  if (WIFEXITED(status)) {
    result.exit_code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.signal = WTERMSIG(status);
  }
}

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

std::string joined(const std::vector<std::string>& argv) {
  std::string text;
  for (const auto& arg : argv) {
    if (!text.empty()) text += ' ';
    text += arg;
  }
  return text;
}

}  // namespace

std::string ProcessResult::describe() const {
  std::string text;
  // A spawn failure carries no status or output, so only its message is given.
  if (!spawn_error.empty()) return "not started: " + spawn_error;
  if (timed_out) text = "timed out";
  else if (signal != 0) text = "killed by signal " + std::to_string(signal);
  else text = "exit " + std::to_string(exit_code);
  return text + "\n--- stdout ---\n" + out + "\n--- stderr ---\n" + err;
}

ProcessResult run_process(const std::vector<std::string>& argv, const ProcessOptions& options) {
  ignore_sigpipe_once();
  ProcessResult result;
  if (argv.empty()) {
    result.spawn_error = "empty argument list";
    return result;
  }
  // Index 0 of each pair is the read end and 1 the write end; the child gets in[0], out[1] and
  // err[1].
  std::array<int, 2> in{-1, -1}, out{-1, -1}, err{-1, -1};
  // O_CLOEXEC keeps our ends out of the child; the dup2 copies on 0, 1 and 2 do not carry the
  // flag, so only those survive exec.
  if (::pipe2(in.data(), O_CLOEXEC) != 0 || ::pipe2(out.data(), O_CLOEXEC) != 0 ||
      ::pipe2(err.data(), O_CLOEXEC) != 0) {
    result.spawn_error = std::string("pipe: ") + std::strerror(errno);
    for (int* fd : {&in[0], &in[1], &out[0], &out[1], &err[0], &err[1]}) close_fd(*fd);
    return result;
  }
  FileActions files;
  posix_spawn_file_actions_adddup2(&files.actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&files.actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&files.actions, err[1], 2);
  if (options.cwd) posix_spawn_file_actions_addchdir_np(&files.actions, options.cwd->c_str());
  SpawnAttributes attributes;
  std::vector<std::string> args = argv;
  auto arg_pointers = pointers(args);
  auto env = child_environment(options);
  auto env_pointers = pointers(env);

  pid_t pid = -1;
  int spawned = ::posix_spawnp(&pid, args[0].c_str(), &files.actions, &attributes.attr,
                               arg_pointers.data(), env_pointers.data());
  // Our copies of the child's ends must close now: while this process holds a write end of out or
  // err, reads never see end of file and the loop below would run to the deadline.
  close_fd(in[0]);
  close_fd(out[1]);
  close_fd(err[1]);
  if (spawned != 0) {
    result.spawn_error = joined(argv) + ": " + std::strerror(spawned);
    close_fd(in[1]);
    close_fd(out[0]);
    close_fd(err[0]);
    return result;
  }

  const auto deadline = Clock::now() + options.timeout;
  std::size_t written = 0;
  // With no input the child sees end of file on stdin at once. Otherwise the write end is made
  // non-blocking, so a full pipe cannot stall the loop while the child waits for us to drain its
  // output.
  if (options.input.empty()) close_fd(in[1]);
  else ::fcntl(in[1], F_SETFL, O_NONBLOCK);

  std::array<char, 65536> buffer{};
  // Runs until both output pipes reach end of file; stdin can still be open then and is closed
  // after the loop.
  while (out[0] >= 0 || err[0] >= 0) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) {
      result.timed_out = true;
      break;
    }
    std::array<pollfd, 3> polls{};
    nfds_t count = 0;
    int* sources[3] = {};
    for (int* fd : {&out[0], &err[0]}) {
      if (*fd < 0) continue;
      polls[count] = {*fd, POLLIN, 0};
      sources[count++] = fd;
    }
    if (in[1] >= 0) {
      polls[count] = {in[1], POLLOUT, 0};
      sources[count++] = &in[1];
    }
    // The wait is capped at 1000 ms, so the deadline is checked at least once a second; e.g. with
    // 3500 ms left, poll waits 1000.
    int ready = ::poll(polls.data(), count, static_cast<int>(std::min<long long>(left.count(), 1000)));
    if (ready < 0 && errno != EINTR) break;
    for (nfds_t i = 0; i < count; ++i) {
      if (polls[i].revents == 0) continue;
      int& fd = *sources[i];
      // sources maps each pollfd back to its descriptor variable, so comparing addresses tells the
      // stdin entry from the outputs.
      if (&fd == &in[1]) {
        ssize_t n = ::write(fd, options.input.data() + written, options.input.size() - written);
        if (n > 0) written += static_cast<std::size_t>(n);
        // A failed write, such as EPIPE from a child that already exited, ends the feeding;
        // SIGPIPE is ignored, so this shows up as an error instead of ending the test process.
        if (n < 0 && errno != EAGAIN && errno != EINTR) close_fd(fd);
        // Closing after the last byte gives the child end of file on its stdin.
        if (written == options.input.size()) close_fd(fd);
        continue;
      }
      ssize_t n = ::read(fd, buffer.data(), buffer.size());
      if (n > 0) {
        (&fd == &out[0] ? result.out : result.err).append(buffer.data(), static_cast<std::size_t>(n));
      } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
        // End of file or a real read error closes that pipe, which drops it from the next poll
        // set.
        close_fd(fd);
      }
    }
  }
  close_fd(in[1]);
  close_fd(out[0]);
  close_fd(err[0]);

  // Both pipes are closed; the process may still be finishing (or still running when its
  // children hold no pipe of ours), so keep to the deadline while waiting for it.
  int status = 0;
  // Skipped after a time-out, which goes straight to the kill.
  while (!result.timed_out) {
    pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) {
      fill_status(result, status);
      return result;
    }
    if (done < 0 && errno != EINTR) {
      result.spawn_error = std::string("waitpid: ") + std::strerror(errno);
      return result;
    }
    if (Clock::now() >= deadline) result.timed_out = true;
    else std::this_thread::sleep_for(5ms);
  }
  ::kill(-pid, SIGKILL);
  // The kill above used a negative pid, signalling the whole group including children the program
  // started; this blocking waitpid then reaps the child, retrying on EINTR.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  fill_status(result, status);
  // After the kill the result never reports an exit code, even if the process exited on its own in
  // between.
  result.exit_code = -1;
  return result;
}

BackgroundProcess BackgroundProcess::start(const std::vector<std::string>& argv,
                                           const std::filesystem::path& log,
                                           const ProcessOptions& options) {
  ignore_sigpipe_once();
  BackgroundProcess process;
  if (argv.empty()) {
    process.spawn_error_ = "empty argument list";
    return process;
  }
  FileActions files;
  // File actions run in order: stdin from /dev/null, stdout opened on the log, then stderr
  // duplicated from the already opened descriptor 1.
  posix_spawn_file_actions_addopen(&files.actions, 0, "/dev/null", O_RDONLY, 0);
  const std::string target = log.empty() ? std::string("/dev/null") : log.string();
  // O_APPEND keeps what the log already holds and adds to its end.
  posix_spawn_file_actions_addopen(&files.actions, 1, target.c_str(),
                                   O_WRONLY | O_CREAT | O_APPEND, 0600);
  posix_spawn_file_actions_adddup2(&files.actions, 1, 2);
  if (options.cwd) posix_spawn_file_actions_addchdir_np(&files.actions, options.cwd->c_str());
  SpawnAttributes attributes;
  std::vector<std::string> args = argv;
  auto arg_pointers = pointers(args);
  auto env = child_environment(options);
  auto env_pointers = pointers(env);
  int spawned = ::posix_spawnp(&process.pid_, args[0].c_str(), &files.actions, &attributes.attr,
                               arg_pointers.data(), env_pointers.data());
  if (spawned != 0) {
    process.pid_ = -1;
    process.spawn_error_ = joined(argv) + ": " + std::strerror(spawned);
  }
  return process;
}

BackgroundProcess::BackgroundProcess(BackgroundProcess&& other) noexcept
    : pid_(other.pid_), status_(other.status_), spawn_error_(std::move(other.spawn_error_)) {
  // The moved-from object gets pid -1, so its destructor neither signals nor waits for a process
  // it no longer owns.
  other.pid_ = -1;
}

BackgroundProcess::~BackgroundProcess() {
  // With zero grace, stop sends SIGKILL and reaps the process at once.
  if (pid_ > 0 && !status_) stop(SIGKILL, 0ms);
}

// Reaps without blocking: a finished child's status is cached in status_, after which this returns
// false without calling waitpid again. A waitpid error also gives false, since only a 0 result
// means still running.
bool BackgroundProcess::running() {
  if (pid_ <= 0 || status_) return false;
  int status = 0;
  pid_t done = ::waitpid(pid_, &status, WNOHANG);
  if (done == pid_) {
    status_ = status;
    return false;
  }
  return done == 0;
}

ProcessResult BackgroundProcess::stop(int signal, std::chrono::milliseconds grace) {
  ProcessResult result;
  if (pid_ <= 0) {
    result.spawn_error = spawn_error_.empty() ? "not started" : spawn_error_;
    return result;
  }
  // A process already reaped skips the signals and only reports its cached status.
  if (!status_) {
    ::kill(-pid_, signal);
    // The loop below polls every 10 ms until running() has stored the status or the grace runs
    // out.
    const auto deadline = Clock::now() + grace;
    while (running() && Clock::now() < deadline) std::this_thread::sleep_for(10ms);
    if (!status_) {
      ::kill(-pid_, SIGKILL);
      int status = 0;
      while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
      }
      status_ = status;
      // The group is killed here only after the grace ran out, which counts as a time-out unless
      // SIGKILL was the signal asked for.
      result.timed_out = signal != SIGKILL;
    }
  }
  fill_status(result, *status_);
  return result;
}

bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds timeout,
                std::chrono::milliseconds interval) {
  // condition is checked before the deadline on each round, so it runs at least once: a timeout of
  // 0 gives a single check, and a longer one gets a final check after the last sleep.
  const auto deadline = Clock::now() + timeout;
  while (true) {
    if (condition()) return true;
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(interval);
  }
}

bool process_running(long pid) {
  // Signal 0 only checks that the pid exists and can be signalled; a zombie still passes, so /proc
  // is read next.
  if (pid <= 0 || ::kill(static_cast<pid_t>(pid), 0) != 0) return false;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const auto close = text.rfind(')');
  // The state letter sits two characters after the last ')' of /proc/<pid>/stat, and rfind skips
  // any ')' inside the command name; e.g. "42 (a) Z 1" has 'Z' at close + 2. An unreadable or
  // short file counts as running.
  return close == std::string::npos || close + 2 >= text.size() || text[close + 2] != 'Z';
}

}  // namespace kestrelyn::test
