#pragma once
// Standard base64 (RFC 4648 alphabet with "+" and "/", "=" padding).

#include <expected>
#include <string>
#include <string_view>

namespace kestrelyn::base::text {

std::string base64_encode(std::string_view bytes);

// Strict: canonical padding is required, and no white space or other byte is skipped. The
// error is a short description of the first fault.
std::expected<std::string, std::string> base64_decode(std::string_view text);

}  // namespace kestrelyn::base::text
