#pragma once
// The `wsl` commands, sent without a host; the handler makes sure of the daemon itself.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "cli/command_line/tunnel_wsl_commands.hpp"
#include "cli/error/cli_error.hpp"
#include "cli/output/output.hpp"

namespace kestrelyn::cli::commands::wsl {

using Host = std::optional<std::string>;
using Result = std::expected<void, error::CliError>;

Result run(output::Output& out, WslSubcommand command, bool yes, bool pretty);

}  // namespace kestrelyn::cli::commands::wsl
