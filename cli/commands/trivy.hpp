#pragma once
// The `trivy` commands: the daemon's managed scanner, sent without a host. Status, dir and
// remove are single calls; install, update and scan follow the daemon's streams.

#include <expected>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "cli/command_line/hub_trivy_commands.hpp"
#include "cli/error/cli_error.hpp"
#include "cli/output/output.hpp"
#include "cli/stream/frame.hpp"
#include "cli/stream/stream_loop.hpp"
#include "ipc-types/trivy/trivy_install_progress.hpp"
#include "ipc-types/trivy/trivy_scan_frame.hpp"

namespace kestrelyn::cli::commands::trivy {

using Result = std::expected<void, error::CliError>;

Result run(output::Output& out, TrivyCommand command, bool yes);

// The status lines of `trivy status --pretty`, each ending in a line feed.
std::string render_status(const nlohmann::json& answer);
// The vulnerability table of a scan report (`trivy scan --pretty`), read by member name.
std::string render_report(const nlohmann::json& report);
// The line an install step prints without --json.
std::string render_install_line(const ipc::TrivyInstallProgress& progress);

// Print a frame and say whether the stream ends: an end frame stops it, an error frame or an
// error record fails it; progress goes to standard error, results to standard output.
stream::client::HandlerResult handle_install_frame(stream::client::Envelope<ipc::TrivyInstallProgress> frame,
                                                   bool json_output, output::Output& out);
stream::client::HandlerResult handle_scan_frame(stream::client::Envelope<ipc::TrivyScanFrame> frame, bool json_output,
                                                bool pretty, output::Output& out);

}  // namespace kestrelyn::cli::commands::trivy
