#pragma once
// The client's entry: parse, check, make sure of the daemon, dispatch, and turn a failure into
// one printed error and the process exit code.

#include <expected>
#include <vector>
#include <string>

#include "cli/command_line/cli.hpp"
#include "cli/error/cli_error.hpp"
#include "cli/output/output.hpp"

namespace kestrelyn::cli {

// False for the commands that need no daemon before dispatch, or make sure of it themselves:
// container terminal, every host and wsl command, tunnel create, and the local k8s cluster and
// namespace selections.
bool needs_daemon(const Cli& cli);

// Refuses container terminal without a terminal, makes sure a daemon answers where the command
// needs one, then dispatches. Prints nothing of its own.
std::expected<void, error::CliError> run(Cli cli, output::Output& out);

// The whole process: returns the exit code.
int main_entry(int argc, char** argv);

}  // namespace kestrelyn::cli
