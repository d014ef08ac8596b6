#pragma once
// `container create` from an Engine API create body: the options the tool has a counterpart
// for, then the image and the command. Everything else in the body is read and ignored.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/error/core_error.hpp"

namespace kestrelyn::apple_container::container {

// `body` is a create body as the engine path reads it (core/container/create_body.hpp): only
// the API's keys, each of its type, nulls dropped. InvalidParam when the image is missing or
// a value the tool would parse as an option starts with "-".
std::expected<std::vector<std::string>, kestrelyn::error::CoreError> build_create_args(
    const std::string& name, const std::optional<std::string>& platform, const nlohmann::ordered_json& body);

// The requested name, or the identifier the tool printed when none was asked for.
std::string resolve_created_id(const std::string& requested_name, std::string_view output);

}  // namespace kestrelyn::apple_container::container
