#pragma once
// The `system` commands.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "cli/command_line/system_commands.hpp"
#include "cli/error/cli_error.hpp"
#include "cli/output/output.hpp"

namespace kestrelyn::cli::commands::system {

using Host = std::optional<std::string>;
using Result = std::expected<void, error::CliError>;

Result df(output::Output& out, Host host, bool pretty);
Result info(output::Output& out, Host host, bool pretty);
Result prune(output::Output& out, std::optional<bool> containers, std::optional<bool> images,
             std::optional<bool> networks, std::optional<bool> volumes,
             std::optional<bool> build_cache, Host host, bool yes, bool pretty);
Result ping(output::Output& out, std::string address, bool pretty);

}  // namespace kestrelyn::cli::commands::system
