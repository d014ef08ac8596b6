#pragma once
// Trimming by Unicode's White_Space property, for texts that users type (addresses, names,
// paths), where a no-break or ideographic space counts as blank too.

#include <string_view>

namespace kestrelyn::base::text {

bool is_unicode_space(char32_t c);

// `text` without white space at either end. Bytes that are not valid UTF-8 are never trimmed.
std::string_view trim_unicode_space(std::string_view text);

bool is_blank(std::string_view text);

}  // namespace kestrelyn::base::text
