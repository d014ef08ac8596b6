#include "cli/commands/system.hpp"

#include "cli/commands/not_available.hpp"

namespace kestrelyn::cli::commands::system {

// FIXME: the system handlers are not built yet; each reports that through the shared path.

Result df(output::Output&, Host, bool) { return std::unexpected(not_available("system df")); }
Result info(output::Output&, Host, bool) { return std::unexpected(not_available("system info")); }
Result prune(output::Output&, std::optional<bool>, std::optional<bool>, std::optional<bool>,
             std::optional<bool>, std::optional<bool>, Host, bool, bool) {
  return std::unexpected(not_available("system prune"));
}
Result ping(output::Output&, std::string, bool) {
  return std::unexpected(not_available("system ping"));
}

}  // namespace kestrelyn::cli::commands::system
