#pragma once
// Making sure a daemon answers before a command runs, starting one when none does.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "cli/error/cli_error.hpp"
#include "ipc-types/protocol/ipc_discovery.hpp"

namespace kestrelyn::cli::daemon {

// Names the daemon executable to start, used unchanged (for tests).
inline constexpr const char* daemon_override_variable = "KESTRELYN_DAEMON_EXE";

// The discovery record of a daemon that has just answered the ping, starting it when needed.
std::expected<ipc::IpcDiscovery, error::CliError> ensure_daemon_running();

// Starts kestrelyn-daemon detached, in a session of its own, with KESTRELYN_APP_DATA_DIR set.
std::expected<void, error::CliError> spawn_daemon_detached(const std::filesystem::path& data_dir);

// What a starter wrote into the lock it created: "pid=" and its own process id. No other live
// client can write the same text, so the guard can tell its lock from one that replaced it after
// it had turned stale (an inode number alone can be handed straight to the replacement).
struct LockIdentity {
  std::string content;
};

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
