/*
 * Declares the five volume operations. Each returns an empty Result on success or the CliError of
 * whatever failed, and takes the host as an optional string that may be left unset. Only remove
 * and prune take yes.
 */
#pragma once
// The `volume` commands.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "cli/command_line/volume_network_commands.hpp"
#include "cli/error/cli_error.hpp"
#include "cli/output/output.hpp"

namespace kestrelyn::cli::commands::volume {

using Host = std::optional<std::string>;
using Result = std::expected<void, error::CliError>;

Result list(output::Output& out, Host host, bool pretty);
Result inspect(output::Output& out, std::string name, Host host, bool pretty);
Result create(output::Output& out, std::string name, std::optional<std::string> driver,
              std::vector<std::string> driver_opt, std::vector<std::string> label, Host host,
              bool pretty);
Result remove(output::Output& out, std::string name, std::optional<bool> force, Host host, bool yes,
              bool pretty);
Result prune(output::Output& out, std::vector<std::string> filter, Host host, bool yes, bool pretty);

}  // namespace kestrelyn::cli::commands::volume
