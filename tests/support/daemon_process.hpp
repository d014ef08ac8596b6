#pragma once
// The real kestrelyn-daemon binary as a child process of a test.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>


namespace kestrelyn::test {

struct ProcessExit {
  int code = -1;    // exit status, or -1 when a signal ended it
  int signal = 0;   // the signal that ended it, or 0
};

// The daemon as shipped, or its test build, which also obeys the test-only variables.
enum class DaemonBuild { Shipped, Test };

class DaemonProcess {
 public:
  // Starts the daemon with KESTRELYN_APP_DATA_DIR=`data_dir`, the test's environment without
  // other KESTRELYN_ variables, and `env` ("NAME=value") on top. Standard error is kept.
  static DaemonProcess start(const std::filesystem::path& data_dir, std::vector<std::string> env = {},
                             DaemonBuild build = DaemonBuild::Shipped);

  DaemonProcess(DaemonProcess&& other) noexcept;
  DaemonProcess& operator=(DaemonProcess&&) = delete;
  // Kills and reaps a daemon that is still running.
  ~DaemonProcess();

  pid_t pid() const { return pid_; }
  void send(int signal) const;
  // The exit once the process has ended, or nothing if it still runs after `within`.
  std::optional<ProcessExit> wait_exit(std::chrono::milliseconds within);
  std::string stderr_text() const;

 private:
  DaemonProcess(pid_t pid, std::filesystem::path stderr_path) : pid_(pid), stderr_path_(std::move(stderr_path)) {}
  pid_t pid_ = -1;
  bool reaped_ = false;
  std::filesystem::path stderr_path_;
};

// The discovery file's text once it exists, reads as a whole record and names `pid` (a file
// left by an earlier daemon does not count), or nothing after `within`.
std::optional<std::string> wait_for_discovery_text(const std::filesystem::path& file, pid_t pid,
                                                   std::chrono::milliseconds within);

}  // namespace kestrelyn::test
