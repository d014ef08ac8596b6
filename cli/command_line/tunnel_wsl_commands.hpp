/*
 * Records for the tunnel and wsl command groups, each group holding a variant over its
 * sub-commands. wsl config nests a second variant one level down, so reaching config apply means
 * visiting WslCommands and then WslConfigCommands. Many leaves carry nothing but a json flag, and
 * the stop and unregister leaves carry nothing at all.
 */
#pragma once
// What `kestrelyn tunnel ...` and `kestrelyn wsl ...` parse into.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace kestrelyn::cli {

struct TunnelStatusCommand {
  bool json = false;
};

struct TunnelInstallCommand {
  bool json = false;
};

struct TunnelTargetsCommand {
  std::string container;
};

// host_port is a list, so one create can name several host ports; nothing here checks it against
// all or install, or rejects an empty list.
struct TunnelCreateCommand {
  std::string container;
  std::vector<std::uint16_t> host_port;
  std::optional<std::string> host_ip;
  bool all = false;
  bool install = false;
  bool json = false;
};

struct TunnelListCommand {
  bool all_hosts = false;
};

// Unlike create, close names a single host port; 0 is only the value before parsing fills it.
struct TunnelCloseCommand {
  std::string container;
  std::uint16_t host_port = 0;
  std::optional<std::string> host_ip;
};

struct TunnelCloseContainerCommand {
  std::string container;
};

using TunnelSubcommand =
    std::variant<TunnelStatusCommand, TunnelInstallCommand, TunnelTargetsCommand,
                 TunnelCreateCommand, TunnelListCommand, TunnelCloseCommand,
                 TunnelCloseContainerCommand>;

struct TunnelCommands {
  TunnelSubcommand command;
};

struct WslStatusCommand {
  bool json = false;
};

struct WslSetupCommand {
  bool json = false;
};

struct WslStartCommand {
  bool json = false;
};

struct WslStopCommand {};

struct WslConfigReadCommand {
  bool json = false;
};

struct WslConfigApplyCommand {
  std::string file;  // "-" is standard input
  bool json = false;
};

using WslConfigSubcommand = std::variant<WslConfigReadCommand, WslConfigApplyCommand>;

struct WslConfigCommands {
  WslConfigSubcommand command;
};

struct WslResourcesCommand {
  bool json = false;
};

struct WslUnregisterCommand {};

using WslSubcommand =
    std::variant<WslStatusCommand, WslSetupCommand, WslStartCommand, WslStopCommand,
                 WslConfigCommands, WslResourcesCommand, WslUnregisterCommand>;

struct WslCommands {
  WslSubcommand command;
};

}  // namespace kestrelyn::cli
