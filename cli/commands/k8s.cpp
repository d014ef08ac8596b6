#include "cli/commands/k8s.hpp"

#include "cli/commands/not_available.hpp"

namespace kestrelyn::cli::commands::k8s {

// FIXME: the Kubernetes commands are not built yet; they report that through the shared path.
Result run(output::Output&, K8sSubcommand, Host, bool) {
  return std::unexpected(not_available("k8s"));
}

}  // namespace kestrelyn::cli::commands::k8s
