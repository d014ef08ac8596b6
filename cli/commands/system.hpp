#pragma once
// The `system` commands.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "cli/command_line/system_commands.hpp"
#include "cli/error/cli_error.hpp"
#include "cli/output/output.hpp"

#include <nlohmann/json.hpp>

namespace kestrelyn::cli::commands::system {

using Host = std::optional<std::string>;
using Result = std::expected<void, error::CliError>;

Result df(output::Output& out, Host host, bool pretty);
Result info(output::Output& out, Host host, bool pretty);
Result prune(output::Output& out, std::optional<bool> containers, std::optional<bool> images,
             std::optional<bool> networks, std::optional<bool> volumes,
             std::optional<bool> build_cache, Host host, bool yes, bool pretty);
Result ping(output::Output& out, std::string address, bool pretty);

// {"address", "latencyMs"} with the latency as a floating-point number.
nlohmann::json wrap_ping_result(std::string address, double latency_ms);

// The daemon's ping answer as milliseconds: any JSON number; anything else fails.
std::expected<double, error::CliError> ping_latency(const nlohmann::json& answer);

}  // namespace kestrelyn::cli::commands::system
