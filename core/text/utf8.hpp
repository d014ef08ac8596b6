#pragma once
// Checking that bytes are UTF-8 before they are taken as text.

#include <optional>
#include <string>
#include <string_view>

namespace kestrelyn::text {

// A description of the first invalid sequence, or nothing when all of `bytes` is UTF-8.
std::optional<std::string> utf8_error(std::string_view bytes);

}  // namespace kestrelyn::text
