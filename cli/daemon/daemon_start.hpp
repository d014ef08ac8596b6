#pragma once
// Making sure a daemon answers before a command runs, starting one when none does.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "base/time/clock.hpp"
#include "cli/error/cli_error.hpp"
#include "ipc-types/protocol/ipc_discovery.hpp"

namespace kestrelyn::cli::daemon {

// Names the daemon executable to start, used unchanged (for tests).
inline constexpr const char* daemon_override_variable = "KESTRELYN_DAEMON_EXE";

// The discovery record of a daemon that has just answered the ping, starting it when needed.
// The start-up wait and the start lock's age are measured on `clock`.
std::expected<ipc::IpcDiscovery, error::CliError> ensure_daemon_running(
    const base::time::Clock& clock = *base::time::system_clock());

// Starts kestrelyn-daemon detached, in a session of its own, with KESTRELYN_APP_DATA_DIR set.
std::expected<void, error::CliError> spawn_daemon_detached(const std::filesystem::path& data_dir);

// What a starter wrote into the lock it created: "pid=" and its own process id. No other live
// client can write the same text, so the guard can tell its lock from one that replaced it after
// it had turned stale (an inode number alone can be handed straight to the replacement).
struct LockIdentity {
  std::string content;
};

// Creates the start lock and gives what was written into it; nothing when another client's lock
// is there and younger than five seconds by `clock`. An older one is stale and replaced.
std::expected<std::optional<LockIdentity>, error::CliError> elect(const std::filesystem::path& lock_path,
                                                                  const base::time::Clock& clock);

// Polls for a daemon's discovery record and ping answer, at most five seconds by `clock`.
std::expected<ipc::IpcDiscovery, error::CliError> wait_for_daemon(const base::time::Clock& clock);

// Holds the start lock; only the client that created it removes it.
class StartElection {
 public:
  StartElection(std::filesystem::path lock_path, std::optional<LockIdentity> created)
      : lock_path_(std::move(lock_path)), created_(created) {}
  StartElection(const StartElection&) = delete;
  StartElection& operator=(const StartElection&) = delete;
  ~StartElection();

  bool is_starter() const { return created_.has_value(); }

 private:
  std::filesystem::path lock_path_;
  std::optional<LockIdentity> created_;
};

}  // namespace kestrelyn::cli::daemon
