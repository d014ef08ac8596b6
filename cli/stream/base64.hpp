#pragma once
// Standard base64 with padding, as terminal input and output travel.

#include <expected>
#include <string>
#include <string_view>

namespace kestrelyn::cli::stream {

std::string base64_encode(std::string_view bytes);

// Strict: the standard alphabet, padding to a multiple of four, no bits left over after the last
// byte. The failure names what was wrong and where.
std::expected<std::string, std::string> base64_decode(std::string_view text);

}  // namespace kestrelyn::cli::stream
