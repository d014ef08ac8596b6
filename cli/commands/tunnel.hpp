#pragma once
// The `tunnel` commands: quick tunnels that the daemon opens with cloudflared for a container's
// published ports. Five single calls, each with a body of its own, and two streams (install and
// create).

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/command_line/tunnel_wsl_commands.hpp"
#include "cli/error/cli_error.hpp"
#include "cli/output/output.hpp"
#include "cli/stream/frame.hpp"
#include "cli/stream/stream_loop.hpp"
#include "ipc-types/container/tunnel_create_progress.hpp"
#include "ipc-types/container/tunnel_info.hpp"
#include "ipc-types/container/tunnel_install_progress.hpp"
#include "ipc-types/container/tunnel_params.hpp"
#include "ipc-types/container/tunnel_target.hpp"

namespace kestrelyn::cli::commands::tunnel {

using Host = std::optional<std::string>;
using Result = std::expected<void, error::CliError>;
using CreateFrame = stream::client::Envelope<ipc::TunnelCreateProgress>;
using InstallFrame = stream::client::Envelope<ipc::TunnelInstallProgress>;

Result run(output::Output& out, TunnelSubcommand command, Host host, bool yes, bool pretty);

// The answers of tunnel_list and tunnel_targets as records; json_error when one does not read.
std::expected<std::vector<ipc::TunnelInfo>, error::CliError> read_tunnels(const nlohmann::json& answer);
std::expected<std::vector<ipc::TunnelTarget>, error::CliError> read_targets(const nlohmann::json& answer);

// What `tunnel create` asks for: with --all every eligible target in the answer's order (the
// ports given are ignored then), else one selector per --host-port, in order, with --host-ip.
std::expected<std::vector<ipc::TunnelTargetSelector>, error::CliError> choose_selectors(
    const TunnelCreateCommand& command, const std::vector<ipc::TunnelTarget>& targets);

// The eight cells of a tunnel's row: host, container, bind, ports, address, pid, managed.
std::vector<std::string> tunnel_row(const ipc::TunnelInfo& tunnel);
std::vector<std::string> target_row(const ipc::TunnelTarget& target);

// The tables of `--pretty`, "(empty)" for none; no line feed after the last line.
std::string render_tunnels(const std::vector<ipc::TunnelInfo>& tunnels);
std::string render_targets(const std::vector<ipc::TunnelTarget>& targets);

// The line an install step prints without --json.
std::string install_line(const ipc::TunnelInstallProgress& progress);

// Frame handlers of the two streams. The JSON ones write every frame back as its line; the plain
// ones print a row per tunnel opened or found open, or the install steps. An error frame fails
// the command with stream_error in both modes; none of them stops the stream early.
stream::client::HandlerResult handle_create_frame_json(output::Output& out, CreateFrame frame);
stream::client::HandlerResult handle_create_frame_plain(output::Output& out, CreateFrame frame);
stream::client::HandlerResult handle_install_frame_json(output::Output& out, InstallFrame frame);
stream::client::HandlerResult handle_install_frame_plain(output::Output& out, InstallFrame frame);

}  // namespace kestrelyn::cli::commands::tunnel
