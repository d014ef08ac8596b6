#pragma once
// Repeated KEY=VALUE arguments: options, labels, build arguments, environment and filters.

#include <expected>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "cli/error/cli_error.hpp"

namespace kestrelyn::cli::commands {

using StringMap = std::map<std::string, std::string>;
using FilterMap = std::map<std::string, std::vector<std::string>>;

// Each entry split at its first "="; a repeated key keeps its last value. No entries give no
// map at all. An entry without "=" fails with "expected KEY=VALUE, got `...`".
std::expected<std::optional<StringMap>, error::CliError> parse_string_map(
    const std::vector<std::string>& entries);

// The same, but a repeated key collects all its values in command-line order.
std::expected<std::optional<FilterMap>, error::CliError> parse_filter_map(
    const std::vector<std::string>& entries);

}  // namespace kestrelyn::cli::commands
