#include "cli/commands/network.hpp"

#include "cli/commands/not_available.hpp"

namespace kestrelyn::cli::commands::network {

// FIXME: the network handlers are not built yet; each reports that through the shared path.

Result list(output::Output&, Host, bool) { return std::unexpected(not_available("network list")); }
Result inspect(output::Output&, std::string, Host, bool) {
  return std::unexpected(not_available("network inspect"));
}
Result create(output::Output&, std::string, std::optional<std::string>, std::optional<bool>,
              std::optional<bool>, std::optional<bool>, std::optional<bool>,
              std::vector<std::string>, std::vector<std::string>, Host, bool) {
  return std::unexpected(not_available("network create"));
}
Result remove(output::Output&, std::string, Host, bool, bool) {
  return std::unexpected(not_available("network remove"));
}
Result connect(output::Output&, std::string, std::string, Host, bool) {
  return std::unexpected(not_available("network connect"));
}
Result disconnect(output::Output&, std::string, std::string, std::optional<bool>, Host, bool) {
  return std::unexpected(not_available("network disconnect"));
}

}  // namespace kestrelyn::cli::commands::network
