/*
 * Picks the readable rendering of an answer from its shape alone. render_pretty sends an object
 * through render_object, which tries in turn a Kubernetes list answer, the engine's volume
 * wrapper, a ping row, a disk-usage answer, a backup report and system info. A non-empty array
 * goes through array_list_kind to a list table. Two key-set tables drive the recognition, and the
 * first set that matches wins, so their order decides between shapes that share keys. Anything
 * unrecognised, or a recognised array whose kind has no table, falls back to pretty_json.
 */
#include "cli/output/pretty.hpp"

#include <array>
#include <initializer_list>
#include <limits>

#include "cli/output/fields.hpp"
#include "cli/output/format.hpp"
#include "cli/output/layout.hpp"
#include "cli/output/tables_engine_lists.hpp"

namespace kestrelyn::cli::output {

namespace {

using namespace std::string_view_literals;
using Object = nlohmann::json::object_t;

// A list kind paired with the keys an item must carry to be taken for that kind.
template <class Kind>
struct KeySet {
  Kind kind;
  std::initializer_list<std::string_view> keys;
};

// Tried in this order. Replica sets come before daemon sets: a replica-set item also holds
// every daemon-set key, but a daemon-set item has no "owner".
const std::array<KeySet<K8sListKind>, 22> k8s_key_sets{{
    {K8sListKind::Pods, {"name"sv, "namespace"sv, "status"sv, "ready"sv, "restarts"sv, "age"sv}},
    {K8sListKind::Deployments,
     {"name"sv, "namespace"sv, "ready"sv, "upToDate"sv, "available"sv, "age"sv, "strategy"sv}},
    {K8sListKind::Services,
     {"name"sv, "namespace"sv, "serviceType"sv, "clusterIp"sv, "ports"sv, "age"sv}},
    {K8sListKind::StatefulSets, {"name"sv, "namespace"sv, "ready"sv, "images"sv, "age"sv}},
    {K8sListKind::ReplicaSets,
     {"name"sv, "namespace"sv, "desired"sv, "current"sv, "ready"sv, "owner"sv, "age"sv}},
    {K8sListKind::DaemonSets,
     {"name"sv, "namespace"sv, "desired"sv, "current"sv, "ready"sv, "age"sv}},
    {K8sListKind::Jobs,
     {"name"sv, "namespace"sv, "completions"sv, "duration"sv, "status"sv, "age"sv}},
    {K8sListKind::CronJobs,
     {"name"sv, "namespace"sv, "schedule"sv, "suspend"sv, "active"sv, "age"sv}},
    {K8sListKind::Ingresses,
     {"name"sv, "namespace"sv, "class"sv, "hosts"sv, "address"sv, "ports"sv, "age"sv}},
    {K8sListKind::Endpoints, {"name"sv, "namespace"sv, "serviceName"sv, "addresses"sv, "age"sv}},
    {K8sListKind::EndpointSlices,
     {"name"sv, "namespace"sv, "addressType"sv, "endpoints"sv, "ports"sv, "age"sv}},
    {K8sListKind::NetworkPolicies,
     {"name"sv, "namespace"sv, "podSelector"sv, "policyTypes"sv, "age"sv}},
    {K8sListKind::ConfigMaps, {"name"sv, "namespace"sv, "dataCount"sv, "age"sv}},
    {K8sListKind::Secrets, {"name"sv, "namespace"sv, "type"sv, "keyCount"sv, "age"sv}},
    {K8sListKind::PersistentVolumeClaims,
     {"name"sv, "namespace"sv, "status"sv, "volume"sv, "capacity"sv, "storageClass"sv, "age"sv}},
    {K8sListKind::ServiceAccounts,
     {"name"sv, "namespace"sv, "secrets"sv, "imagePullSecrets"sv, "age"sv}},
    {K8sListKind::Roles, {"name"sv, "namespace"sv, "rulesCount"sv, "rulesSummary"sv, "age"sv}},
    {K8sListKind::RoleBindings,
     {"name"sv, "namespace"sv, "roleRefKind"sv, "roleRefName"sv, "subjectsCount"sv, "age"sv}},
    {K8sListKind::Nodes, {"name"sv, "status"sv, "roles"sv, "version"sv, "age"sv}},
    {K8sListKind::PersistentVolumes,
     {"name"sv, "capacity"sv, "accessModes"sv, "reclaimPolicy"sv, "status"sv, "age"sv}},
    {K8sListKind::StorageClasses,
     {"name"sv, "provisioner"sv, "reclaimPolicy"sv, "volumeBindingMode"sv, "isDefault"sv,
      "age"sv}},
    {K8sListKind::CustomResourceDefinitions,
     {"name"sv, "group"sv, "kind"sv, "plural"sv, "scope"sv, "versions"sv}},
}};

// Tried in this order: an element with "id", "image", "state" and "repoTags" is a container.
// The engine lists are recognised by our keys and by the engine's own, which the daemon passes on.
const std::array<KeySet<ArrayListKind>, 13> array_key_sets{{
    {ArrayListKind::K8sClusters, {"id"sv, "name"sv, "clusterType"sv, "status"sv, "context"sv}},
    {ArrayListKind::K8sNamespaces, {"name"sv, "status"sv, "age"sv, "labels"sv}},
    {ArrayListKind::K8sEvents,
     {"eventType"sv, "involvedObject"sv, "involvedKind"sv, "namespace"sv}},
    {ArrayListKind::K8sApiResources,
     {"resource"sv, "kind"sv, "apiVersion"sv, "namespaced"sv, "group"sv}},
    {ArrayListKind::Containers, {"id"sv, "image"sv, "state"sv}},
    {ArrayListKind::Containers, {"Id"sv, "Image"sv, "State"sv}},
    {ArrayListKind::Images, {"id"sv, "repoTags"sv}},
    {ArrayListKind::Images, {"Id"sv, "RepoTags"sv}},
    {ArrayListKind::ComposeProjects, {"name"sv, "status"sv, "containerCount"sv, "runningCount"sv}},
    {ArrayListKind::Volumes, {"name"sv, "driver"sv, "mountpoint"sv}},
    {ArrayListKind::Volumes, {"Name"sv, "Driver"sv, "Mountpoint"sv}},
    {ArrayListKind::Networks, {"id"sv, "name"sv, "driver"sv}},
    {ArrayListKind::Networks, {"Id"sv, "Name"sv, "Driver"sv}},
}};

// True when the object has every key. Only presence is checked, not the value's type, so a key
// holding null still counts, and an empty key list always matches.
bool holds_all(const Object& object, std::span<const std::string_view> keys) {
  for (auto key : keys) {
    if (object.find(std::string(key)) == object.end()) return false;
  }
  return true;
}

// The same test on any JSON value. A non-object never matches, so one non-object element makes an
// array fail every set in array_list_kind.
bool holds_all(const nlohmann::json& value, std::span<const std::string_view> keys) {
  return value.is_object() && holds_all(value.get_ref<const Object&>(), keys);
}

// Views an initializer list as a span. The span is good only while the list's backing array lives;
// for the braced lists passed at call sites, that is the end of the calling expression.
std::span<const std::string_view> span_of(std::initializer_list<std::string_view> keys) {
  return {keys.begin(), keys.size()};
}

// Pods, deployments, services, stateful sets and daemon sets: a table, or a word when empty.
bool drawn_here_when_empty(K8sListKind kind) {
  switch (kind) {
    case K8sListKind::Pods:
    case K8sListKind::Deployments:
    case K8sListKind::Services:
    case K8sListKind::StatefulSets:
    case K8sListKind::DaemonSets: return true;
    default: return false;
  }
}

std::optional<std::string> render_k8s_answer(K8sListKind kind, const nlohmann::json& answer) {
  // An empty items array satisfies every key set in has_list_item_keys, so k8s_list_kind names
  // Pods, the first set, for any empty list answer, and Pods is handled here. "forbidden" is known
  // to be a boolean because has_list_item_keys checked it before any kind was chosen.
  if (drawn_here_when_empty(kind) && answer.at("items").empty()) {
    return answer.at("forbidden").get<bool>() ? "(forbidden)" : "(empty)";
  }
  // Other kinds, and non-empty lists of these kinds, go to the list table renderer.
  return render_k8s_list(kind, answer);
}

std::string render_ping(const Object& object) {
  // at would throw on a missing key, but is_ping_row_object has already required "latencyMs". A
  // non-number such as null leaves the latency unset for format_latency.
  const auto& latency = object.at("latencyMs");
  std::optional<double> milliseconds;
  if (latency.is_number()) milliseconds = latency.get<double>();
  return render_table({"ADDRESS", "LATENCY"},
                      {{string_field_from_object(object, "address"), format_latency(milliseconds)}});
}

std::string render_system_info(const Object& object) {
  // Counts print as plain integers; only memory goes through format_bytes.
  auto count = [&](std::string_view key) {
    return std::to_string(int_field_from_object(object, key));
  };
  return render_key_values({
      {"Server Version", string_field_from_object(object, "serverVersion")},
      {"Containers", count("containers")},
      {"Running Containers", count("containersRunning")},
      {"Paused Containers", count("containersPaused")},
      {"Stopped Containers", count("containersStopped")},
      {"Images", count("images")},
      {"Operating System", string_field_from_object(object, "operatingSystem")},
      {"Architecture", string_field_from_object(object, "architecture")},
      {"CPUs", count("nCPU")},
      {"Memory", format_bytes(int_field_from_object(object, "memTotal"))},
  });
}

std::optional<std::string> render_object(const nlohmann::json& value) {
  const auto& object = value.get_ref<const Object&>();
  // The first match returns, so an object that fits two shapes takes the earlier one.
  if (auto kind = k8s_list_kind(object)) return render_k8s_answer(*kind, value);
  if (auto volumes = engine_volume_list(value)) {
    // An empty engine volume array prints "(empty)". Otherwise the bare array is rendered again,
    // and its "Name", "Driver" and "Mountpoint" keys make it a volume table.
    return volumes->empty() ? "(empty)" : render_pretty(*volumes);
  }
  if (is_ping_row_object(object)) return render_ping(object);
  if (is_system_df_object(object)) return render_system_df(object);
  if (auto report = render_backup_report(value)) return report;
  if (is_system_info_object(object)) return render_system_info(object);
  // nullopt sends render_pretty on to indented JSON.
  return std::nullopt;
}

}  // namespace

std::string pretty_json(const nlohmann::json& value) {
  // Indents by two spaces and keeps non-ASCII as UTF-8 rather than escaping it. Invalid UTF-8 is
  // replaced with U+FFFD instead of throwing, so bad bytes cannot make rendering fail.
  return value.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

bool has_list_item_keys(const Object& object, std::span<const std::string_view> keys) {
  auto items = object.find("items");
  auto forbidden = object.find("forbidden");
  if (items == object.end() || !items->second.is_array()) return false;
  if (forbidden == object.end() || !forbidden->second.is_boolean()) return false;
  // An empty list can't be told apart by its items, so it matches whichever key set is tried
  // first.
  if (items->second.empty()) return true;
  const auto& first = items->second.front();
  // Only the first item is checked; later items are taken as they come, and their missing fields
  // are left to the cell rules. A first item that is an empty object matches no set.
  return first.is_object() && !first.empty() && holds_all(first.get_ref<const Object&>(), keys);
}

bool is_ping_row_object(const Object& object) {
  return holds_all(object, span_of({"address"sv, "latencyMs"sv}));
}

bool is_system_df_object(const Object& object) {
  // A prune's answer carries the same four keys, each holding a count and the space freed; read
  // as lists they would show "0" for what was removed.
  for (auto key : {"images"sv, "containers"sv, "volumes"sv, "buildCache"sv}) {
    auto found = object.find(std::string(key));
    // A missing key, or one holding an object as a prune's answer does, rules the shape out;
    // arrays and other values pass.
    if (found == object.end() || found->second.is_object()) return false;
  }
  return true;
}

bool is_system_info_object(const Object& object) {
  return holds_all(object, span_of({"serverVersion"sv, "containers"sv, "images"sv}));
}

std::optional<K8sListKind> k8s_list_kind(const Object& object) {
  // Example: a replica-set item holds every daemon-set key, so the earlier ReplicaSets entry
  // claims it. A daemon-set item lacks "owner", fails that entry and goes on to DaemonSets.
  for (const auto& set : k8s_key_sets) {
    if (has_list_item_keys(object, span_of(set.keys))) return set.kind;
  }
  return std::nullopt;
}

std::optional<ArrayListKind> array_list_kind(const nlohmann::json& array) {
  // An empty array never gets a kind; render_pretty answers it with "(empty)" before asking.
  if (!array.is_array() || array.empty()) return std::nullopt;
  for (const auto& set : array_key_sets) {
    bool every = true;
    for (const auto& element : array) {
      // Every element must hold the set's keys, and one element that doesn't moves the search to
      // the next set. Example: [{"id","image","state","repoTags"}] meets Containers before Images.
      // An array mixing a container with an image fails Containers, because the image lacks
      // "state", and fails Images, because the container lacks "repoTags".
      if (!holds_all(element, span_of(set.keys))) {
        every = false;
        break;
      }
    }
    if (every) return set.kind;
  }
  return std::nullopt;
}

std::string render_system_df(const Object& object) {
  // Images share layers and every container's root size holds its image's, so adding up those
  // sizes counts the same bytes many times. The engine's layer total and the containers' own
  // writable layers say what the disk holds.
  std::optional<std::int64_t> layers_size;
  // The engine's layer total replaces the images' own sizes only when it is an integer; otherwise
  // image sizes are added up like the other rows.
  if (auto layers = object.find("layersSize"); layers != object.end() && layers->second.is_number_integer()) {
    layers_size = int_field_from_object(object, "layersSize");
  }
  auto row = [&](const char* label, std::string_view key, std::string_view size_key) {
    std::size_t count = 0;
    std::int64_t total = 0;
    auto found = object.find(std::string(key));
    if (found != object.end() && found->second.is_array()) {
      for (const auto& element : found->second) {
        // Every element counts toward COUNT, but only objects add to SIZE.
        ++count;
        if (!element.is_object()) continue;
        auto size = int_field_from_object(element.get_ref<const Object&>(), size_key);
        // Saturate rather than overflow on absurd sizes; the total only has to stay readable.
        if (__builtin_add_overflow(total, size, &total)) {
          total = size < 0 ? std::numeric_limits<std::int64_t>::min()
                           : std::numeric_limits<std::int64_t>::max();
        }
      }
    }
    return Row{label, std::to_string(count), format_bytes(total)};
  };
  Row images = row("Images", "images", "size");
  // Index 2 is the SIZE cell; the count still comes from the images array.
  if (layers_size) images[2] = format_bytes(*layers_size);
  return render_table({"TYPE", "COUNT", "SIZE"}, {std::move(images),
                                                  row("Containers", "containers", "sizeRw"),
                                                  row("Volumes", "volumes", "size"),
                                                  row("Build Cache", "buildCache", "size")});
}

std::string render_pretty(const nlohmann::json& value) {
  if (value.is_object()) {
    if (auto text = render_object(value)) return *text;
  } else if (value.is_array()) {
    // Checked before kind detection, since array_list_kind gives nothing for an empty array.
    if (value.empty()) return "(empty)";
    if (auto kind = array_list_kind(value)) {
      // A recognised kind with no table falls through to indented JSON.
      if (auto table = render_array_list(*kind, value)) return *table;
    }
  }
  return pretty_json(value);
}

}  // namespace kestrelyn::cli::output
