/*
 * Records for the image sub-commands, each one alternative of ImageSubcommand inside
 * ImageCommands. Inspect and history share ImageNameCommand, and pull and push share
 * ImageTransferCommand with its registry credentials. Build carries one field per build option,
 * each with a default for when the option is absent.
 */
#pragma once
// What `kestrelyn image ...` parses into.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace kestrelyn::cli {

struct ImageNameCommand {
  std::string image;
};

struct ImageListCommand {};
struct ImageInspectCommand : ImageNameCommand {};
struct ImageHistoryCommand : ImageNameCommand {};

struct ImageRemoveCommand {
  std::string image;
  bool force = false;
  bool noprune = false;
};

struct ImageTagCommand {
  std::string image;
  std::string repo;
  // Optional here, unlike repo.
  std::optional<std::string> tag;
};

struct ImageSearchCommand {
  std::string term;
};

struct ImagePruneCommand {
  // Repeatable; each filter is kept as given, in order.
  std::vector<std::string> filter;
};

struct ImageExportCommand {
  std::string image;
  std::string save_path;
};

struct ImageImportCommand {
  std::string source;
  bool quiet = false;
};

// The three options come together or not at all; the handlers check that, not the parser.
struct RegistryCredentialArgs {
  std::optional<std::string> username;
  std::optional<std::string> credential;
  std::optional<std::string> serveraddress;
};

struct ImageTransferCommand {
  std::string image;
  std::optional<std::string> tag;
  // Each of the three can be present or absent on its own in this record.
  RegistryCredentialArgs credentials;
  bool json = false;
};

// Same fields under two types, so the variant alternative tells a pull from a push.
struct ImagePullCommand : ImageTransferCommand {};
struct ImagePushCommand : ImageTransferCommand {};

// Named after the engine's build query parameters.
struct ImageBuildCommand {
  std::string dockerfile_path;
  std::optional<std::string> context_path;
  // Defaults to the file name "Dockerfile" when no other name is given.
  std::string dockerfile = "Dockerfile";
  // An empty string when no tag is given, unlike the optional fields.
  std::string t;
  std::optional<std::string> extrahosts;
  std::string remote;
  bool q = false;
  bool nocache = false;
  std::vector<std::string> cachefrom;
  bool pull = false;
  bool rm = false;
  bool forcerm = false;
  // memory is unsigned while memswap is signed, so only memswap can hold a negative value.
  std::optional<std::uint64_t> memory;
  std::optional<std::int64_t> memswap;
  std::optional<std::uint64_t> cpushares;
  std::string cpusetcpus;
  std::optional<std::uint64_t> cpuperiod;
  std::optional<std::uint64_t> cpuquota;
  // Repeatable, like cachefrom and labels; entries are kept in order.
  std::vector<std::string> buildargs;
  std::optional<std::uint64_t> shmsize;
  bool squash = false;
  std::vector<std::string> labels;
  std::string networkmode;
  std::string platform;
  std::string target;
  std::string version;
  bool json = false;
};

using ImageSubcommand =
    std::variant<ImageListCommand, ImageInspectCommand, ImageRemoveCommand, ImageTagCommand,
                 ImageHistoryCommand, ImageSearchCommand, ImagePruneCommand, ImageExportCommand,
                 ImageImportCommand, ImagePullCommand, ImagePushCommand, ImageBuildCommand>;

struct ImageCommands {
  ImageSubcommand command;
};

}  // namespace kestrelyn::cli
