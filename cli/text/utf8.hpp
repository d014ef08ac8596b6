#pragma once
// UTF-8 facts the client needs in more than one place: validity, lossy decoding, trimming and
// counting characters for column widths.

#include <cstddef>
#include <string>
#include <string_view>

namespace kestrelyn::cli::text {

// True when the bytes are well-formed UTF-8 (no overlongs, surrogates or values past U+10FFFF).
bool valid_utf8(std::string_view bytes);

// The bytes decoded as UTF-8 with each invalid sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// The text without leading and trailing Unicode white space.
std::string trim_unicode(std::string_view text);

// The number of Unicode scalar values; an invalid byte counts as one.
std::size_t char_count(std::string_view text);

// The first `count` Unicode scalar values of the text (all of it when it is shorter).
std::string first_chars(std::string_view text, std::size_t count);

}  // namespace kestrelyn::cli::text
