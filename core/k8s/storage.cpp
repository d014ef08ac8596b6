/*
 * Summaries and detail for persistent volumes and storage classes, both read without a namespace.
 * pv_to_summary collects capacity, access modes, reclaim policy, phase, bound claim and class.
 * get_pv reuses that row, moves its fields into the detail, and adds labels, annotations, volume
 * mode and the volume source. Storage classes have one summary shape for both list and get, and
 * their default flag comes from annotations.
 */
#include "core/k8s/storage.hpp"

#include "core/k8s/resources.hpp"
#include "core/k8s/response.hpp"

namespace kestrelyn::k8s::storage {

namespace asio = boost::asio;
using error::CoreError;

namespace {

std::vector<std::string> access_modes(const Json* spec) {
  std::vector<std::string> modes;
  for (const auto& mode : array_at(spec, {"accessModes"})) {
    // Entries that are not strings are skipped without error.
    if (mode.is_string()) modes.push_back(mode.get<std::string>());
  }
  return modes;
}

// The stable annotation decides when present, whatever the beta one says.
bool is_default_class(const Json& storage_class) {
  const Json* annotations = member(storage_class, {"metadata", "annotations"});
  for (const char* key : {"storageclass.kubernetes.io/is-default-class", "storageclass.beta.kubernetes.io/is-default-class"}) {
    const Json* value = member(annotations, {key});
    // The loop returns at the first key that is present, so a stable "false" wins over a beta
    // "true". Only the exact string "true" counts; "True" or a JSON boolean true gives false.
    if (value != nullptr) return value->is_string() && value->get<std::string>() == "true";
  }
  // If neither annotation is present, the class is not the default.
  return false;
}

}  // namespace

// The storage quantity is passed through as written, such as "10Gi", and is not parsed.
std::optional<std::string> pv_storage(const Json* capacity) { return text_at(capacity, {"storage"}); }

std::optional<std::string> pv_claim(const Json* spec) {
  const Json* reference = member(spec, {"claimRef"});
  if (reference == nullptr) return std::nullopt;
  // A claimRef without a namespace gives "/name", and one with neither field gives "/".
  return text_or(reference, {"namespace"}, "") + "/" + text_or(reference, {"name"}, "");
}

std::string pv_source(const Json* spec) {
  // The first source found wins, in this order; a spec with none of the four gives "Other".
  if (spec == nullptr) return "Unknown";
  if (member(spec, {"hostPath"})) return "HostPath";
  if (member(spec, {"nfs"})) return "NFS";
  if (member(spec, {"csi"})) return "CSI";
  if (member(spec, {"local"})) return "Local";
  return "Other";
}

ipc::KeyValuePairs sorted_pairs(const Json* map) {
  ipc::KeyValuePairs pairs;
  // An empty path reads the map itself, and the pairs keep the order in which string_map_at
  // returns them.
  for (const auto& [key, value] : string_map_at(map, {})) pairs.push_back({key, value});
  return pairs;
}

ipc::PvSummary pv_to_summary(const Json& volume) {
  const Json* spec = member(volume, {"spec"});
  return {.name = text_or(&volume, {"metadata", "name"}, ""),
          .capacity = pv_storage(member(spec, {"capacity"})),
          .access_modes = access_modes(spec),
          .reclaim_policy = text_at(spec, {"persistentVolumeReclaimPolicy"}),
          .status = text_or(&volume, {"status", "phase"}, "Unknown"),
          .claim = pv_claim(spec),
          .storage_class = text_at(spec, {"storageClassName"}),
          .age = object_age(volume)};
}

ipc::StorageClassSummary storage_class_to_summary(const Json& storage_class) {
  return {.name = text_or(&storage_class, {"metadata", "name"}, ""),
          .provisioner = text_or(&storage_class, {"provisioner"}, ""),
          .reclaim_policy = text_at(&storage_class, {"reclaimPolicy"}),
          .volume_binding_mode = text_at(&storage_class, {"volumeBindingMode"}),
          .allow_volume_expansion = bool_at(&storage_class, {"allowVolumeExpansion"}).value_or(false),
          .is_default = is_default_class(storage_class),
          .parameters = string_map_at(&storage_class, {"parameters"}),
          .age = object_age(storage_class)};
}

asio::awaitable<std::expected<ipc::K8sListResult<ipc::PvSummary>, CoreError>> list_pvs(KubeClient client) {
  // Persistent volumes are cluster-scoped, so no namespace is passed.
  auto listed_op = client.list(resources::kPersistentVolumes, std::nullopt, {});
  auto listed = co_await std::move(listed_op);
  co_return list_answer<ipc::PvSummary>(listed, &pv_to_summary);
}

asio::awaitable<std::expected<ipc::PvDetail, CoreError>> get_pv(KubeClient client, std::string name) {
  auto read_op = client.get(resources::kPersistentVolumes, std::nullopt, name);
  auto read = co_await std::move(read_op);
  // A 403 here becomes an error, not the forbidden record that list_answer gives for lists.
  if (!read) co_return std::unexpected(kube_error(read.error()));
  const Json& volume = *read;
  // The detail is built from the summary row so both share the same defaults, such as status
  // "Unknown"; the row's fields are moved out and the row is not read again.
  auto row = pv_to_summary(volume);
  const Json* spec = member(volume, {"spec"});
  co_return ipc::PvDetail{.name = std::move(row.name),
                          .labels = sorted_pairs(member(volume, {"metadata", "labels"})),
                          .annotations = sorted_pairs(member(volume, {"metadata", "annotations"})),
                          .capacity = std::move(row.capacity),
                          .access_modes = std::move(row.access_modes),
                          .reclaim_policy = std::move(row.reclaim_policy),
                          .status = std::move(row.status),
                          .claim = std::move(row.claim),
                          .storage_class = std::move(row.storage_class),
                          .volume_mode = text_at(spec, {"volumeMode"}),
                          .source = pv_source(spec),
                          .creation_timestamp = time_at(&volume, {"metadata", "creationTimestamp"})};
}

asio::awaitable<std::expected<ipc::K8sListResult<ipc::StorageClassSummary>, CoreError>> list_storage_classes(
    KubeClient client) {
  auto listed_op = client.list(resources::kStorageClasses, std::nullopt, {});
  auto listed = co_await std::move(listed_op);
  co_return list_answer<ipc::StorageClassSummary>(listed, &storage_class_to_summary);
}

asio::awaitable<std::expected<ipc::StorageClassSummary, CoreError>> get_storage_class(KubeClient client,
                                                                                     std::string name) {
  auto read_op = client.get(resources::kStorageClasses, std::nullopt, name);
  auto read = co_await std::move(read_op);
  if (!read) co_return std::unexpected(kube_error(read.error()));
  // get returns the same summary shape as a list row, with no extra detail fields.
  co_return storage_class_to_summary(*read);
}

}  // namespace kestrelyn::k8s::storage
