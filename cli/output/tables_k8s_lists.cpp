/*
 * Draws Kubernetes answers as tables from per-kind column lists. Each Column pairs a header with a
 * Cell that turns one item into its text, and table_of runs every column's cell over every item in
 * order. columns_of covers the list answers {"items", "forbidden"}, and array_columns_of covers
 * the bare arrays of clusters, namespaces, events and API resources. The entry points check the
 * answer's shape before drawing and fall back to indented JSON or the general readable rendering
 * when it doesn't fit.
 */
#include "cli/output/tables_k8s_lists.hpp"

#include <functional>
#include <vector>

#include "cli/output/fields.hpp"
#include "cli/output/format.hpp"
#include "cli/output/layout.hpp"
#include "cli/output/output.hpp"
#include "cli/output/pretty.hpp"

namespace kestrelyn::cli::output {

namespace {

using Cell = std::function<std::string(const nlohmann::json&)>;

// One table column: its header text and the rule that reads that column's cell from an item.
struct Column {
  const char* header;
  Cell cell;
};

// Each factory captures only the key pointer, so the key must outlive the Cell; every call here
// passes a string literal.
Cell text(const char* key) {
  return [key](const nlohmann::json& row) { return text_cell(row, key); };
}
Cell integer(const char* key) {
  return [key](const nlohmann::json& row) { return integer_cell(row, key); };
}
Cell optional_integer(const char* key) {
  return [key](const nlohmann::json& row) { return optional_int_field(row, key); };
}
Cell flag(const char* key) {
  return [key](const nlohmann::json& row) { return bool_field(row, key); };
}
Cell list(const char* key) {
  return [key](const nlohmann::json& row) { return string_array_field(row, key); };
}
Cell display(const char* key) {
  return [key](const nlohmann::json& row) { return display_field(row, key); };
}
// Joins two fields into one cell: roleRefKind "ClusterRole" and roleRefName "view" give
// "ClusterRole/view".
Cell role() {
  return [](const nlohmann::json& row) { return text_cell(row, "roleRefKind") + "/" + text_cell(row, "roleRefName"); };
}
Cell service_ports() {
  return [](const nlohmann::json& row) {
    // The member is looked up only after contains has confirmed the key. A row without an array
    // there hands format_service_ports a null value instead.
    const auto* ports = row.is_object() && row.contains("ports") ? &row["ports"] : nullptr;
    return format_service_ports(ports != nullptr && ports->is_array() ? *ports : nlohmann::json());
  };
}

// Headers and cells per kind, in display order. The order may differ from the key set that
// recognises the kind, and a column may read a key that set doesn't require, such as
// "lastSchedule" for cron jobs, leaving that cell to the cell rule's fallback.
std::vector<Column> columns_of(K8sListKind kind) {
  switch (kind) {
    case K8sListKind::Pods:
      return {{"NAME", text("name")}, {"NAMESPACE", text("namespace")}, {"STATUS", text("status")},
              {"READY", text("ready")}, {"RESTARTS", integer("restarts")}, {"AGE", text("age")}};
    case K8sListKind::Deployments:
      return {{"NAME", text("name")},          {"NAMESPACE", text("namespace")},     {"READY", text("ready")},
              {"UP-TO-DATE", integer("upToDate")}, {"AVAILABLE", integer("available")}, {"AGE", text("age")},
              {"STRATEGY", text("strategy")}};
    case K8sListKind::Services:
      return {{"NAME", text("name")},       {"NAMESPACE", text("namespace")}, {"TYPE", text("serviceType")},
              {"CLUSTER-IP", text("clusterIp")}, {"PORTS", service_ports()},     {"AGE", text("age")}};
    case K8sListKind::StatefulSets:
      return {{"NAME", text("name")}, {"NAMESPACE", text("namespace")}, {"READY", text("ready")},
              {"IMAGES", list("images")}, {"AGE", text("age")}};
    case K8sListKind::ReplicaSets:
      return {{"NAME", text("name")},       {"NAMESPACE", text("namespace")}, {"DESIRED", integer("desired")},
              {"CURRENT", integer("current")}, {"READY", integer("ready")},       {"OWNER", text("owner")},
              {"AGE", text("age")}};
    case K8sListKind::DaemonSets:
      return {{"NAME", text("name")},       {"NAMESPACE", text("namespace")}, {"DESIRED", integer("desired")},
              {"CURRENT", integer("current")}, {"READY", integer("ready")},       {"AGE", text("age")}};
    case K8sListKind::Jobs:
      return {{"NAME", text("name")},     {"NAMESPACE", text("namespace")}, {"COMPLETIONS", text("completions")},
              {"STATUS", text("status")}, {"DURATION", text("duration")},   {"AGE", text("age")}};
    case K8sListKind::CronJobs:
      return {{"NAME", text("name")},       {"NAMESPACE", text("namespace")}, {"SCHEDULE", text("schedule")},
              {"SUSPEND", flag("suspend")}, {"ACTIVE", integer("active")},    {"LAST", text("lastSchedule")},
              {"AGE", text("age")}};
    case K8sListKind::Ingresses:
      return {{"NAME", text("name")},  {"NAMESPACE", text("namespace")}, {"CLASS", text("class")},
              {"HOSTS", list("hosts")}, {"ADDRESS", text("address")},     {"PORTS", text("ports")},
              {"AGE", text("age")}};
    case K8sListKind::Endpoints:
      return {{"NAME", text("name")}, {"NAMESPACE", text("namespace")}, {"SERVICE", text("serviceName")},
              {"ADDRESSES", display("addresses")}, {"AGE", text("age")}};
    case K8sListKind::EndpointSlices:
      return {{"NAME", text("name")},           {"NAMESPACE", text("namespace")}, {"TYPE", text("addressType")},
              {"ENDPOINTS", integer("endpoints")}, {"PORTS", display("ports")},     {"AGE", text("age")}};
    case K8sListKind::NetworkPolicies:
      return {{"NAME", text("name")}, {"NAMESPACE", text("namespace")}, {"POD-SELECTOR", text("podSelector")},
              {"TYPES", list("policyTypes")}, {"AGE", text("age")}};
    case K8sListKind::ConfigMaps:
      return {{"NAME", text("name")}, {"NAMESPACE", text("namespace")}, {"KEYS", integer("dataCount")},
              {"AGE", text("age")}};
    case K8sListKind::Secrets:
      return {{"NAME", text("name")}, {"NAMESPACE", text("namespace")}, {"TYPE", text("type")},
              {"KEYS", integer("keyCount")}, {"AGE", text("age")}};
    case K8sListKind::PersistentVolumeClaims:
      return {{"NAME", text("name")},         {"NAMESPACE", text("namespace")}, {"STATUS", text("status")},
              {"VOLUME", text("volume")},     {"CAPACITY", text("capacity")},  {"STORAGE", text("storageClass")},
              {"AGE", text("age")}};
    case K8sListKind::ServiceAccounts:
      return {{"NAME", text("name")}, {"NAMESPACE", text("namespace")}, {"SECRETS", list("secrets")},
              {"PULL-SECRETS", list("imagePullSecrets")}, {"AGE", text("age")}};
    case K8sListKind::Roles:
      return {{"NAME", text("name")}, {"NAMESPACE", text("namespace")}, {"RULES", integer("rulesCount")},
              {"RULE SUMMARY", text("rulesSummary")}, {"AGE", text("age")}};
    case K8sListKind::RoleBindings:
      return {{"NAME", text("name")}, {"NAMESPACE", text("namespace")}, {"ROLE", role()},
              {"SUBJECTS", integer("subjectsCount")}, {"AGE", text("age")}};
    case K8sListKind::Nodes:
      return {{"NODE", text("name")}, {"STATUS", text("status")}, {"ROLES", list("roles")},
              {"VERSION", text("version")}, {"AGE", text("age")}};
    case K8sListKind::PersistentVolumes:
      return {{"PV", text("name")},          {"STATUS", text("status")},         {"CAPACITY", text("capacity")},
              {"ACCESS", list("accessModes")}, {"RECLAIM", text("reclaimPolicy")}, {"AGE", text("age")}};
    case K8sListKind::StorageClasses:
      return {{"NAME", text("name")},
              {"PROVISIONER", text("provisioner")},
              {"RECLAIM", text("reclaimPolicy")},
              {"BINDING", text("volumeBindingMode")},
              {"DEFAULT", flag("isDefault")},
              {"AGE", text("age")}};
    case K8sListKind::CustomResourceDefinitions:
      return {{"NAME", text("name")},     {"GROUP", text("group")}, {"KIND", text("kind")},
              {"PLURAL", text("plural")}, {"SCOPE", text("scope")}, {"VERSIONS", list("versions")}};
  }
  // Reached only for a value outside the listed kinds, which gets a table with no columns.
  return {};
}

// Only the four Kubernetes array kinds have columns here; every other kind gets nullopt.
std::optional<std::vector<Column>> array_columns_of(ArrayListKind kind) {
  switch (kind) {
    case ArrayListKind::K8sClusters:
      return std::vector<Column>{{"CLUSTER ID", text("id")}, {"NAME", text("name")}, {"TYPE", text("clusterType")},
                                 {"STATUS", text("status")}, {"CONTEXT", text("context")}};
    case ArrayListKind::K8sNamespaces:
      return std::vector<Column>{{"NAME", text("name")}, {"STATUS", text("status")}, {"AGE", text("age")}};
    case ArrayListKind::K8sEvents:
      return std::vector<Column>{{"TYPE", text("eventType")},         {"REASON", text("reason")},
                                 {"OBJECT", text("involvedObject")},   {"NAMESPACE", text("namespace")},
                                 {"COUNT", optional_integer("count")}, {"LAST SEEN", text("lastTimestamp")}};
    case ArrayListKind::K8sApiResources:
      return std::vector<Column>{{"RESOURCE", text("resource")},
                                 {"KIND", text("kind")},
                                 {"API VERSION", text("apiVersion")},
                                 {"SCOPE", [](const nlohmann::json& row) { return namespaced_scope(row); }},
                                 {"GROUP", text("group")}};
    default:
      return std::nullopt;
  }
}

std::string table_of(const std::vector<Column>& columns, const nlohmann::json& rows) {
  std::vector<std::string> headers;
  // Headers are taken from the columns once, so the header row and every data row share the same
  // count and order.
  for (const auto& column : columns) headers.emplace_back(column.header);
  std::vector<Row> drawn;
  for (const auto& row : rows) {
    Row cells;
    // Each item's row is filled column by column, in the order the columns were listed.
    for (const auto& column : columns) cells.push_back(column.cell(row));
    drawn.push_back(std::move(cells));
  }
  return render_table(headers, drawn);
}

}  // namespace

std::string render_k8s_list_object(K8sListKind kind, const nlohmann::json& answer) {
  // find is only valid on an object, so a non-object gets end() and is turned away on the next
  // line.
  const auto items = answer.is_object() ? answer.find("items") : answer.end();
  // Without an items array this is not a list answer, so it is shown whole as indented JSON.
  if (!answer.is_object() || items == answer.end() || !items->is_array()) return pretty_json(answer);
  if (items->empty()) {
    const auto forbidden = answer.find("forbidden");
    // Unlike the recognition path, "forbidden" may be missing or not a boolean here; either case
    // reads as not refused and gives "(empty)".
    const bool refused = forbidden != answer.end() && forbidden->is_boolean() && forbidden->get<bool>();
    return refused ? "(forbidden)" : "(empty)";
  }
  // A non-empty list is drawn whatever "forbidden" says.
  return table_of(columns_of(kind), *items);
}

std::optional<std::string> render_k8s_array_list(ArrayListKind kind, const nlohmann::json& array) {
  auto columns = array_columns_of(kind);
  // Kinds without columns return nothing so the caller can try another renderer.
  if (!columns) return std::nullopt;
  return table_of(*columns, array);
}

std::string render_k8s_namespace_list(const nlohmann::json& value, bool pretty) {
  // Without pretty, the value prints as compact JSON whatever its shape.
  if (!pretty) return compact_json(value);
  if (value.is_array()) {
    bool names = true;
    // Example: ["default","kube-system"] keeps names true and gives a one-column table, while
    // ["default", 3] turns it false and goes to render_pretty. An empty array stays true, so it
    // gets the table with no rows rather than "(empty)".
    for (const auto& element : value) names = names && element.is_string();
    if (names) {
      std::vector<Row> rows;
      for (const auto& element : value) rows.push_back({element.get<std::string>()});
      return render_table({"NAMESPACE"}, rows);
    }
  }
  // Objects and arrays that aren't all names go through the same shape detection as any other
  // answer.
  return render_pretty(value);
}

}  // namespace kestrelyn::cli::output
