#pragma once
// The daemon's schema document, whole or for one procedure.

#include <expected>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "cli/error/cli_error.hpp"

namespace kestrelyn::cli::commands::schema {

// The path /v1/schema or /v1/schema/{rpc}, with ?format={format} when a format is given.
std::string schema_path(const std::optional<std::string>& rpc,
                        const std::optional<std::string>& format);

// GET of that path; the document or the call client's failure.
std::expected<nlohmann::json, error::CliError> run(std::optional<std::string> rpc,
                                                   std::optional<std::string> format);

}  // namespace kestrelyn::cli::commands::schema
