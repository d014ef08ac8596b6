#pragma once
// The `k8s` commands: read-only cluster browsing, sent without a host. Which cluster a command
// addresses is --cluster, else KESTRELYN_K8S_CLUSTER, else the sticky cluster; its namespace is
// --namespace, else the cluster's sticky namespace, else "default". Nothing is checked against
// the daemon's lists: the daemon refuses what it does not know.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/command_line/k8s_commands.hpp"
#include "cli/error/cli_error.hpp"
#include "cli/output/output.hpp"

namespace kestrelyn::cli::commands::k8s {

using Host = std::optional<std::string>;
using Text = std::optional<std::string>;
using Result = std::expected<void, error::CliError>;

struct Target {
  std::string cluster_id;
  std::string namespace_name;
};

// The first present of the three; an empty text counts as present.
std::expected<std::string, error::CliError> resolve_cluster(Text flag, Text environment, Text sticky);
// KESTRELYN_K8S_CLUSTER, or nothing when it is unset or not valid UTF-8.
Text environment_cluster();
std::expected<Target, error::CliError> resolve_target(Text cluster, Text namespace_name);
std::expected<std::string, error::CliError> resolve_target_cluster(Text cluster);

std::expected<nlohmann::json, error::CliError> current_cluster();
std::expected<nlohmann::json, error::CliError> current_namespace(Text cluster);
std::expected<nlohmann::json, error::CliError> use_cluster(std::string cluster_id);
std::expected<nlohmann::json, error::CliError> use_namespace(std::string namespace_name, Text cluster);

// The target of `k8s resource`: the namespace is present for namespaced ids, absent for
// cluster-scoped ones. Unknown ids are refused before any configuration is read.
struct GenericTarget {
  std::string cluster_id;
  Text namespace_name;
};
std::expected<GenericTarget, error::CliError> resolve_generic_resource_target(const std::string& api_resource,
                                                                               K8sTargetArgs target);

Result run(output::Output& out, K8sSubcommand command, Host host, bool pretty);

}  // namespace kestrelyn::cli::commands::k8s
