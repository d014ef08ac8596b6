/*
 * Trims white space from both ends of a UTF-8 string view without copying it: ASCII white space
 * and the multi-byte characters listed in is_white_space. The front is scanned forward one
 * character at a time with space_at. The back is scanned backward with space_before, which finds
 * where the last character starts and checks it with space_at. A byte that does not form valid
 * UTF-8 stops trimming at that end.
 */
#include "core/text/unicode_space.hpp"

#include <cstdint>

namespace kestrelyn::text {

namespace {

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

// Length of the white-space character starting at `at`, or 0.
std::size_t space_at(std::string_view text, std::size_t at) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  unsigned char lead = byte(at);
  if (lead < 0x80) return is_white_space(lead) ? 1 : 0;
  // For U+3000, encoded E3 80 80, the lead byte E3 gives length 3. The mask 0xFF >> 4 keeps 0x3,
  // and each continuation byte shifts in six bits: 0x3, then 0xC0, then 0x3000. A continuation
  // byte in lead position gives length 0.
  std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
  // A sequence cut off by the end of the text is not a space.
  if (length == 0 || at + length > text.size()) return 0;
  char32_t c = lead & (0xFF >> (length + 1));
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) return 0;
    c = (c << 6) | (byte(at + i) & 0x3F);
  }
  return is_white_space(c) ? length : 0;
}

// Length of the white-space character that ends just before `end`, or 0.
std::size_t space_before(std::string_view text, std::size_t end) {
  // Walks back over at most three continuation bytes. The character found must start there and end
  // exactly at `end`, so stray continuation bytes are never trimmed.
  std::size_t start = end - 1;
  while (start > 0 && end - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
  return space_at(text, start) == end - start ? end - start : 0;
}

}  // namespace

std::string_view trim_unicode_space(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    auto length = space_at(text, begin);
    if (length == 0) break;
    begin += length;
  }
  std::size_t end = text.size();
  while (end > begin) {
    auto length = space_before(text, end);
    if (length == 0) break;
    end -= length;
  }
  return text.substr(begin, end - begin);
}

// An empty text, or one made only of white space, is blank.
bool is_blank(std::string_view text) { return trim_unicode_space(text).empty(); }

}  // namespace kestrelyn::text
