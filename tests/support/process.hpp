#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kestrelyn::test {

using namespace std::chrono_literals;

struct ProcessOptions {
  // Set on top of this process's environment; a later entry for the same name wins.
  std::vector<std::pair<std::string, std::string>> env;
  // Removed from the inherited environment before `env` is applied.
  std::vector<std::string> unset_env;
  std::optional<std::filesystem::path> cwd;
  // Fed to standard input, which is then closed.
  std::string input;
  // The whole process group is killed when this runs out.
  std::chrono::milliseconds timeout = 120s;
};

struct ProcessResult {
  int exit_code = -1;  // -1 when the process did not exit by itself
  int signal = 0;      // the signal that ended it, 0 when it exited
  bool timed_out = false;
  std::string out;
  std::string err;
  // Failure to start (the program is missing, ...): the process never ran.
  std::string spawn_error;

  bool ok() const { return spawn_error.empty() && !timed_out && exit_code == 0; }
  // One line for assertion messages: the exit status and both outputs.
  std::string describe() const;
};

// Runs argv[0] (looked up on PATH) with the arguments, without a shell, and waits for it.
ProcessResult run_process(const std::vector<std::string>& argv, const ProcessOptions& options = {});

// A process left running while a test works with it (a daemon, a port forward). Its output
// goes to a file; it is stopped and reaped when the object goes away.
class BackgroundProcess {
 public:
  // An empty `log` sends the output to /dev/null. `options.input` and `timeout` are not used.
  static BackgroundProcess start(const std::vector<std::string>& argv,
                                 const std::filesystem::path& log = {},
                                 const ProcessOptions& options = {});
  ~BackgroundProcess();
  BackgroundProcess(const BackgroundProcess&) = delete;
  BackgroundProcess& operator=(const BackgroundProcess&) = delete;
  BackgroundProcess(BackgroundProcess&& other) noexcept;
  BackgroundProcess& operator=(BackgroundProcess&&) = delete;

  bool started() const { return pid_ > 0; }
  const std::string& spawn_error() const { return spawn_error_; }
  pid_t pid() const { return pid_; }
  bool running();
  // Sends `signal` to its process group, waits up to `grace`, then kills the group.
  ProcessResult stop(int signal = 15, std::chrono::milliseconds grace = 10s);

 private:
  BackgroundProcess() = default;
  pid_t pid_ = -1;
  std::optional<int> status_;
  std::string spawn_error_;
};

// Running and not a zombie: a child orphaned by a killed daemon is a zombie until whoever adopted
// it reaps it, and counts as ended here.
bool process_running(long pid);

// Polls `condition` until it holds or `timeout` passes; true when it held.
bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds timeout = 20s,
                std::chrono::milliseconds interval = 50ms);

}  // namespace kestrelyn::test
