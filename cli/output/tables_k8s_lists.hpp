#pragma once
// The tables of the Kubernetes answers: list answers {"items", "forbidden"} of every kind, the
// bare arrays of clusters, namespaces, events and API resources, and the namespace-name list.

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "cli/output/list_tables.hpp"

namespace kestrelyn::cli::output {

// The table of a list answer; "(forbidden)" or "(empty)" without items; the indented JSON of an
// object without an "items" array.
std::string render_k8s_list_object(K8sListKind kind, const nlohmann::json& answer);

// The table of a recognised Kubernetes array, or nothing for any other kind.
std::optional<std::string> render_k8s_array_list(ArrayListKind kind, const nlohmann::json& array);

// `k8s namespace list`: compact JSON, or with `pretty` a "NAMESPACE" table of an array of names
// (anything else takes the general readable rendering).
std::string render_k8s_namespace_list(const nlohmann::json& value, bool pretty);

}  // namespace kestrelyn::cli::output
