/*
 * Starts the daemon as a child process with a controlled environment and owns that child until it
 * is reaped or the object is destroyed. start builds the environment, sends stdout to /dev/null
 * and stderr to a temporary file, then spawns. wait_exit polls for the exit, and send signals the
 * child only while it is unreaped. The destructor kills and reaps a child still running and
 * removes the stderr file. wait_for_discovery_text polls for a discovery file written by a given
 * process.
 */
#include "tests/support/build_paths.hpp"
#include "tests/support/daemon_process.hpp"

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string_view>
#include <thread>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "ipc-types/codec/codec.hpp"
#include "ipc-types/protocol/ipc_discovery.hpp"
#include "tests/support/temp_dir.hpp"

extern char** environ;

namespace kestrelyn::test {

using namespace std::chrono_literals;

DaemonProcess DaemonProcess::start(const std::filesystem::path& data_dir, std::vector<std::string> env,
                                   DaemonBuild build) {
  // A variable given in `env` replaces the inherited one: the C library reads the first entry
  // of a name, so a second PATH would be ignored.
  auto overridden = [&env](std::string_view item) {
    // The name is matched including its '=', so an extra PATHX=1 does not override PATH.
    auto equals = item.find('=');
    // An inherited entry with no '=' is kept as it is.
    if (equals == std::string_view::npos) return false;
    auto name = item.substr(0, equals + 1);
    for (const auto& extra : env) {
      if (extra.starts_with(name)) return true;
    }
    return false;
  };
  std::vector<std::string> entries;
  for (char** item = environ; *item != nullptr; ++item) {
    // Every inherited variable starting with KESTRELYN_ is dropped, so the daemon sees only the
    // ones this call supplies.
    if (std::strncmp(*item, "KESTRELYN_", 10) != 0 && !overridden(*item)) entries.emplace_back(*item);
  }
  // Placed ahead of the extras, so by the first-entry rule above it takes precedence over a
  // KESTRELYN_APP_DATA_DIR passed in env.
  entries.push_back("KESTRELYN_APP_DATA_DIR=" + data_dir.string());
  for (auto& extra : env) entries.push_back(std::move(extra));
  std::vector<char*> envp;
  // envp points into the strings in entries, so entries must stay alive and unchanged until
  // posix_spawn returns.
  for (auto& entry : entries) envp.push_back(entry.data());
  envp.push_back(nullptr);

  std::string stderr_path = (std::filesystem::temp_directory_path() / "kestrelyn-daemon-stderr.XXXXXX").string();
  // mkstemp replaces the trailing XXXXXX in place, so stderr_path then names the file it created.
  // The descriptor is closed because the child reopens the file by path.
  int fd = ::mkstemp(stderr_path.data());
  if (fd < 0) throw std::runtime_error("mkstemp failed");
  ::close(fd);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // O_TRUNC empties the file; the mode is unused because the file already exists and O_CREAT is
  // not given.
  posix_spawn_file_actions_addopen(&actions, 2, stderr_path.c_str(), O_WRONLY | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  std::string binary = build == DaemonBuild::Test ? kestrelyn::test::test_daemon_binary() : kestrelyn::test::daemon_binary();
  // The binary path is held in a local string because argv needs non-const char pointers.
  char* argv[] = {binary.data(), nullptr};
  pid_t pid = -1;
  int failed = ::posix_spawn(&pid, binary.c_str(), &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (failed != 0) throw std::runtime_error("cannot start " + binary);
  return DaemonProcess(pid, stderr_path);
}

// Setting the source's pid to -1 keeps its destructor and send from touching the child now owned
// here.
DaemonProcess::DaemonProcess(DaemonProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      reaped_(other.reaped_),
      stderr_path_(std::move(other.stderr_path_)) {}

DaemonProcess::~DaemonProcess() {
  if (pid_ > 0 && !reaped_) {
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  if (!stderr_path_.empty()) {
    std::error_code ignored;
    std::filesystem::remove(stderr_path_, ignored);
  }
}

void DaemonProcess::send(int signal) const {
  // Once the child is reaped its pid is not signalled again.
  if (pid_ > 0 && !reaped_) ::kill(pid_, signal);
}

// Polls without blocking every 10 ms until the deadline, so a 100 ms limit gives about ten checks.
// A normal exit yields its code with signal 0. A death by signal yields code -1 with the signal
// number.
std::optional<ProcessExit> DaemonProcess::wait_exit(std::chrono::milliseconds within) {
  auto deadline = std::chrono::steady_clock::now() + within;
  while (!reaped_) {
    int status = 0;
    pid_t done = ::waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      reaped_ = true;
      if (WIFEXITED(status)) return ProcessExit{WEXITSTATUS(status), 0};
      return ProcessExit{-1, WIFSIGNALED(status) ? WTERMSIG(status) : 0};
    }
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(10ms);
  }
  // A child already reaped by an earlier call also gives nullopt.
  return std::nullopt;
}

std::string DaemonProcess::stderr_text() const { return read_file(stderr_path_); }

std::optional<std::string> wait_for_discovery_text(const std::filesystem::path& file, pid_t pid,
                                                   std::chrono::milliseconds within) {
  auto deadline = std::chrono::steady_clock::now() + within;
  while (std::chrono::steady_clock::now() < deadline) {
    if (std::filesystem::exists(file)) {
      auto text = read_file(file);
      auto record = ipc::from_text<ipc::IpcDiscovery>(text);
      // A file that does not parse yet, or that names another pid, is skipped and polled again
      // until the deadline.
      if (record && record->pid == static_cast<std::uint32_t>(pid)) return text;
    }
    std::this_thread::sleep_for(10ms);
  }
  return std::nullopt;
}

}  // namespace kestrelyn::test
