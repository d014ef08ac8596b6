#pragma once
// The `wsl` commands, sent without a host; the handler makes sure of the daemon itself, after its
// own checks.

#include <expected>
#include <string>

#include "cli/command_line/tunnel_wsl_commands.hpp"
#include "cli/error/cli_error.hpp"
#include "cli/output/output.hpp"
#include "cli/stream/frame.hpp"
#include "cli/stream/stream_loop.hpp"
#include "ipc-types/wsl/wsl_daemon_config.hpp"
#include "ipc-types/wsl/wsl_resources.hpp"
#include "ipc-types/wsl/wsl_setup_progress.hpp"
#include "ipc-types/wsl/wsl_status.hpp"

namespace kestrelyn::cli::commands::wsl {

using Result = std::expected<void, error::CliError>;
using SetupFrame = stream::client::Envelope<ipc::WslSetupProgress>;

Result run(output::Output& out, WslSubcommand command, bool yes, bool pretty);

// The readable reports of `--pretty` without `--json`, one string per line.
std::vector<std::string> status_report(const ipc::WslEngineStatus& status);
std::vector<std::string> config_report(const ipc::WslDaemonConfigResponse& config);
std::vector<std::string> apply_report(const ipc::WslApplyDaemonConfigResponse& applied);
std::vector<std::string> resources_report(const ipc::WslResourceUsage& usage);

// The setup stream's frame handlers: every frame as its JSON line, or the progress lines; an
// error frame fails the command with stream_error. Neither ever stops the stream.
stream::client::HandlerResult handle_setup_json(output::Output& out, SetupFrame frame);
stream::client::HandlerResult handle_setup_plain(output::Output& out, SetupFrame frame);

}  // namespace kestrelyn::cli::commands::wsl
