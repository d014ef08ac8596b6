#pragma once
// The readable rendering of an answer: tables for known lists, key and value lines otherwise.

#include <string>

#include <nlohmann/json.hpp>

namespace kestrelyn::cli::output {

std::string render_pretty(const nlohmann::json& value);

}  // namespace kestrelyn::cli::output
