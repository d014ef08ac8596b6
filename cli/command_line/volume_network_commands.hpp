/*
 * Records for the volume and network command groups, one variant alternative per sub-command.
 * Commands that take only a target reuse a small base record through inheritance, so volume
 * inspect, network inspect and network remove share a single name or id field while staying
 * distinct variant alternatives.
 */
#pragma once
// What `kestrelyn volume ...` and `kestrelyn network ...` parse into.

#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace kestrelyn::cli {

struct VolumeNameCommand {
  std::string name;
};

struct VolumeListCommand {};
// An empty derived struct is still a type of its own, so the variant can tell inspect apart from
// any other alternative with the same layout.
struct VolumeInspectCommand : VolumeNameCommand {};

struct VolumeCreateCommand {
  std::string name;
  std::optional<std::string> driver;
  // Options and labels are kept as the raw repeated strings; nothing here splits them into keys
  // and values.
  std::vector<std::string> driver_opt;
  std::vector<std::string> label;
};

struct VolumeRemoveCommand {
  std::string name;
  bool force = false;
};

struct VolumePruneCommand {
  std::vector<std::string> filter;
};

using VolumeSubcommand = std::variant<VolumeListCommand, VolumeInspectCommand, VolumeCreateCommand,
                                      VolumeRemoveCommand, VolumePruneCommand>;

struct VolumeCommands {
  VolumeSubcommand command;
};

struct NetworkIdCommand {
  std::string id;
};

struct NetworkListCommand {};
// Inspect and remove have identical layouts; only their distinct types tell the two sub-commands
// apart.
struct NetworkInspectCommand : NetworkIdCommand {};
struct NetworkRemoveCommand : NetworkIdCommand {};

struct NetworkCreateCommand {
  std::string name;
  std::optional<std::string> driver;
  bool internal = false;
  bool attachable = false;
  bool ingress = false;
  bool enable_ipv6 = false;
  std::vector<std::string> option;
  std::vector<std::string> label;
};

struct NetworkConnectCommand {
  std::string id;
  std::string container;
};

// force is the only field that sets disconnect apart from connect.
struct NetworkDisconnectCommand {
  std::string id;
  std::string container;
  bool force = false;
};

using NetworkSubcommand =
    std::variant<NetworkListCommand, NetworkInspectCommand, NetworkCreateCommand,
                 NetworkRemoveCommand, NetworkConnectCommand, NetworkDisconnectCommand>;

struct NetworkCommands {
  NetworkSubcommand command;
};

}  // namespace kestrelyn::cli
