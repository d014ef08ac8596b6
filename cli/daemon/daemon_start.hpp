#pragma once
// Making sure a daemon answers before a command runs, starting one when none does.

#include <expected>
#include <filesystem>

#include "cli/error/cli_error.hpp"
#include "ipc-types/protocol/ipc_discovery.hpp"

namespace kestrelyn::cli::daemon {

// Names the daemon executable to start, used unchanged (for tests).
inline constexpr const char* daemon_override_variable = "KESTRELYN_DAEMON_EXE";

// The discovery record of a daemon that has just answered the ping, starting it when needed.
std::expected<ipc::IpcDiscovery, error::CliError> ensure_daemon_running();

// Starts kestrelyn-daemon detached, in a session of its own, with KESTRELYN_APP_DATA_DIR set.
std::expected<void, error::CliError> spawn_daemon_detached(const std::filesystem::path& data_dir);

// Holds the start lock; only the client that created it removes it.
class StartElection {
 public:
  StartElection(std::filesystem::path lock_path, bool is_starter)
      : lock_path_(std::move(lock_path)), is_starter_(is_starter) {}
  StartElection(const StartElection&) = delete;
  StartElection& operator=(const StartElection&) = delete;
  ~StartElection();

  bool is_starter() const { return is_starter_; }

 private:
  std::filesystem::path lock_path_;
  bool is_starter_;
};

}  // namespace kestrelyn::cli::daemon
