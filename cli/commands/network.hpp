/*
 * Declares one entry point per network subcommand. Each sends one procedure call for the given
 * host, prints the answer through out, and returns the first failure as a CliError.
 */
#pragma once
// The `network` commands.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "cli/command_line/volume_network_commands.hpp"
#include "cli/error/cli_error.hpp"
#include "cli/output/output.hpp"

namespace kestrelyn::cli::commands::network {

using Host = std::optional<std::string>;
using Result = std::expected<void, error::CliError>;

Result list(output::Output& out, Host host, bool pretty);
Result inspect(output::Output& out, std::string id, Host host, bool pretty);
// option and label are raw KEY=VALUE texts; they are parsed into maps in the implementation, and a
// malformed entry fails the command.
Result create(output::Output& out, std::string name, std::optional<std::string> driver,
              std::optional<bool> internal, std::optional<bool> attachable,
              std::optional<bool> ingress, std::optional<bool> enable_ipv6,
              std::vector<std::string> option, std::vector<std::string> label, Host host,
              bool pretty);
// Only remove takes yes, which confirms the destructive remove_network call.
Result remove(output::Output& out, std::string id, Host host, bool yes, bool pretty);
Result connect(output::Output& out, std::string id, std::string container, Host host, bool pretty);
Result disconnect(output::Output& out, std::string id, std::string container,
                  std::optional<bool> force, Host host, bool pretty);

}  // namespace kestrelyn::cli::commands::network
