#pragma once
// The whole parsed command line: the global options and the chosen top-level command.

#include <optional>
#include <string>
#include <variant>

#include "cli/command_line/compose_commands.hpp"
#include "cli/command_line/container_commands.hpp"
#include "cli/command_line/hub_trivy_commands.hpp"
#include "cli/command_line/image_commands.hpp"
#include "cli/command_line/k8s_commands.hpp"
#include "cli/command_line/system_commands.hpp"
#include "cli/command_line/tunnel_wsl_commands.hpp"
#include "cli/command_line/volume_network_commands.hpp"

namespace kestrelyn::cli {

// The fifteen top-level commands, in the order of the help listing.
using Commands =
    std::variant<ComposeCommands, ContainerCommands, EventsCommand, HostCommands,
                 commands::hub::HubCommand, ImageCommands, K8sCommands, NetworkCommands,
                 SchemaCommand, CallCommand, SystemCommands, commands::trivy::TrivyCommand,
                 TunnelCommands, VolumeCommands, WslCommands>;

struct Cli {
  bool pretty = false;
  std::optional<std::string> host;
  bool yes = false;
  Commands command;
};

}  // namespace kestrelyn::cli
