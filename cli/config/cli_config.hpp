#pragma once
// The choices the client remembers between runs, in kestrelyn-cli.json in its data directory.

#include <expected>
#include <map>
#include <optional>
#include <string>

#include "cli/error/cli_error.hpp"
#include "ipc-types/codec/declare.hpp"

namespace kestrelyn::cli::config {

struct CliConfig {
  std::optional<std::string> sticky_host;
  std::optional<std::string> sticky_k8s_cluster;
  std::map<std::string, std::string> sticky_k8s_namespaces;
};

// The stored record, or the default one when there is no file.
std::expected<CliConfig, error::CliError> load_config();
// Replaces the file with the record (through a temporary sibling, so a crash never leaves it
// half-written).
std::expected<void, error::CliError> save_config(const CliConfig& config);
std::expected<void, error::CliError> save_sticky_host(std::string host_id);

}  // namespace kestrelyn::cli::config

template <>
struct kestrelyn::ipc::RecordDecl<kestrelyn::cli::config::CliConfig> {
  using T = kestrelyn::cli::config::CliConfig;
  static constexpr std::string_view name = "CliConfig";
  static constexpr std::string_view doc = "";
  static constexpr auto fields() {
    return std::make_tuple(optional_omitted("stickyHost", &T::sticky_host),
                           optional_omitted("stickyK8sCluster", &T::sticky_k8s_cluster),
                           defaulted_skip_default("stickyK8sNamespaces", &T::sticky_k8s_namespaces));
  }
};
