#pragma once
// Secrets are browsed without their values: safe records carry key names only, and raw secret
// objects have every value of their data maps and annotations replaced.

#include <vector>
#include <string>

#include "core/k8s/object.hpp"
#include "ipc-types/k8s/node_views.hpp"

namespace kestrelyn::k8s::sensitive {

inline constexpr const char* kRedacted = "<REDACTED>";

std::vector<std::string> secret_key_names(const Json& secret);
ipc::SecretSummary secret_to_summary(const Json& secret);
ipc::SecretSafeDetail secret_to_safe_detail(const Json& secret);

// Every member of an object keeps its key and gets "<REDACTED>"; anything else stays.
void redact_map_values(Json& value);
Json redact_secret_json(Json value);

}  // namespace kestrelyn::k8s::sensitive
