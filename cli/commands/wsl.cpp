#include "cli/commands/wsl.hpp"

#include "cli/commands/not_available.hpp"

namespace kestrelyn::cli::commands::wsl {

// FIXME: the WSL commands are not built yet; they report that through the shared path.
Result run(output::Output&, WslSubcommand command, bool, bool) {
  const char* names[] = {"wsl status", "wsl setup",     "wsl start",     "wsl stop",
                         "wsl config", "wsl resources", "wsl unregister"};
  return std::unexpected(not_available(names[command.index()]));
}

}  // namespace kestrelyn::cli::commands::wsl
