/*
 * Records for the container sub-commands, each one alternative of the ContainerSubcommand variant
 * inside ContainerCommands. Commands that take only a name derive from ContainerNameCommand and
 * add nothing. The rest spell out their own fields, and restore takes its volume strategy type
 * from the ipc restore parameters.
 */
#pragma once
// What `kestrelyn container ...` parses into: one record per sub-command. Sub-commands that share
// an argument shape get record types of their own, so that the parsed value names its command.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "ipc-types/container/restore_params.hpp"

namespace kestrelyn::cli {

struct ContainerNameCommand {
  std::string name;
};

struct ContainerListCommand {};
// The empty derived structs add no fields; a handler reaches the name through the base.
struct ContainerInspectCommand : ContainerNameCommand {};
struct ContainerBackupTargetsCommand : ContainerNameCommand {};
struct ContainerStartCommand : ContainerNameCommand {};
struct ContainerPauseCommand : ContainerNameCommand {};
struct ContainerUnpauseCommand : ContainerNameCommand {};

struct BackupPreviewCommand {
  std::string archive;
};

struct BackupCommand {
  std::string container;
  std::string output;
  // pause and no_pause are separate flags, so both can be set at once; this record does not choose
  // between them.
  bool pause = false;
  bool no_pause = false;
  // Repeatable, with each entry held as an unsigned 32-bit number.
  std::vector<std::uint32_t> include_bind_mount;
  bool include_all_safe_bind_mounts = false;
  bool force = false;
  bool json = false;
};

struct RestoreCommand {
  std::string archive;
  std::optional<std::string> name;
  // Rename applies when no strategy is given.
  ipc::VolumeConflictStrategy volume_strategy = ipc::VolumeConflictStrategy::Rename;
  std::vector<std::string> port;
  std::vector<std::string> bind_mount;
  std::vector<std::string> bind_mount_no_data;
  bool json = false;
};

struct ContainerStopCommand {
  std::string name;
  // The two time-outs differ in type: stop's is unsigned and cannot hold a negative value, while
  // restart's is signed.
  std::optional<std::uint64_t> timeout;
};

struct ContainerRestartCommand {
  std::string name;
  std::optional<std::int64_t> timeout;
};

struct ContainerRemoveCommand {
  std::string name;
  bool force = false;
  bool volumes = false;
};

struct ContainerRenameCommand {
  std::string name;
  std::string new_name;
};

struct ContainerCreateCommand {
  std::string name;
  std::string image;
  std::optional<std::string> platform;
  std::optional<std::string> config;
};

struct ContainerCommitCommand {
  std::string name;
  std::optional<std::string> repo;
  std::optional<std::string> tag;
  std::optional<std::string> comment;
  std::optional<std::string> author;
  bool pause = false;
};

struct LogsCommand {
  std::string container;
  bool follow = false;
  // Held as text rather than as a number.
  std::optional<std::string> tail;
  std::optional<std::string> since;
  std::optional<std::string> until;
  bool timestamps = false;
  bool json = false;
};

struct StatsCommand {
  std::string container;
};

struct TerminalCommand {
  std::string container;
  // /bin/sh is used when no shell is given.
  std::string shell = "/bin/sh";
  std::optional<std::string> user;
};

using ContainerSubcommand =
    std::variant<ContainerListCommand, ContainerInspectCommand, ContainerBackupTargetsCommand,
                 BackupPreviewCommand, BackupCommand, RestoreCommand, ContainerStartCommand,
                 ContainerStopCommand, ContainerRestartCommand, ContainerPauseCommand,
                 ContainerUnpauseCommand, ContainerRemoveCommand, ContainerRenameCommand,
                 ContainerCreateCommand, ContainerCommitCommand, LogsCommand, StatsCommand,
                 TerminalCommand>;

struct ContainerCommands {
  ContainerSubcommand command;
};

}  // namespace kestrelyn::cli
