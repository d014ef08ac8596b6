#pragma once
// The `k8s` commands: read-only cluster browsing, sent without a host.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "cli/command_line/k8s_commands.hpp"
#include "cli/error/cli_error.hpp"
#include "cli/output/output.hpp"

namespace kestrelyn::cli::commands::k8s {

using Host = std::optional<std::string>;
using Result = std::expected<void, error::CliError>;

Result run(output::Output& out, K8sSubcommand command, Host host, bool pretty);

}  // namespace kestrelyn::cli::commands::k8s
