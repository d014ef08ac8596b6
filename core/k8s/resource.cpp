/*
 * Gives generic read access to a fixed table of Kubernetes resource types, and lists custom
 * resource definitions. A request must name a row by its exact canonical id. The namespace is then
 * checked against that row's scope, and discovery must confirm the cluster serves the resource
 * with get and list before any list or get is sent. Secrets pass through redaction before they are
 * returned or rendered. Single objects are turned into YAML by a local JSON-to-YAML emitter, with
 * a size cap checked both on the object and on the finished response. CRD rows are joined with
 * discovery data to supply their api version and verbs.
 */
#include "core/k8s/resource.hpp"

#include <algorithm>
#include <cctype>

#include <yaml-cpp/yaml.h>

#include "core/k8s/object.hpp"
#include "core/k8s/resources.hpp"
#include "core/k8s/response.hpp"
#include "core/k8s/sensitive.hpp"

namespace kestrelyn::k8s::resource {

namespace asio = boost::asio;
using error::CoreError;

// The array size must equal the row count (25): 19 namespaced rows followed by 6 with the final
// cluster-scoped flag set. The core group is written "core" here, and ref_of and info() turn it
// back into the API's empty-group form.
const std::array<AllowedResource, 25> kAllowedResources{{
    {"pods.core/v1", "pods", "Pod", "core", "v1", false},
    {"deployments.apps/v1", "deployments", "Deployment", "apps", "v1", false},
    {"services.core/v1", "services", "Service", "core", "v1", false},
    {"events.core/v1", "events", "Event", "core", "v1", false},
    {"statefulsets.apps/v1", "statefulsets", "StatefulSet", "apps", "v1", false},
    {"daemonsets.apps/v1", "daemonsets", "DaemonSet", "apps", "v1", false},
    {"jobs.batch/v1", "jobs", "Job", "batch", "v1", false},
    {"cronjobs.batch/v1", "cronjobs", "CronJob", "batch", "v1", false},
    {"replicasets.apps/v1", "replicasets", "ReplicaSet", "apps", "v1", false},
    {"ingresses.networking.k8s.io/v1", "ingresses", "Ingress", "networking.k8s.io", "v1", false},
    {"endpoints.core/v1", "endpoints", "Endpoints", "core", "v1", false},
    {"endpointslices.discovery.k8s.io/v1", "endpointslices", "EndpointSlice", "discovery.k8s.io", "v1", false},
    {"networkpolicies.networking.k8s.io/v1", "networkpolicies", "NetworkPolicy", "networking.k8s.io", "v1", false},
    {"configmaps.core/v1", "configmaps", "ConfigMap", "core", "v1", false},
    {"secrets.core/v1", "secrets", "Secret", "core", "v1", false},
    {"persistentvolumeclaims.core/v1", "persistentvolumeclaims", "PersistentVolumeClaim", "core", "v1", false},
    {"serviceaccounts.core/v1", "serviceaccounts", "ServiceAccount", "core", "v1", false},
    {"roles.rbac.authorization.k8s.io/v1", "roles", "Role", "rbac.authorization.k8s.io", "v1", false},
    {"rolebindings.rbac.authorization.k8s.io/v1", "rolebindings", "RoleBinding", "rbac.authorization.k8s.io", "v1",
     false},
    {"nodes.core/v1", "nodes", "Node", "core", "v1", true},
    {"persistentvolumes.core/v1", "persistentvolumes", "PersistentVolume", "core", "v1", true},
    {"storageclasses.storage.k8s.io/v1", "storageclasses", "StorageClass", "storage.k8s.io", "v1", true},
    {"clusterroles.rbac.authorization.k8s.io/v1", "clusterroles", "ClusterRole", "rbac.authorization.k8s.io", "v1",
     true},
    {"clusterrolebindings.rbac.authorization.k8s.io/v1", "clusterrolebindings", "ClusterRoleBinding",
     "rbac.authorization.k8s.io", "v1", true},
    {"customresourcedefinitions.apiextensions.k8s.io/v1", "customresourcedefinitions", "CustomResourceDefinition",
     "apiextensions.k8s.io", "v1", true},
}};

namespace {

// The length check comes first so std::equal never reads past b. The casts to unsigned char keep
// std::tolower defined for bytes above 127.
bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// Verbs match exactly, case included.
bool has_verb(const DiscoveredResource& resource, std::string_view verb) {
  return std::find(resource.verbs.begin(), resource.verbs.end(), verb) != resource.verbs.end();
}

ResourceRef ref_of(const AllowedResource& row) {
  // API paths name the core group as "", so "core" becomes "" here. For example, the pods row
  // yields ("", "v1", "pods").
  return {row.group == "core" ? "" : std::string(row.group), std::string(row.version), std::string(row.plural)};
}

// Strings a YAML reader would take for another type are quoted.
bool needs_quotes(const std::string& text) {
  // An empty string is quoted because, written bare, it would read back as null.
  if (text.empty()) return true;
  // These words are compared ignoring case, so "True", "NO" and "Null" are all quoted.
  static const char* const kSpecial[] = {"true", "false", "yes", "no", "on", "off", "y", "n", "null", "~"};
  for (const char* word : kSpecial) {
    if (equals_ignoring_ascii_case(text, word)) return true;
  }
  const char first = text.front();
  // A leading digit, sign or dot is quoted whether or not the text is really a number, so "8080",
  // "-x" and "1a" all come out quoted.
  if (std::isdigit(static_cast<unsigned char>(first)) || first == '-' || first == '+' || first == '.') return true;
  return false;
}

// Walks the JSON value recursively. Object keys pass the same quoting test as string values, so a
// key "on" stays a string key.
void emit(YAML::Emitter& out, const Json& value) {
  switch (value.type()) {
    case Json::value_t::object:
      out << YAML::BeginMap;
      for (const auto& [key, item] : value.items()) {
        out << YAML::Key;
        if (needs_quotes(key)) out << YAML::DoubleQuoted;
        out << key << YAML::Value;
        emit(out, item);
      }
      out << YAML::EndMap;
      break;
    case Json::value_t::array:
      out << YAML::BeginSeq;
      for (const auto& item : value) emit(out, item);
      out << YAML::EndSeq;
      break;
    case Json::value_t::string: {
      const auto& text = value.get_ref<const std::string&>();
      if (needs_quotes(text)) out << YAML::DoubleQuoted;
      out << text;
      break;
    }
    case Json::value_t::boolean:
      out << value.get<bool>();
      break;
    // Discarded values are written as null as well.
    case Json::value_t::null:
    case Json::value_t::discarded:
      out << YAML::Null;
      break;
    // Numbers fall through to here and are emitted as their JSON text, so 3 gives 3 and 1.5 gives
    // 1.5.
    default:
      out << value.dump();
      break;
  }
}

std::optional<CoreError> not_available(std::string_view id) {
  // Always returns a value, which callers dereference directly.
  return CoreError::other("Kubernetes API resource `" + std::string(id) + "` is not available in this cluster");
}

asio::awaitable<std::expected<DiscoveredResource, CoreError>> discover_api_resource(KubeClient client,
                                                                                   const AllowedResource* row) {
  auto groups_op = discover(client);
  auto groups = co_await std::move(groups_op);
  // A discovery failure is reported as a discovery error with its description, not passed through
  // kube_error.
  if (!groups) {
    co_return std::unexpected(CoreError::other("failed to discover Kubernetes API resources: " +
                                               describe(groups.error())));
  }
  auto found = find_discovered(*groups, *row);
  // The resource is missing or unusable when no discovered entry matches every field that
  // find_discovered checks.
  if (!found) co_return std::unexpected(*not_available(row->id));
  co_return std::move(*found);
}

}  // namespace

// api_version follows Kubernetes form: "v1" for core and "apps/v1" otherwise. The namespaced flag
// is the inverse of cluster_scoped.
ipc::K8sApiResourceInfo AllowedResource::info() const {
  return {.resource = std::string(id),
          .kind = std::string(kind),
          .api_version = group == "core" ? std::string(version) : std::string(group) + "/" + std::string(version),
          .namespaced = !cluster_scoped,
          .group = std::string(group)};
}

std::vector<ipc::K8sApiResourceInfo> allowed_api_resources() {
  std::vector<ipc::K8sApiResourceInfo> rows;
  // Rows come out in table order.
  for (const auto& row : kAllowedResources) rows.push_back(row.info());
  return rows;
}

// Only an exact, case-sensitive match on the canonical id is accepted.
std::expected<const AllowedResource*, CoreError> validate_allowed_resource(std::string_view id) {
  for (const auto& row : kAllowedResources) {
    if (row.id == id) return &row;
  }
  // A bare plural or kind is never taken; it only earns a hint.
  for (const auto& row : kAllowedResources) {
    // The plural must match exactly, but the kind may differ in case. For example, "pod" hints
    // "pods.core/v1", while "Pods" matches neither and gets the plain error.
    if (row.plural == id || equals_ignoring_ascii_case(row.kind, id)) {
      return std::unexpected(CoreError::invalid_param("unsupported Kubernetes resource `" + std::string(id) +
                                                      "`; use canonical resource ID `" + std::string(row.id) + "`"));
    }
  }
  return std::unexpected(CoreError::invalid_param("unsupported Kubernetes resource `" + std::string(id) + "`"));
}

std::expected<std::optional<std::string>, CoreError> ensure_namespace(const AllowedResource& row,
                                                                      const std::optional<std::string>& namespace_name) {
  // An empty string counts the same as no namespace.
  const bool present = namespace_name && !namespace_name->empty();
  if (row.cluster_scoped) {
    if (present) {
      return std::unexpected(CoreError::invalid_param("namespace is not allowed for cluster-scoped resource `" +
                                                      std::string(row.id) + "`"));
    }
    // A cluster-scoped row always yields an empty scope.
    return std::optional<std::string>();
  }
  if (!present) {
    return std::unexpected(
        CoreError::invalid_param("namespace is required for namespaced resource `" + std::string(row.id) + "`"));
  }
  return namespace_name;
}

Json redact_if_needed(const AllowedResource& row, Json value) {
  // Redaction is chosen by the canonical id alone.
  if (row.id == "secrets.core/v1") return sensitive::redact_secret_json(std::move(value));
  return value;
}

std::optional<DiscoveredResource> find_discovered(const std::vector<DiscoveredGroup>& groups,
                                                  const AllowedResource& row) {
  for (const auto& group : groups) {
    for (const auto& resource : group.resources) {
      // Discovery reports the core group as "", so the name is rewritten to "core" to compare with
      // the table.
      const std::string_view group_name = resource.group.empty() ? std::string_view("core") : resource.group;
      // A resource must offer both get and list, its scope must agree with the row, and plural,
      // kind, version and group must all be equal. The first match wins.
      if (has_verb(resource, "get") && has_verb(resource, "list") && resource.namespaced != row.cluster_scoped &&
          resource.plural == row.plural && resource.kind == row.kind && resource.version == row.version &&
          group_name == row.group) {
        return resource;
      }
    }
  }
  return std::nullopt;
}

std::expected<std::string, std::string> to_yaml(const Json& value) {
  YAML::Emitter out;
  emit(out, value);
  // An emitter failure is returned as yaml-cpp's error text.
  if (!out.good()) return std::unexpected(out.GetLastError());
  std::string text = out.c_str();
  // The text always ends with a newline.
  text += '\n';
  return text;
}

// Makes no cluster call and answers from the fixed table.
asio::awaitable<std::expected<std::vector<ipc::K8sApiResourceInfo>, CoreError>> list_api_resources(KubeClient) {
  co_return allowed_api_resources();
}

asio::awaitable<std::expected<ipc::K8sResourceListResponse, CoreError>> list_resource(
    KubeClient client, std::string id, std::optional<std::string> namespace_name) {
  // Validation and scope checks run before any network call, and discovery runs before the list.
  auto row = validate_allowed_resource(id);
  if (!row) co_return std::unexpected(std::move(row).error());
  auto scope = ensure_namespace(**row, namespace_name);
  if (!scope) co_return std::unexpected(std::move(scope).error());
  auto served_op = discover_api_resource(client, *row);
  auto served = co_await std::move(served_op);
  if (!served) co_return std::unexpected(std::move(served).error());
  auto listed_op = client.list(ref_of(**row), *scope, {});
  auto listed = co_await std::move(listed_op);
  if (!listed) {
    // A 403 from the server becomes an empty list marked forbidden instead of an error.
    if (listed.error().is_status(403)) co_return ipc::K8sResourceListResponse{{}, true, false};
    co_return std::unexpected(kube_error(listed.error()));
  }
  std::vector<Json> items;
  // Each item is redacted before bounding, so truncated lists are already redacted.
  for (const auto& item : array_at(&*listed, {"items"})) items.push_back(redact_if_needed(**row, item));
  auto bounded = bounded_list(std::move(items));
  if (!bounded) co_return std::unexpected(std::move(bounded).error());
  co_return ipc::K8sResourceListResponse{std::move(bounded->items), bounded->forbidden, bounded->truncated};
}

asio::awaitable<std::expected<ipc::K8sResourceYamlResponse, CoreError>> resource_yaml(
    KubeClient client, std::string id, std::optional<std::string> namespace_name, std::string name) {
  auto row = validate_allowed_resource(id);
  if (!row) co_return std::unexpected(std::move(row).error());
  auto scope = ensure_namespace(**row, namespace_name);
  if (!scope) co_return std::unexpected(std::move(scope).error());
  auto served_op = discover_api_resource(client, *row);
  auto served = co_await std::move(served_op);
  if (!served) co_return std::unexpected(std::move(served).error());
  auto read_op = client.get(ref_of(**row), *scope, name);
  auto read = co_await std::move(read_op);
  if (!read) co_return std::unexpected(kube_error(read.error()));
  Json object = redact_if_needed(**row, std::move(*read));
  // The object is capped before encoding, and the finished response is checked again below because
  // its YAML text may differ in size from the JSON.
  if (auto capped = ensure_json_response_under_cap(object); !capped) co_return std::unexpected(capped.error());
  auto yaml = to_yaml(object);
  if (!yaml) co_return std::unexpected(CoreError::other("failed to encode Kubernetes YAML: " + yaml.error()));
  ipc::K8sResourceYamlResponse response{std::move(*yaml), false, false};
  if (auto capped = ensure_json_response_under_cap(ipc::to_tree(response)); !capped) {
    co_return std::unexpected(capped.error());
  }
  co_return response;
}

// versions lists only served versions, and storage keeps the first version marked for storage. The
// row is dropped unless discovery has a group with the same name holding a resource with the same
// plural, which also supplies api_version and verbs.
std::optional<ipc::CrdSummary> crd_to_summary(const Json& definition, const std::vector<DiscoveredGroup>& groups) {
  std::vector<std::string> versions;
  std::optional<std::string> storage;
  for (const auto& version : array_at(&definition, {"spec", "versions"})) {
    auto name = text_or(&version, {"name"}, "");
    if (bool_at(&version, {"served"}).value_or(false)) versions.push_back(name);
    if (!storage && bool_at(&version, {"storage"}).value_or(false)) storage = name;
  }
  const auto group_name = text_or(&definition, {"spec", "group"}, "");
  const auto plural = text_or(&definition, {"spec", "names", "plural"}, "");
  auto group = std::find_if(groups.begin(), groups.end(), [&](const auto& g) { return g.name == group_name; });
  if (group == groups.end()) return std::nullopt;
  auto resource = std::find_if(group->resources.begin(), group->resources.end(),
                               [&](const auto& r) { return r.plural == plural; });
  if (resource == group->resources.end()) return std::nullopt;
  return ipc::CrdSummary{.name = text_or(&definition, {"metadata", "name"}, ""),
                         .group = group_name,
                         .kind = text_or(&definition, {"spec", "names", "kind"}, ""),
                         .plural = plural,
                         .scope = text_or(&definition, {"spec", "scope"}, ""),
                         .versions = std::move(versions),
                         .storage_version = std::move(storage),
                         .api_version = resource->api_version,
                         .verbs = resource->verbs,
                         .created_at = time_at(&definition, {"metadata", "creationTimestamp"})};
}

// As with generic lists, a 403 yields an empty forbidden list. Discovery runs only after the list
// succeeds, and definitions without a discovery match are skipped silently.
asio::awaitable<std::expected<ipc::K8sListResult<ipc::CrdSummary>, CoreError>> list_crds(KubeClient client) {
  auto listed_op = client.list(resources::kCustomResourceDefinitions, std::nullopt, {});
  auto listed = co_await std::move(listed_op);
  if (!listed) {
    if (listed.error().is_status(403)) co_return ipc::K8sListResult<ipc::CrdSummary>{{}, true, false};
    co_return std::unexpected(kube_error(listed.error()));
  }
  auto groups_op = discover(client);
  auto groups = co_await std::move(groups_op);
  // Here a discovery failure goes through kube_error, unlike in discover_api_resource.
  if (!groups) co_return std::unexpected(kube_error(groups.error()));
  std::vector<ipc::CrdSummary> rows;
  for (const auto& item : array_at(&*listed, {"items"})) {
    if (auto summary = crd_to_summary(item, *groups)) rows.push_back(std::move(*summary));
  }
  co_return bounded_list(std::move(rows));
}

asio::awaitable<std::expected<ipc::CrdSummary, CoreError>> get_crd(KubeClient client, std::string name) {
  auto read_op = client.get(resources::kCustomResourceDefinitions, std::nullopt, name);
  auto read = co_await std::move(read_op);
  if (!read) co_return std::unexpected(kube_error(read.error()));
  auto groups_op = discover(client);
  auto groups = co_await std::move(groups_op);
  if (!groups) co_return std::unexpected(kube_error(groups.error()));
  auto summary = crd_to_summary(*read, *groups);
  // A definition that exists but has no discovery match is reported as not available under its
  // name.
  if (!summary) co_return std::unexpected(*not_available(name));
  co_return std::move(*summary);
}

}  // namespace kestrelyn::k8s::resource
