/*
 * Refuses a value whose first character is "-" with an InvalidParam that names it; any other value
 * passes, the empty one included.
 */
#include "core/apple_container/plain_value.hpp"

#include <string>

namespace kestrelyn::apple_container {

std::expected<void, kestrelyn::error::CoreError> plain_value(std::string_view what, std::string_view value) {
  if (!value.starts_with('-')) return {};
  return std::unexpected(
      kestrelyn::error::CoreError::invalid_param(std::string(what) + " must not start with \"-\""));
}

}  // namespace kestrelyn::apple_container
