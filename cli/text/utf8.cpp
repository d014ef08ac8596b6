/*
 * Every public function here walks the text through one validator, sequence_length, and differs
 * only in how it treats a zero from it. valid_utf8 stops at the first zero, and utf8_lossy writes
 * one replacement character and moves on one byte. Trimming, counting and cutting go through step,
 * which treats each invalid byte as a character of its own.
 */
#include "cli/text/utf8.hpp"

namespace kestrelyn::cli::text {

namespace {

// Length of the valid UTF-8 sequence at `i`, or 0 when there is none.
std::size_t sequence_length(std::string_view s, std::size_t i) {
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char lead = byte(i);
  // ASCII is a whole sequence. Stray continuation bytes, the leads 0xC0 and 0xC1, and leads above
  // 0xF4 fall to the last branch and give 0.
  if (lead < 0x80) return 1;
  std::size_t length = 0;
  unsigned min_second = 0x80, max_second = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    // Narrowing the second byte's range rejects overlong three-byte forms after 0xE0 and
    // surrogates after 0xED. For example, E0 80 80 gives 0 because 0x80 is below 0xA0.
    if (lead == 0xE0) min_second = 0xA0;
    if (lead == 0xED) max_second = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    // After 0xF0 the second byte must reach 0x90, so there are no overlongs, and after 0xF4 it
    // must stay at or below 0x8F, so nothing past U+10FFFF passes.
    if (lead == 0xF0) min_second = 0x90;
    if (lead == 0xF4) max_second = 0x8F;
  } else {
    return 0;
  }
  // A sequence cut short by the end of the text is invalid, and this check also keeps the reads
  // below inside `s`.
  if (i + length > s.size()) return 0;
  if (byte(i + 1) < min_second || byte(i + 1) > max_second) return 0;
  for (std::size_t k = 2; k < length; ++k) {
    // Each later byte must have the 10xxxxxx continuation form.
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
  }
  return length;
}

// The characters that Unicode's White_Space property names.
bool is_unicode_space(std::string_view c) {
  // A single byte is a space only if it is the space itself or falls in the range from tab through
  // carriage return.
  if (c.size() == 1) return c[0] == ' ' || (c[0] >= '\t' && c[0] <= '\r');
  static constexpr std::string_view spaces[] = {
      "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81",
      "\xE2\x80\x82", "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86",
      "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8",
      "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80"};
  for (auto space : spaces) {
    if (c == space) return true;
  }
  return false;
}

// Length of the character at `i`: its sequence, or one byte when the sequence is invalid.
std::size_t step(std::string_view s, std::size_t i) {
  std::size_t length = sequence_length(s, i);
  return length == 0 ? 1 : length;
}

}  // namespace

bool valid_utf8(std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size();) {
    std::size_t length = sequence_length(bytes, i);
    if (length == 0) return false;
    i += length;
  }
  return true;
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    std::size_t length = sequence_length(bytes, i);
    if (length == 0) {
      // One replacement goes out per bad byte, not per bad sequence. For example, "\xE0\x80" gives
      // two: the truncated lead first, then the lone continuation byte.
      out += "\xEF\xBF\xBD";
      ++i;
      continue;
    }
    out.append(bytes.substr(i, length));
    i += length;
  }
  return out;
}

std::string trim_unicode(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t length = sequence_length(text, begin);
    // An invalid byte ends the leading trim, because it counts as a non-space.
    if (length == 0 || !is_unicode_space(text.substr(begin, length))) break;
    begin += length;
  }
  // Spaces can only be recognised walking forward, so remember where the last non-space ended.
  std::size_t last_end = begin;
  for (std::size_t i = begin; i < text.size();) {
    std::size_t length = step(text, i);
    // Example: for "ab  ", last_end stops at 2 after 'b', so "ab" is returned. Invalid bytes count
    // as non-space here too.
    if (!is_unicode_space(text.substr(i, length))) last_end = i + length;
    i += length;
  }
  return std::string(text.substr(begin, last_end - begin));
}

std::size_t char_count(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size(); i += step(text, i)) ++count;
  return count;
}

std::string first_chars(std::string_view text, std::size_t count) {
  std::size_t end = 0;
  // A count of 0 gives an empty string. Invalid bytes count as one character each, which matches
  // char_count.
  for (std::size_t seen = 0; end < text.size() && seen < count; ++seen) end += step(text, end);
  return std::string(text.substr(0, end));
}

}  // namespace kestrelyn::cli::text
