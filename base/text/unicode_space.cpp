/*
 * Trims white space by decoding whole UTF-8 characters from each end and testing them against the
 * White_Space set. It stops at the first character that is not white space or not valid UTF-8, so
 * it never cuts a character in two.
 */
#include "base/text/unicode_space.hpp"

#include "base/text/utf8.hpp"

namespace kestrelyn::base::text {

namespace {

// Length of the white-space character starting at `at`, or 0.
std::size_t space_at(std::string_view text, std::size_t at) {
  auto unit = utf8_unit_at(text, at);
  if (!unit.valid) return 0;
  return is_unicode_space(decode_utf8_at(text, at, unit.length)) ? unit.length : 0;
}

// Length of the white-space character that ends just before `end`, or 0.
std::size_t space_before(std::string_view text, std::size_t end) {
  std::size_t start = end - 1;
  while (start > 0 && end - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
  // The character found must end exactly at end; a stray continuation byte gives 0 and stops the
  // trim.
  return space_at(text, start) == end - start ? end - start : 0;
}

}  // namespace

bool is_unicode_space(char32_t c) {
  // 0x09 to 0x0D are tab, line feed, vertical tab, form feed and carriage return.
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

std::string_view trim_unicode_space(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    auto length = space_at(text, begin);
    if (length == 0) break;
    begin += length;
  }
  std::size_t end = text.size();
  // end stays above begin, so text that is all white space gives an empty view and space_before is
  // never called with end 0.
  while (end > begin) {
    auto length = space_before(text, end);
    if (length == 0) break;
    end -= length;
  }
  return text.substr(begin, end - begin);
}

// True for empty text as well.
bool is_blank(std::string_view text) { return trim_unicode_space(text).empty(); }

}  // namespace kestrelyn::base::text
