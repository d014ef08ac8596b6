/*
 * Routes a recognised list to its renderer. Array lists try the Kubernetes tables first and fall
 * back to the engine tables, while Kubernetes list answers go straight to their object renderer.
 */
#include "cli/output/list_tables.hpp"

#include "cli/output/tables_engine_lists.hpp"
#include "cli/output/tables_k8s_lists.hpp"

namespace kestrelyn::cli::output {

std::optional<std::string> render_array_list(ArrayListKind kind, const nlohmann::json& array) {
  if (auto table = render_k8s_array_list(kind, array)) return table;
  return render_engine_list(kind, array);
}

std::optional<std::string> render_k8s_list(K8sListKind kind, const nlohmann::json& answer) {
  return render_k8s_list_object(kind, answer);
}

}  // namespace kestrelyn::cli::output
