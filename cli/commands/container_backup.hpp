#pragma once
// The pieces of `container backup` and `container restore` that turn text into records and
// records into lines.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "cli/error/cli_error.hpp"
#include "ipc-types/container/backup_progress.hpp"
#include "ipc-types/container/port_mapping.hpp"
#include "ipc-types/container/restore_params.hpp"

namespace kestrelyn::cli::commands::container {

// "<container-port>:<host-port>", each 0 to 65535 with an optional leading "+".
std::expected<ipc::PortMapping, error::CliError> parse_port_mapping(std::string_view text);

// "<index>=<host-path>"; the path is taken as written, even empty.
std::expected<ipc::BindMountRemap, error::CliError> parse_bind_mount_remap(std::string_view text,
                                                                          bool restore_data);

std::string render_backup_progress(const ipc::ContainerBackupProgress& progress);

// The indices a backup sends: the user's in their order, or with the daemon's safe directory
// mounts added, sorted without repeats. `targets` is the inspect_backup_targets answer.
std::expected<std::vector<std::uint32_t>, error::CliError> backup_indices(std::vector<std::uint32_t> chosen,
                                                                          const nlohmann::json* targets);

}  // namespace kestrelyn::cli::commands::container
