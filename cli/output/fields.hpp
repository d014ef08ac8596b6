#pragma once
// Readers that turn one member of a JSON object into one display cell. A missing member, a
// member of another type or a row that is not an object gives the reader's fallback.

#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace kestrelyn::cli::output {

// The member's string unchanged, else "-".
std::string string_field_from_object(const nlohmann::json::object_t& object, std::string_view key);
// The member's integer value, else 0.
std::int64_t int_field_from_object(const nlohmann::json::object_t& object, std::string_view key);
// The member's integer value in decimal, else "-".
std::string optional_int_field(const nlohmann::json& row, std::string_view key);
// "true" or "false", else "-".
std::string bool_field(const nlohmann::json& row, std::string_view key);
// The first of "names" without its leading slashes, else "-".
std::string first_name(const nlohmann::json& row);
// The member's string elements joined with ",", else "-".
std::string string_array_field(const nlohmann::json& row, std::string_view key);
// The probe's result; "unknown" with its reason as "unknown:reason"; "-" without a probe.
std::string target_probe_field(const nlohmann::json& row);
// A member whose type varies, shown by its kind.
std::string display_field(const nlohmann::json& row, std::string_view key);
// One element of an array member.
std::string display_array_item(const nlohmann::json& item);

// The three cell rules of the list tables: text, integer and size of a row's member.
std::string text_cell(const nlohmann::json& row, std::string_view key);
std::string integer_cell(const nlohmann::json& row, std::string_view key);
std::string size_cell(const nlohmann::json& row, std::string_view key);

}  // namespace kestrelyn::cli::output
