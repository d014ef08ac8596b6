/*
 * Records for the compose sub-commands, each one alternative of ComposeSubcommand inside
 * ComposeCommands. Pull, up, restart, stop and start carry the shared ComposeGlobalCommandArgs.
 * List has no fields, while remove and deploy name their project directly.
 */
#pragma once
// What `kestrelyn compose ...` parses into.

#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace kestrelyn::cli {

// Names a project and says how the compose tool runs for it; shared by five sub-commands.
struct ComposeGlobalCommandArgs {
  std::string project_name;
  std::optional<std::string> working_dir;
  std::optional<std::string> config_files;
  std::optional<std::string> env_file;
  std::optional<std::string> profile;
  std::optional<std::string> progress;
  bool dry_run = false;
};

struct ComposeListCommand {};

struct ComposePullCommand {
  ComposeGlobalCommandArgs global;
  std::optional<std::string> service;
  // Only pull has a json flag among these records.
  bool json = false;
};

struct ComposeUpCommand {
  ComposeGlobalCommandArgs global;
  bool detach = false;
  bool attach = false;
};

struct ComposeServiceCommand {
  ComposeGlobalCommandArgs global;
  std::optional<std::string> service;
};

// Three distinct types with the same fields, so the alternative held by the variant tells which
// action was asked for.
struct ComposeRestartCommand : ComposeServiceCommand {};
struct ComposeStopCommand : ComposeServiceCommand {};
struct ComposeStartCommand : ComposeServiceCommand {};

struct ComposeRemoveCommand {
  std::string project_name;
  bool remove_volumes = false;
};

struct ComposeDeployCommand {
  std::string project_name;
  std::string compose_file;
  // Holds every repeated value in the order it was given.
  std::vector<std::string> env;
};

using ComposeSubcommand =
    std::variant<ComposeListCommand, ComposePullCommand, ComposeUpCommand, ComposeRestartCommand,
                 ComposeStopCommand, ComposeStartCommand, ComposeRemoveCommand,
                 ComposeDeployCommand>;

struct ComposeCommands {
  ComposeSubcommand command;
};

}  // namespace kestrelyn::cli
