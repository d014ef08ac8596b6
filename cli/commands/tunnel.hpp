#pragma once
// The `tunnel` commands.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "cli/command_line/tunnel_wsl_commands.hpp"
#include "cli/error/cli_error.hpp"
#include "cli/output/output.hpp"

namespace kestrelyn::cli::commands::tunnel {

using Host = std::optional<std::string>;
using Result = std::expected<void, error::CliError>;

Result run(output::Output& out, TunnelSubcommand command, Host host, bool yes, bool pretty);

}  // namespace kestrelyn::cli::commands::tunnel
