#include "cli/commands/trivy.hpp"

#include "cli/commands/not_available.hpp"

namespace kestrelyn::cli::commands::trivy {

// FIXME: the scanner commands are not built yet; they report that through the shared path.
Result run(output::Output&, TrivyCommand command, bool) {
  const char* names[] = {"trivy status", "trivy install", "trivy update",
                         "trivy remove", "trivy dir",     "trivy scan"};
  return std::unexpected(not_available(names[command.action.index()]));
}

}  // namespace kestrelyn::cli::commands::trivy
