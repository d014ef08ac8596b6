/*
 * Turns RBAC objects read from the cluster (roles, role bindings and their cluster-wide forms)
 * into list rows and detail views. The namespaced and cluster-wide forms share the same private
 * builders: cluster-wide callers pass a null namespace, and namespaced callers pass the namespace
 * found in the object's own metadata. Each list or get coroutine makes one client call, awaits it,
 * and maps the result. Failed reads become errors through kube_error, while list results are
 * handed whole to list_answer. Role rows carry a one-line rule summary built by
 * format_single_rule_summary for each rule.
 */
#include "core/k8s/rbac.hpp"

#include "core/k8s/resources.hpp"
#include "core/k8s/response.hpp"

namespace kestrelyn::k8s::rbac {

namespace asio = boost::asio;
using error::CoreError;

namespace {

// Keeps only the string entries of the array under key, so ["get", 1, "list"] yields ["get",
// "list"].
std::vector<std::string> texts_at(const Json* object, std::string_view key) {
  std::vector<std::string> out;
  for (const auto& item : array_at(object, {key})) {
    if (item.is_string()) out.push_back(item.get<std::string>());
  }
  return out;
}

// The separator goes only between parts, so an empty vector gives "" and a single part comes back
// unchanged.
std::string join(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += separator;
    out += parts[i];
  }
  return out;
}

// The core group is written "" in a rule; beside named groups it reads "core", alone it says
// nothing worth showing.
std::string group_text(const std::vector<std::string>& groups) {
  // Counts core-group entries, which a rule writes as "".
  std::size_t empty = 0;
  for (const auto& group : groups) empty += group.empty() ? 1 : 0;
  // This also covers an empty vector, since 0 equals its size. For example, [""] gives "",
  // ["apps"] gives "apps", and ["", "apps"] gives "core,apps".
  if (empty == groups.size()) return "";
  if (empty == 0) return join(groups, ",");
  std::vector<std::string> named;
  for (const auto& group : groups) named.push_back(group.empty() ? "core" : group);
  return join(named, ",");
}

// The caller supplies the namespace, so the same builder serves both roles and cluster roles. The
// rule count counts array entries, while the summary renders each rule.
ipc::RoleSummary summary_of(const Json& role, std::optional<std::string> namespace_name) {
  return {.name = text_or(&role, {"metadata", "name"}, ""),
          .namespace_name = std::move(namespace_name),
          .rules_count = array_at(&role, {"rules"}).size(),
          .rules_summary = format_rule_summary(member(role, {"rules"})),
          .age = object_age(role)};
}

ipc::RoleBindingSummary binding_summary_of(const Json& binding, std::optional<std::string> namespace_name) {
  // Subjects are converted once, and the count is taken before the vector is moved into the
  // result, so it is never read from a moved-from vector.
  auto subjects = convert_subjects(member(binding, {"subjects"}));
  const auto count = subjects.size();
  return {.name = text_or(&binding, {"metadata", "name"}, ""),
          .namespace_name = std::move(namespace_name),
          .role_ref_kind = text_or(&binding, {"roleRef", "kind"}, ""),
          .role_ref_name = text_or(&binding, {"roleRef", "name"}, ""),
          .subjects_count = count,
          .subjects = std::move(subjects),
          .age = object_age(binding)};
}

// Unlike the summary, the detail keeps every rule as structured fields instead of one line of
// text.
ipc::RoleDetail role_detail(const Json& role, std::optional<std::string> namespace_name) {
  return {.name = text_or(&role, {"metadata", "name"}, ""),
          .namespace_name = std::move(namespace_name),
          .rules = convert_rules(member(role, {"rules"}))};
}

// Carries the roleRef apiGroup, which the summary row leaves out.
ipc::RoleBindingDetail binding_detail(const Json& binding, std::optional<std::string> namespace_name) {
  return {.name = text_or(&binding, {"metadata", "name"}, ""),
          .namespace_name = std::move(namespace_name),
          .role_ref_kind = text_or(&binding, {"roleRef", "kind"}, ""),
          .role_ref_name = text_or(&binding, {"roleRef", "name"}, ""),
          .role_ref_api_group = text_or(&binding, {"roleRef", "apiGroup"}, ""),
          .subjects = convert_subjects(member(binding, {"subjects"}))};
}

}  // namespace

// Traced example: verbs ["get","list"], resources ["pods"] and apiGroups [""] give "get,list
// pods", because a core-only group list renders as "" and adds no bracket. A rule with only
// nonResourceURLs ["/healthz"] and verb "get" gives "get non-resource /healthz". A rule with
// neither verbs nor targets gives "* *".
std::string format_single_rule_summary(const Json& rule) {
  const auto verbs = texts_at(&rule, "verbs");
  std::vector<std::string> parts;
  const auto resources = texts_at(&rule, "resources");
  // The apiGroups and resourceNames brackets are attached only when resources are present, so a
  // rule with groups but no resources shows no groups.
  if (!resources.empty()) {
    auto part = join(resources, ",");
    const auto groups = group_text(texts_at(&rule, "apiGroups"));
    if (!groups.empty()) part += " [apiGroups: " + groups + "]";
    const auto names = texts_at(&rule, "resourceNames");
    if (!names.empty()) part += " [names: " + join(names, ",") + "]";
    parts.push_back(std::move(part));
  }
  const auto urls = texts_at(&rule, "nonResourceURLs");
  if (!urls.empty()) parts.push_back("non-resource " + join(urls, ","));
  if (parts.empty()) parts.push_back("*");
  return (verbs.empty() ? std::string("*") : join(verbs, ",")) + " " + join(parts, " + ");
}

std::string format_rule_summary(const Json* rules) {
  std::vector<std::string> texts;
  for (const auto& rule : array_at(rules, {})) texts.push_back(format_single_rule_summary(rule));
  return join(texts, "; ");
}

// The lists are kept verbatim, including "" for the core group, unlike the summary text, which
// rewrites it.
std::vector<ipc::PolicyRule> convert_rules(const Json* rules) {
  std::vector<ipc::PolicyRule> out;
  for (const auto& rule : array_at(rules, {})) {
    out.push_back({.api_groups = texts_at(&rule, "apiGroups"),
                   .non_resource_urls = texts_at(&rule, "nonResourceURLs"),
                   .resources = texts_at(&rule, "resources"),
                   .verbs = texts_at(&rule, "verbs"),
                   .resource_names = texts_at(&rule, "resourceNames")});
  }
  return out;
}

std::vector<ipc::K8sSubject> convert_subjects(const Json* subjects) {
  std::vector<ipc::K8sSubject> out;
  for (const auto& subject : array_at(subjects, {})) {
    // A missing kind or name becomes "", while namespace and apiGroup stay optional, so a missing
    // field is distinguishable from an empty one.
    out.push_back({.kind = text_or(&subject, {"kind"}, ""),
                   .name = text_or(&subject, {"name"}, ""),
                   .namespace_name = text_at(&subject, {"namespace"}),
                   .api_group = text_at(&subject, {"apiGroup"})});
  }
  return out;
}

ipc::RoleSummary role_to_summary(const Json& role) {
  // The namespace is read from the object's metadata, not from the request.
  return summary_of(role, text_at(&role, {"metadata", "namespace"}));
}

// Cluster roles always get a null namespace.
ipc::RoleSummary cluster_role_to_summary(const Json& role) { return summary_of(role, std::nullopt); }

ipc::RoleBindingSummary role_binding_to_summary(const Json& binding) {
  return binding_summary_of(binding, text_at(&binding, {"metadata", "namespace"}));
}

ipc::RoleBindingSummary cluster_role_binding_to_summary(const Json& binding) {
  return binding_summary_of(binding, std::nullopt);
}

// Roles follow the same namespace rule as every other list: blank, empty or "all" lists every
// namespace instead of asking for a namespace of that name.
asio::awaitable<std::expected<ipc::K8sListResult<ipc::RoleSummary>, CoreError>> list_roles(KubeClient client,
                                                                                          Namespace namespace_name) {
  auto listed_op = client.list(resources::kRoles, list_scope(namespace_name), {});
  auto listed = co_await std::move(listed_op);
  // The raw result, failure included, goes to list_answer, which decides between rows and error.
  co_return list_answer<ipc::RoleSummary>(listed, &role_to_summary);
}

asio::awaitable<std::expected<ipc::RoleDetail, CoreError>> get_role(KubeClient client, std::string namespace_name,
                                                                   std::string name) {
  auto read_op = client.get(resources::kRoles, namespace_name, name);
  auto read = co_await std::move(read_op);
  // A failed read is mapped through kube_error before anything in the object is touched.
  if (!read) co_return std::unexpected(kube_error(read.error()));
  // The namespace shown is the one in the returned object's metadata.
  co_return role_detail(*read, text_at(&*read, {"metadata", "namespace"}));
}

asio::awaitable<std::expected<ipc::K8sListResult<ipc::RoleBindingSummary>, CoreError>> list_role_bindings(
    KubeClient client, Namespace namespace_name) {
  auto listed_op = client.list(resources::kRoleBindings, list_scope(namespace_name), {});
  auto listed = co_await std::move(listed_op);
  co_return list_answer<ipc::RoleBindingSummary>(listed, &role_binding_to_summary);
}

asio::awaitable<std::expected<ipc::RoleBindingDetail, CoreError>> get_role_binding(KubeClient client,
                                                                                  std::string namespace_name,
                                                                                  std::string name) {
  auto read_op = client.get(resources::kRoleBindings, namespace_name, name);
  auto read = co_await std::move(read_op);
  if (!read) co_return std::unexpected(kube_error(read.error()));
  co_return binding_detail(*read, text_at(&*read, {"metadata", "namespace"}));
}

asio::awaitable<std::expected<ipc::K8sListResult<ipc::RoleSummary>, CoreError>> list_cluster_roles(
    KubeClient client) {
  // Cluster-scoped kinds are listed with no namespace scope at all.
  auto listed_op = client.list(resources::kClusterRoles, std::nullopt, {});
  auto listed = co_await std::move(listed_op);
  co_return list_answer<ipc::RoleSummary>(listed, &cluster_role_to_summary);
}

asio::awaitable<std::expected<ipc::RoleDetail, CoreError>> get_cluster_role(KubeClient client, std::string name) {
  // Cluster-scoped kinds are read with no namespace.
  auto read_op = client.get(resources::kClusterRoles, std::nullopt, name);
  auto read = co_await std::move(read_op);
  if (!read) co_return std::unexpected(kube_error(read.error()));
  // The detail of a cluster role always shows a null namespace.
  co_return role_detail(*read, std::nullopt);
}

asio::awaitable<std::expected<ipc::K8sListResult<ipc::RoleBindingSummary>, CoreError>> list_cluster_role_bindings(
    KubeClient client) {
  auto listed_op = client.list(resources::kClusterRoleBindings, std::nullopt, {});
  auto listed = co_await std::move(listed_op);
  co_return list_answer<ipc::RoleBindingSummary>(listed, &cluster_role_binding_to_summary);
}

asio::awaitable<std::expected<ipc::RoleBindingDetail, CoreError>> get_cluster_role_binding(KubeClient client,
                                                                                          std::string name) {
  auto read_op = client.get(resources::kClusterRoleBindings, std::nullopt, name);
  auto read = co_await std::move(read_op);
  if (!read) co_return std::unexpected(kube_error(read.error()));
  // The detail of a cluster role binding always shows a null namespace.
  co_return binding_detail(*read, std::nullopt);
}

}  // namespace kestrelyn::k8s::rbac
