/*
 * Plain records that the parser fills for the system, host, events, schema and call commands. Each
 * group with sub-commands holds a variant with one alternative per sub-command, so a handler picks
 * its work by visiting it.
 */
#pragma once
// What `kestrelyn system ...`, `host ...`, `events`, `schema` and `call` parse into.

#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace kestrelyn::cli {

struct SystemDfCommand {};
struct SystemInfoCommand {};

// Five independent flags, all false by default; nothing here requires that at least one is set.
struct SystemPruneCommand {
  bool containers = false;
  bool images = false;
  bool networks = false;
  bool volumes = false;
  bool build_cache = false;
};

struct SystemPingCommand {
  std::string address;
};

using SystemSubcommand =
    std::variant<SystemDfCommand, SystemInfoCommand, SystemPruneCommand, SystemPingCommand>;

struct SystemCommands {
  SystemSubcommand command;
};

struct HostCurrentCommand {};

struct HostUseCommand {
  std::string host_id;
};

using HostSubcommand = std::variant<HostCurrentCommand, HostUseCommand>;

struct HostCommands {
  HostSubcommand command;
};

struct EventsCommand {
  std::optional<std::string> since;
  std::optional<std::string> until;
  std::vector<std::string> filter;
};

struct SchemaCommand {
  std::optional<std::string> rpc;
  std::optional<std::string> format;
};

// params stays raw text; call::run parses it only after the procedure name has passed the client's
// table check.
struct CallCommand {
  std::string rpc;
  std::string params;  // a JSON document, read by the handler
};

}  // namespace kestrelyn::cli
