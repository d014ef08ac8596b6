#include "cli/commands/hub.hpp"

#include "cli/commands/not_available.hpp"

namespace kestrelyn::cli::commands::hub {

// FIXME: registry search is not built yet; the command reports that through the shared path.
Result run(output::Output&, HubCommand command) {
  const char* names[] = {"hub search", "hub image", "hub tags"};
  return std::unexpected(not_available(names[command.action.index()]));
}

}  // namespace kestrelyn::cli::commands::hub
