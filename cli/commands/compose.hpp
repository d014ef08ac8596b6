#pragma once
// The `compose` commands.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "cli/command_line/compose_commands.hpp"
#include "cli/error/cli_error.hpp"
#include "cli/output/output.hpp"

namespace kestrelyn::cli::commands::compose {

using Host = std::optional<std::string>;
using Result = std::expected<void, error::CliError>;

Result list(output::Output& out, Host host, bool pretty);
Result pull(output::Output& out, ComposePullCommand command, Host host);
Result up(output::Output& out, ComposeGlobalCommandArgs global, std::optional<bool> detach,
          Host host, bool pretty);
Result restart(output::Output& out, ComposeGlobalCommandArgs global,
               std::optional<std::string> service, Host host, bool pretty);
Result stop(output::Output& out, ComposeGlobalCommandArgs global, std::optional<std::string> service,
            Host host, bool pretty);
Result start(output::Output& out, ComposeGlobalCommandArgs global,
             std::optional<std::string> service, Host host, bool pretty);
Result remove(output::Output& out, std::string project_name, bool remove_volumes, Host host,
              bool yes, bool pretty);
Result deploy(output::Output& out, std::string project_name, std::string compose_file,
              std::vector<std::string> env, Host host, bool pretty);

}  // namespace kestrelyn::cli::commands::compose
