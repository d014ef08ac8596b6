#pragma once
// Which engine host a command addresses: --host, else KESTRELYN_HOST, else the sticky host of
// the client configuration, else LOCALHOST.

#include <expected>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "cli/error/cli_error.hpp"

namespace kestrelyn::cli::commands::host {

struct EffectiveHost {
  std::string id;
  std::string source;  // "flag", "env", "sticky" or "default"
};

// The first present of the three wins; an empty text counts as present.
EffectiveHost resolve_effective_host(std::optional<std::string> flag,
                                     std::optional<std::string> environment,
                                     std::optional<std::string> sticky);

// KESTRELYN_HOST, or nothing when it is unset or not valid UTF-8.
std::optional<std::string> environment_host();

// Loads the client configuration first, so a broken file fails the command even when the flag
// or the environment names a host.
std::expected<EffectiveHost, error::CliError> resolve_cli_host(std::optional<std::string> flag);

// {"hostId", "source"} of the host a command without --host would use.
std::expected<nlohmann::json, error::CliError> current();

// Stores the host as sticky and returns {"hostId", "source": "sticky"}.
std::expected<nlohmann::json, error::CliError> use_host(std::string host_id);

}  // namespace kestrelyn::cli::commands::host
