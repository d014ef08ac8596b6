#pragma once
// The `events` command: the engine's event stream.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "cli/command_line/system_commands.hpp"
#include "cli/error/cli_error.hpp"
#include "cli/output/output.hpp"

namespace kestrelyn::cli::commands::events {

using Host = std::optional<std::string>;
using Result = std::expected<void, error::CliError>;

Result run(output::Output& out, EventsCommand command, Host host);

}  // namespace kestrelyn::cli::commands::events
