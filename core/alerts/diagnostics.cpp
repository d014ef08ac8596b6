/*
 * Joins named fields into one "name=value" line for diagnostic sinks.
 */
#include "core/alerts/diagnostics.hpp"

namespace kestrelyn::alerts {

std::string diagnostic_fields(std::initializer_list<std::pair<std::string_view, std::string_view>> fields) {
  std::string line;
  for (const auto& [name, value] : fields) {
    // A space goes only between fields, and an empty list gives an empty string. Values are
    // neither quoted nor escaped.
    if (!line.empty()) line.push_back(' ');
    line.append(name).append("=").append(value);
  }
  return line;
}

}  // namespace kestrelyn::alerts
