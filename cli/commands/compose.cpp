#include "cli/commands/compose.hpp"

#include "cli/commands/not_available.hpp"

namespace kestrelyn::cli::commands::compose {

// FIXME: the compose handlers are not built yet; each reports that through the shared path.

Result list(output::Output&, Host, bool) { return std::unexpected(not_available("compose list")); }
Result pull(output::Output&, ComposePullCommand, Host) {
  return std::unexpected(not_available("compose pull"));
}
Result up(output::Output&, ComposeGlobalCommandArgs, std::optional<bool>, Host, bool) {
  return std::unexpected(not_available("compose up"));
}
Result restart(output::Output&, ComposeGlobalCommandArgs, std::optional<std::string>, Host, bool) {
  return std::unexpected(not_available("compose restart"));
}
Result stop(output::Output&, ComposeGlobalCommandArgs, std::optional<std::string>, Host, bool) {
  return std::unexpected(not_available("compose stop"));
}
Result start(output::Output&, ComposeGlobalCommandArgs, std::optional<std::string>, Host, bool) {
  return std::unexpected(not_available("compose start"));
}
Result remove(output::Output&, std::string, bool, Host, bool, bool) {
  return std::unexpected(not_available("compose remove"));
}
Result deploy(output::Output&, std::string, std::string, std::vector<std::string>, Host, bool) {
  return std::unexpected(not_available("compose deploy"));
}

}  // namespace kestrelyn::cli::commands::compose
