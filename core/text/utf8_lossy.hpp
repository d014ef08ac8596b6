#pragma once
// Bytes from outside (container output) taken as text without ever failing.

#include <string>
#include <string_view>

namespace kestrelyn::text {

// `bytes` as UTF-8, each maximal invalid subpart replaced by one U+FFFD (the Unicode
// recommendation, which is also what most decoders do).
std::string utf8_lossy(std::string_view bytes);

}  // namespace kestrelyn::text
