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
#include "ipc-types/system/events_stream_params.hpp"

namespace kestrelyn::cli::commands::events {

using Host = std::optional<std::string>;
using Result = std::expected<void, error::CliError>;

Result run(output::Output& out, EventsCommand command, Host host);

// The stream's parameters; a --filter without "=" fails with "invalid --filter '...'".
std::expected<ipc::EventsStreamParams, error::CliError> stream_params(EventsCommand command);

}  // namespace kestrelyn::cli::commands::events
