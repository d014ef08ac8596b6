#pragma once
// Finding the daemon: the client's data directory and the discovery file the daemon writes there.

#include <expected>
#include <filesystem>

#include "cli/error/cli_error.hpp"
#include "ipc-types/protocol/ipc_discovery.hpp"

namespace kestrelyn::cli::discovery {

// The per-user configuration directory joined with "app.kestrelyn": $XDG_CONFIG_HOME, else
// ~/.config, the same folder the daemon uses. The client never reads KESTRELYN_APP_DATA_DIR.
std::expected<std::filesystem::path, error::CliError> app_data_dir();

// Creates the data directory when missing: owner-only, since the daemon keeps its token there.
std::expected<void, error::CliError> ensure_data_dir(const std::filesystem::path& dir);

// Reads one IpcDiscovery document; a missing file gives `error_if_missing`.
std::expected<ipc::IpcDiscovery, error::CliError> load_discovery_file(
    const std::filesystem::path& path, error::CliError error_if_missing);

// A token the client cannot send (too long, or holding control characters) is an io_error naming
// the file: only the daemon writes it, so such a token is damage, not something to retry.
std::expected<void, error::CliError> check_discovery_token(const ipc::IpcDiscovery& record,
                                                           const std::filesystem::path& path);

// The running daemon's discovery record, read afresh on every call, its token checked.
std::expected<ipc::IpcDiscovery, error::CliError> load_daemon_discovery();

}  // namespace kestrelyn::cli::discovery
