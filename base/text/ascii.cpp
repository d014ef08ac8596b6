/*
 * ASCII-only lowering and trimming.
 */
#include "base/text/ascii.hpp"

namespace kestrelyn::text {

std::string lower_ascii(std::string_view text) {
  std::string out(text);
  for (auto& c : out) {
    // Bytes from 0x80 up stay as they are, so UTF-8 passes through intact.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string_view trim_ascii_space(std::string_view text) {
  constexpr std::string_view kSpace = " \t\r\n";
  const auto first = text.find_first_not_of(kSpace);
  // Text that is all white space yields an empty view.
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kSpace) - first + 1);
}

}  // namespace kestrelyn::text
