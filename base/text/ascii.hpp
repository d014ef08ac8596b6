#pragma once
// ASCII case and white space, for protocol texts (header names and values, schemes, charsets)
// whose rules are ASCII-only whatever the bytes around them.

#include <string>
#include <string_view>

namespace kestrelyn::text {

// `text` with A–Z lowered; every other byte as it is.
std::string lower_ascii(std::string_view text);

// `text` without spaces, tabs, CR or LF at either end.
std::string_view trim_ascii_space(std::string_view text);

}  // namespace kestrelyn::text
