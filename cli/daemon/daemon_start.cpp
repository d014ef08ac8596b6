#include "cli/daemon/daemon_start.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "base/process/executable_lookup.hpp"
#include "cli/client/call_client.hpp"
#include "cli/discovery/discovery.hpp"

extern char** environ;

namespace kestrelyn::cli::daemon {

namespace {

using error::CliError;
using namespace std::chrono_literals;

// A stale lock that can neither be removed nor replaced must not make the client spin.
constexpr int max_stale_lock_attempts = 20;

constexpr std::string_view daemon_program_name = "kestrelyn-daemon";

// A live daemon answers its ping in milliseconds. A stopped or hung one takes the connection (the
// kernel does that) and says nothing, so every ping is bounded: the first one by this, the ones
// of the start-up wait by what is left of that wait.
constexpr std::chrono::milliseconds discovery_ping_limit = 2s;
constexpr auto start_wait = 5s;
constexpr auto poll_interval = 100ms;

std::expected<std::filesystem::path, CliError> own_executable() {
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::unexpected(CliError::io(ec.message()));
  return path;
}

// The daemon beside the client, else the first absolute PATH entry that holds it. When there is
// none, the message lists every place looked at, so a user can see why.
std::expected<std::filesystem::path, CliError> daemon_program() {
  if (const char* override_path = std::getenv(daemon_override_variable)) {
    return std::filesystem::path(override_path);
  }
  auto self = own_executable();
  if (!self) return std::unexpected(self.error());
  std::vector<std::filesystem::path> places;
  if (self->has_parent_path()) places.push_back(self->parent_path());
  for (auto& directory : base::process::path_directories()) places.push_back(std::move(directory));
  if (auto found = base::process::find_executable(daemon_program_name, places)) return *found;
  std::string looked;
  for (const auto& place : places) {
    if (!looked.empty()) looked += ", ";
    looked += place.string();
  }
  return std::unexpected(CliError::daemon_start_failed(fmt::format(
      "No such file or directory (os error 2): no {} in {}", daemon_program_name, looked.empty() ? "(nowhere)" : looked)));
}

std::chrono::milliseconds time_left(const base::time::Clock& clock, base::time::Clock::SteadyTime deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock.steady_now());
  return std::max(left, std::chrono::milliseconds(1));
}

}  // namespace

std::expected<std::optional<LockIdentity>, CliError> elect(const std::filesystem::path& lock_path,
                                                            const base::time::Clock& clock) {
  for (int attempt = 0;; ++attempt) {
    // Owner-only and exclusive: no other user can plant or read our lock.
    int fd = ::open(lock_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
      std::string text = "pid=" + std::to_string(::getpid()) + "\n";
      ssize_t written = ::write(fd, text.data(), text.size());
      int write_errno = errno;
      ::close(fd);
      if (written != static_cast<ssize_t>(text.size())) {
        return std::unexpected(CliError::io(std::strerror(write_errno)));
      }
      return LockIdentity{std::move(text)};
    }
    if (errno != EEXIST) return std::unexpected(CliError::io(std::strerror(errno)));
    struct stat info {};
    if (::lstat(lock_path.c_str(), &info) != 0) {
      return std::unexpected(CliError::io(std::strerror(errno)));
    }
    auto modified = base::time::Clock::WallTime(std::chrono::seconds(info.st_mtim.tv_sec) +
                                                std::chrono::nanoseconds(info.st_mtim.tv_nsec));
    auto now = clock.now();
    if (modified > now ||
        std::chrono::duration_cast<std::chrono::seconds>(now - modified).count() <= 4) {
      return std::nullopt;
    }
    if (attempt >= max_stale_lock_attempts) {
      return std::unexpected(
          CliError::io("stale daemon-start.lock could not be replaced: " + lock_path.string()));
    }
    ::unlink(lock_path.c_str());
  }
}

// When the last daemon found took the connection and said nothing, that is the failure: a new
// one cannot start beside it.
std::expected<ipc::IpcDiscovery, CliError> wait_for_daemon(const base::time::Clock& clock) {
  const auto deadline = clock.steady_now() + start_wait;
  std::optional<CliError> silent;
  for (;;) {
    if (clock.steady_now() >= deadline) {
      if (silent) return std::unexpected(std::move(*silent));
      return std::unexpected(CliError::daemon_not_running());
    }
    auto dir = discovery::app_data_dir();
    if (dir) {
      const auto path = *dir / "daemon-ipc.json";
      auto record = discovery::load_discovery_file(path, CliError::daemon_not_running());
      if (record) {
        auto usable = discovery::check_discovery_token(*record, path);
        if (!usable) return std::unexpected(std::move(usable).error());
        auto ping = client::ping_daemon(*record, time_left(clock, deadline));
        if (ping) return std::move(*record);
        silent.reset();
        if (ping.error().kind == error::CliErrorKind::DaemonHandshakeFailed) silent = std::move(ping).error();
      }
    }
    base::time::block_until(clock, clock.steady_now() + poll_interval);
  }
}

StartElection::~StartElection() {
  if (!created_) return;
  int fd = ::open(lock_path_.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return;
  char buffer[64];
  ssize_t length = ::read(fd, buffer, sizeof buffer);
  ::close(fd);
  if (length < 0 || std::string_view(buffer, static_cast<std::size_t>(length)) != created_->content) {
    return;
  }
  ::unlink(lock_path_.c_str());
}

std::expected<void, CliError> spawn_daemon_detached(const std::filesystem::path& data_dir) {
  auto program = daemon_program();
  if (!program) return std::unexpected(program.error());

  std::vector<std::string> environment;
  for (char** entry = environ; *entry; ++entry) {
    if (std::strncmp(*entry, "KESTRELYN_APP_DATA_DIR=", 23) != 0) environment.emplace_back(*entry);
  }
  environment.push_back("KESTRELYN_APP_DATA_DIR=" + data_dir.string());
  std::vector<char*> envp;
  for (auto& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);
  std::string program_text = program->string();
  char* argv[] = {program_text.data(), nullptr};

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  for (int fd = 0; fd <= 2; ++fd) {
    posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
  }
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // A session of its own: the daemon has no controlling terminal and outlives the client.
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
  pid_t pid = 0;
  int failure = ::posix_spawn(&pid, program_text.c_str(), &actions, &attributes, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (failure != 0) {
    return std::unexpected(CliError::daemon_start_failed(
        std::string(std::strerror(failure)) + " (os error " + std::to_string(failure) + ")"));
  }
  return {};
}

std::expected<ipc::IpcDiscovery, CliError> ensure_daemon_running(const base::time::Clock& clock) {
  auto dir = discovery::app_data_dir();
  if (!dir) return std::unexpected(dir.error());
  {
    const auto path = *dir / "daemon-ipc.json";
    auto quick = discovery::load_discovery_file(path, CliError::daemon_not_running());
    if (quick) {
      // A token that cannot be sent would fail every ping of the wait too.
      auto usable = discovery::check_discovery_token(*quick, path);
      if (!usable) return std::unexpected(std::move(usable).error());
      if (client::ping_daemon(*quick, discovery_ping_limit)) return std::move(*quick);
    }
  }
  auto made = discovery::ensure_data_dir(*dir);
  if (!made) return std::unexpected(made.error());
  auto lock_path = *dir / "daemon-start.lock";
  auto outcome = elect(lock_path, clock);
  if (!outcome) return std::unexpected(outcome.error());
  StartElection election(lock_path, *outcome);
  if (election.is_starter()) {
    auto started = spawn_daemon_detached(*dir);
    if (!started) return std::unexpected(started.error());
  }
  return wait_for_daemon(clock);
}

}  // namespace kestrelyn::cli::daemon
