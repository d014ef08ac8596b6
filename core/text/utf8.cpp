/*
 * Validates bytes as UTF-8 in one forward pass: each lead byte fixes the sequence length and the
 * least code point that length may encode, continuation bytes fold into the code point, and the
 * first failing sequence is reported at its lead byte's offset.
 */
#include "core/text/utf8.hpp"

#include <fmt/format.h>

namespace kestrelyn::text {

std::optional<std::string> utf8_error(std::string_view bytes) {
  std::size_t i = 0;
  auto at = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
  while (i < bytes.size()) {
    unsigned char lead = at(i);
    std::size_t length = 0;
    char32_t min = 0;
    if (lead < 0x80) {
      ++i;
      continue;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2, min = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3, min = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4, min = 0x10000;
    }
    // Leads 0x80–0xC1 and 0xF5–0xFF keep length 0 and fail here.
    bool valid = length != 0 && i + length <= bytes.size();
    char32_t c = valid ? lead & (0x7F >> length) : 0;
    for (std::size_t k = 1; valid && k < length; ++k) {
      valid = (at(i + k) & 0xC0) == 0x80;
      c = (c << 6) | (at(i + k) & 0x3F);
    }
    // Overlong forms, surrogates and code points past U+10FFFF are not UTF-8 either.
    if (!valid || c < min || (c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) {
      return fmt::format("invalid utf-8 sequence at byte {}", i);
    }
    i += length;
  }
  return std::nullopt;
}

}  // namespace kestrelyn::text
