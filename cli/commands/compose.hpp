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
#include "ipc-types/compose/compose_global_options.hpp"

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

// The project options of a request; a relative --working-dir is made absolute here.
std::expected<ipc::ComposeGlobalOptions, error::CliError> global_options(
    ComposeGlobalCommandArgs args);

// The whole compose file as UTF-8 text; io_error when it is missing, unreadable or not UTF-8.
std::expected<std::string, error::CliError> read_compose_file(const std::string& path);

}  // namespace kestrelyn::cli::commands::compose
