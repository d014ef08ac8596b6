#include "cli/output/pretty.hpp"

namespace kestrelyn::cli::output {

// FIXME: the table and key-value renderings by shape are not built yet; until then pretty output
// is indented JSON.
std::string render_pretty(const nlohmann::json& value) {
  return value.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace kestrelyn::cli::output
