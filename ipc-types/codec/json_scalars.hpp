#pragma once
// JSON text for the scalar values, shared by every writer and by the error texts.

#include <string>
#include <string_view>

namespace kestrelyn::ipc::codec {

// Shortest text that reads back as the same double, always with a fraction or an exponent
// ("12.0", "0.001", "1e20", "1.5e-7"), so a reader never mistakes it for an integer. Only for
// finite values; writers put null in place of the others.
void append_double(std::string& out, double value);

// The quoted, escaped JSON string. Bytes that are not valid UTF-8 become U+FFFD so that the
// output is always valid JSON whatever a producer handed us.
void append_string(std::string& out, std::string_view text);

}  // namespace kestrelyn::ipc::codec
