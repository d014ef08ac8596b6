#include "cli/commands/tunnel.hpp"

#include "cli/commands/not_available.hpp"

namespace kestrelyn::cli::commands::tunnel {

// FIXME: the tunnel commands are not built yet; they report that through the shared path.
Result run(output::Output&, TunnelSubcommand command, Host, bool, bool) {
  const char* names[] = {"tunnel status", "tunnel install", "tunnel targets",
                         "tunnel create", "tunnel list",    "tunnel close",
                         "tunnel close-container"};
  return std::unexpected(not_available(names[command.index()]));
}

}  // namespace kestrelyn::cli::commands::tunnel
