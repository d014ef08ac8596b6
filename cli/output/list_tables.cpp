#include "cli/output/list_tables.hpp"

#include "cli/output/tables_engine_lists.hpp"

namespace kestrelyn::cli::output {

// FIXME: the Kubernetes tables are not drawn yet; until they are, these
// answers print as indented JSON.

std::optional<std::string> render_array_list(ArrayListKind kind, const nlohmann::json& array) {
  return render_engine_list(kind, array);
}

std::optional<std::string> render_k8s_list(K8sListKind, const nlohmann::json&) {
  return std::nullopt;
}

}  // namespace kestrelyn::cli::output
