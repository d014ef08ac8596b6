#pragma once
// The text of an HTTP reply body, decoded with the charset its Content-Type names.

#include <optional>
#include <string>
#include <string_view>

namespace kestrelyn::cli::stream::client {

// The encoding the header's "charset" parameter names, resolved as browsers resolve labels;
// "utf-8" when there is no usable header, parameter or known label.
std::string charset_of(std::optional<std::string_view> content_type);

// The body as UTF-8. A byte-order mark (UTF-8, UTF-16LE, UTF-16BE) overrides the charset and is
// dropped; each malformed sequence becomes U+FFFD.
std::string decode_body_text(std::optional<std::string_view> content_type, std::string_view body);

}  // namespace kestrelyn::cli::stream::client
