#pragma once
// UTF-8 as both programs read it. Bytes from outside (container output, file names, bodies) are
// checked or decoded by these functions only, so the client and the daemon always turn the same
// bytes into the same text.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kestrelyn::base::text {

// What starts at one position: a whole character, or the maximal invalid subpart there (the
// longest prefix of a well-formed sequence, at least one byte), which decoding replaces by one
// U+FFFD as the Unicode recommendation says.
struct Utf8Unit {
  std::size_t length;
  bool valid;
};

// Defined here: the record writers call it for every non-ASCII byte they copy.
inline Utf8Unit utf8_unit_at(std::string_view bytes, std::size_t at) {
  auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(bytes[i]); };
  const std::uint8_t lead = byte(at);
  if (lead < 0x80) return {1, true};
  std::size_t need = 0;
  std::uint8_t low = 0x80;
  std::uint8_t high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    need = 1;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    need = 2;
    if (lead == 0xE0) low = 0xA0;   // overlong otherwise
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    need = 3;
    if (lead == 0xF0) low = 0x90;   // overlong otherwise
    if (lead == 0xF4) high = 0x8F;  // nothing past U+10FFFF
  } else {
    return {1, false};
  }
  for (std::size_t i = 1; i <= need; ++i) {
    if (at + i >= bytes.size()) return {i, false};
    const std::uint8_t next = byte(at + i);
    // Only the first continuation byte has the narrowed range.
    if (next < (i == 1 ? low : 0x80) || next > (i == 1 ? high : 0xBF)) return {i, false};
  }
  return {need + 1, true};
}

bool is_valid_utf8(std::string_view bytes);

// A description of the first invalid sequence ("invalid utf-8 sequence at byte 3"), or nothing
// when all of `bytes` is UTF-8.
std::optional<std::string> utf8_error(std::string_view bytes);

// `bytes` as UTF-8, each maximal invalid subpart replaced by one U+FFFD.
std::string utf8_lossy(std::string_view bytes);
void append_utf8_lossy(std::string& out, std::string_view bytes);

// The code point of the valid character at `at` (its length from `utf8_unit_at`).
char32_t decode_utf8_at(std::string_view bytes, std::size_t at, std::size_t length);

// Appends `code_point` encoded; a surrogate or a value past U+10FFFF becomes U+FFFD.
void append_utf8(std::string& out, char32_t code_point);

// The number of characters the lossy decoding has: each maximal invalid subpart counts as one.
std::size_t char_count(std::string_view text);

// The first `count` characters (counted as `char_count` does); all of it when it is shorter.
std::string_view first_chars(std::string_view text, std::size_t count);

}  // namespace kestrelyn::base::text
