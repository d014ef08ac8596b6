#include "cli/commands/volume.hpp"

#include "cli/commands/not_available.hpp"

namespace kestrelyn::cli::commands::volume {

// FIXME: the volume handlers are not built yet; each reports that through the shared path.

Result list(output::Output&, Host, bool) { return std::unexpected(not_available("volume list")); }
Result inspect(output::Output&, std::string, Host, bool) {
  return std::unexpected(not_available("volume inspect"));
}
Result create(output::Output&, std::string, std::optional<std::string>, std::vector<std::string>,
              std::vector<std::string>, Host, bool) {
  return std::unexpected(not_available("volume create"));
}
Result remove(output::Output&, std::string, std::optional<bool>, Host, bool, bool) {
  return std::unexpected(not_available("volume remove"));
}
Result prune(output::Output&, std::vector<std::string>, Host, bool, bool) {
  return std::unexpected(not_available("volume prune"));
}

}  // namespace kestrelyn::cli::commands::volume
