#pragma once
// The `trivy` commands: the managed scanner, sent without a host.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "cli/command_line/hub_trivy_commands.hpp"
#include "cli/error/cli_error.hpp"
#include "cli/output/output.hpp"

namespace kestrelyn::cli::commands::trivy {

using Host = std::optional<std::string>;
using Result = std::expected<void, error::CliError>;

Result run(output::Output& out, TrivyCommand command, bool yes);

}  // namespace kestrelyn::cli::commands::trivy
