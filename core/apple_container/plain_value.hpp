#pragma once
// Values handed to the tool where it parses options: one that starts with "-" would be read
// as an option of its own, so it is refused before anything runs.

#include <expected>
#include <string_view>

#include "core/error/core_error.hpp"

namespace kestrelyn::apple_container {

// InvalidParam "{what} must not start with \"-\"" for such a value.
std::expected<void, kestrelyn::error::CoreError> plain_value(std::string_view what, std::string_view value);

}  // namespace kestrelyn::apple_container
