/*
 * Validates, repairs, decodes, encodes and counts UTF-8. Every scan steps through the bytes with
 * utf8_unit_at, so all these functions agree on where a character or an invalid subpart ends.
 * ASCII bytes are mostly taken without calling it. An invalid subpart counts as one character and
 * becomes one replacement.
 */
#include "base/text/utf8.hpp"

#include <fmt/format.h>

namespace kestrelyn::base::text {

namespace {

// The replacement character's UTF-8 encoding. It is appended for each invalid subpart and for each
// code point that cannot be encoded.
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

}  // namespace

bool is_valid_utf8(std::string_view bytes) { return !utf8_error(bytes).has_value(); }

std::optional<std::string> utf8_error(std::string_view bytes) {
  for (std::size_t at = 0; at < bytes.size();) {
    if (static_cast<std::uint8_t>(bytes[at]) < 0x80) {
      ++at;
      continue;
    }
    auto unit = utf8_unit_at(bytes, at);
    // The position reported is the start of the invalid subpart. For "ab\xC3(", the lead 0xC3
    // needs one continuation byte, but '(' is below 0x80, so the result is "at byte 2".
    if (!unit.valid) return fmt::format("invalid utf-8 sequence at byte {}", at);
    at += unit.length;
  }
  return std::nullopt;
}

void append_utf8_lossy(std::string& out, std::string_view bytes) {
  std::size_t at = 0;
  while (at < bytes.size()) {
    // Plain ASCII runs are the common case; copy them whole.
    std::size_t run = at;
    while (run < bytes.size() && static_cast<std::uint8_t>(bytes[run]) < 0x80) ++run;
    if (run > at) {
      out.append(bytes.substr(at, run - at));
      at = run;
      continue;
    }
    auto unit = utf8_unit_at(bytes, at);
    if (unit.valid) {
      out.append(bytes.substr(at, unit.length));
    } else {
      out.append(kReplacement);
    }
    // A unit's length is at least one, so the loop always advances. For a trailing "\xE0\xA0", the
    // result is {2,false}: both bytes become a single replacement.
    at += unit.length;
  }
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  // The reservation covers valid input, which is copied byte for byte. Each replacement is three
  // bytes standing for as few as one input byte, so the string may still grow.
  out.reserve(bytes.size());
  append_utf8_lossy(out, bytes);
  return out;
}

char32_t decode_utf8_at(std::string_view bytes, std::size_t at, std::size_t length) {
  auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(bytes[i]); };
  if (length == 1) return byte(at);
  // Precondition: `length` comes from a valid utf8_unit_at, and nothing here is checked. The mask
  // 0x7F >> length keeps the lead's payload bits: 0x1F, 0x0F or 0x07. For 0xC3 0xA9: (0xC3 & 0x1F)
  // = 3, then (3 << 6) | 0x29 = 0xE9.
  char32_t c = byte(at) & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) c = (c << 6) | (byte(at + i) & 0x3F);
  return c;
}

void append_utf8(std::string& out, char32_t c) {
  if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) {
    out.append(kReplacement);
  } else if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    // Below 0x800 the value fits 11 bits, so c >> 6 is at most 0x1F. For example, 0xE9 gives 0xC3
    // 0xA9, which round-trips through decode_utf8_at.
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

std::size_t char_count(std::string_view text) {
  std::size_t count = 0;
  // Each invalid subpart counts once, so "a\xFF" has 2 characters.
  for (std::size_t at = 0; at < text.size(); at += utf8_unit_at(text, at).length) ++count;
  return count;
}

std::string_view first_chars(std::string_view text, std::size_t count) {
  std::size_t end = 0;
  // A unit never extends past the end of the text, so `end` stays on a boundary and no character
  // is split. A count of 0 gives an empty view.
  for (std::size_t seen = 0; end < text.size() && seen < count; ++seen) end += utf8_unit_at(text, end).length;
  return text.substr(0, end);
}

}  // namespace kestrelyn::base::text
