#pragma once
// The `hub` commands: registry search through the daemon, sent without a host.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "cli/command_line/hub_trivy_commands.hpp"
#include "cli/error/cli_error.hpp"
#include "cli/output/output.hpp"

#include <nlohmann/json.hpp>

namespace kestrelyn::cli::commands::hub {

using Host = std::optional<std::string>;
using Result = std::expected<void, error::CliError>;

Result run(output::Output& out, HubCommand command);

struct Target {
  std::string namespace_;
  std::string name;
};

// <namespace>/<name> split at the first "/"; the name may hold further "/".
std::expected<Target, error::CliError> split_target(const std::string& target);

// The readable forms of the three answers, each line ending with a line feed.
std::string render_search(const nlohmann::json& answer);
std::string render_tags(const nlohmann::json& answer);
std::string render_image(const nlohmann::json& answer);

}  // namespace kestrelyn::cli::commands::hub
