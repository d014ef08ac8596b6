/*
 * Builds the rows and details for config maps, secrets, service accounts and persistent volume
 * claims, and links each config map or claim to the pods that use it. Each list or get call reads
 * objects through the KubeClient, then converts the JSON with the summary functions. The pod links
 * come from a second, pod-wide list, which is turned into a map keyed by (namespace, object name)
 * and looked up once per object. That second list never fails the view: if it fails, the consumers
 * are unknown (nullopt) or there are no attachments.
 */
#include "core/k8s/config.hpp"

#include <algorithm>

#include "core/k8s/resources.hpp"
#include "core/k8s/response.hpp"
#include "core/k8s/sensitive.hpp"

namespace kestrelyn::k8s::config {

namespace asio = boost::asio;
using error::CoreError;

namespace {

using PodEntries = std::map<std::string, ipc::ConfigMapConsumerPod>;

// std::unique only drops adjacent equal elements, so the sort must come first; T needs both
// operator< and operator==, which includes the key_refs element type.
template <class T>
void sort_unique(std::vector<T>& values) {
  std::sort(values.begin(), values.end());
  values.erase(std::unique(values.begin(), values.end()), values.end());
}

// The first reference to a config map creates the pod's entry and stamps it with the pod name and
// namespace; try_emplace leaves an existing entry alone, so later references from volumes, envFrom
// or env keys add to that same entry. A reference with no name is recorded under the key "".
ipc::ConfigMapConsumerPod& consumer_entry(PodEntries& entries, const std::string& config_map,
                                          const std::string& pod_name, const std::string& pod_namespace) {
  auto [at, added] = entries.try_emplace(config_map);
  if (added) {
    at->second.name = pod_name;
    at->second.namespace_name = pod_namespace;
  }
  return at->second;
}

// envFrom sources without configMapRef (for example secretRef) and env variables without
// valueFrom.configMapKeyRef are skipped; a nameless container is recorded as "".
void add_container_config_map_refs(PodEntries& entries, const std::string& pod_name, const std::string& pod_namespace,
                                   const Json& container) {
  const auto container_name = text_or(&container, {"name"}, "");
  for (const auto& source : array_at(&container, {"envFrom"})) {
    if (member(source, {"configMapRef"}) == nullptr) continue;
    auto& entry = consumer_entry(entries, text_or(&source, {"configMapRef", "name"}, ""), pod_name, pod_namespace);
    entry.env_from_containers.push_back(container_name);
  }
  for (const auto& variable : array_at(&container, {"env"})) {
    const Json* reference = member(variable, {"valueFrom", "configMapKeyRef"});
    if (reference == nullptr) continue;
    auto& entry = consumer_entry(entries, text_or(reference, {"name"}, ""), pod_name, pod_namespace);
    entry.key_refs.push_back({.container = container_name, .key = text_or(reference, {"key"}, "")});
  }
}

}  // namespace

// Only the keys under "data" are counted. The count is taken before keys is moved into data_keys.
ipc::ConfigMapSummary config_map_to_summary(const Json& config_map) {
  auto keys = keys_at(&config_map, {"data"});
  const auto count = keys.size();
  return {.name = text_or(&config_map, {"metadata", "name"}, ""),
          .namespace_name = text_or(&config_map, {"metadata", "namespace"}, ""),
          .data_count = count,
          .data_keys = std::move(keys),
          .labels = string_map_at(&config_map, {"metadata", "labels"}),
          .age = object_age(config_map)};
}

// Pods without a name, a namespace or a spec are skipped. Volumes, containers and initContainers
// all add to the same per-pod entries. Example: pod web in namespace a mounts volume cfg from
// config map app, and its container main has envFrom app; the result is one entry under (a, app)
// with volumes [cfg] and env_from_containers [main].
ConsumerMap config_map_consumers_by_name(const Json& pods) {
  ConsumerMap consumers;
  for (const auto& pod : array_at(&pods, {"items"})) {
    const auto name = text_or(&pod, {"metadata", "name"}, "");
    const auto pod_namespace = text_or(&pod, {"metadata", "namespace"}, "");
    const Json* spec = member(pod, {"spec"});
    if (name.empty() || pod_namespace.empty() || spec == nullptr) continue;
    // A fresh map per pod means each pod adds at most one entry to any config map's list.
    PodEntries entries;
    for (const auto& volume : array_at(spec, {"volumes"})) {
      if (member(volume, {"configMap"}) == nullptr) continue;
      auto& entry = consumer_entry(entries, text_or(&volume, {"configMap", "name"}, ""), name, pod_namespace);
      entry.volumes.push_back(text_or(&volume, {"name"}, ""));
    }
    for (const auto& container : array_at(spec, {"containers"})) {
      add_container_config_map_refs(entries, name, pod_namespace, container);
    }
    for (const auto& container : array_at(spec, {"initContainers"})) {
      add_container_config_map_refs(entries, name, pod_namespace, container);
    }
    // Repeats inside one pod collapse here; for example, two envFrom refs to the same map in
    // container main would otherwise list main twice.
    for (auto& [config_map, entry] : entries) {
      sort_unique(entry.volumes);
      sort_unique(entry.env_from_containers);
      sort_unique(entry.key_refs);
      consumers[{pod_namespace, config_map}].push_back(std::move(entry));
    }
  }
  // Each list is sorted so its order does not depend on the order of the API's items; all entries
  // under one key share a namespace, so in practice this orders them by pod name.
  for (auto& [key, list] : consumers) {
    std::sort(list.begin(), list.end(), [](const auto& a, const auto& b) {
      return std::tie(a.namespace_name, a.name) < std::tie(b.namespace_name, b.name);
    });
  }
  return consumers;
}

// Three outcomes: nullopt when the pod list was unavailable or the config map lacks a namespace or
// name, an empty vector when the pods were listed and none use it, and otherwise a copy of the
// stored list.
std::optional<std::vector<ipc::ConfigMapConsumerPod>> config_map_consumers(
    const Json& config_map, const std::optional<ConsumerMap>& consumers) {
  const auto config_namespace = text_at(&config_map, {"metadata", "namespace"});
  const auto name = text_at(&config_map, {"metadata", "name"});
  if (!consumers || !config_namespace || !name) return std::nullopt;
  auto found = consumers->find({*config_namespace, *name});
  if (found == consumers->end()) return std::vector<ipc::ConfigMapConsumerPod>{};
  return found->second;
}

// An entry in "secrets" with no name is dropped, while an entry in "imagePullSecrets" with no name
// is kept as "".
ipc::ServiceAccountSummary service_account_to_summary(const Json& account) {
  ipc::ServiceAccountSummary row;
  for (const auto& reference : array_at(&account, {"secrets"})) {
    if (auto name = text_at(&reference, {"name"})) row.secrets.push_back(std::move(*name));
  }
  for (const auto& reference : array_at(&account, {"imagePullSecrets"})) {
    row.image_pull_secrets.push_back(text_or(&reference, {"name"}, ""));
  }
  row.age = object_age(account);
  row.name = text_or(&account, {"metadata", "name"}, "");
  row.namespace_name = text_or(&account, {"metadata", "namespace"}, "");
  row.annotations = string_map_at(&account, {"metadata", "annotations"});
  return row;
}

// The key is the pod's own namespace plus claimName, because a pod can only mount claims in its
// namespace. Pods without a name, a namespace or spec.volumes are skipped.
AttachmentMap pvc_attachments_by_claim(const Json& pods) {
  AttachmentMap attachments;
  for (const auto& pod : array_at(&pods, {"items"})) {
    const auto name = text_or(&pod, {"metadata", "name"}, "");
    const auto pod_namespace = text_or(&pod, {"metadata", "namespace"}, "");
    const Json* volumes = member(pod, {"spec", "volumes"});
    if (name.empty() || pod_namespace.empty() || volumes == nullptr) continue;
    for (const auto& volume : array_at(volumes, {})) {
      const Json* claim = member(volume, {"persistentVolumeClaim"});
      if (claim == nullptr) continue;
      attachments[{pod_namespace, text_or(claim, {"claimName"}, "")}].push_back(
          {.name = name, .namespace_name = pod_namespace});
    }
  }
  // A pod that mounts one claim through two volumes is pushed twice. Sorting by (namespace, name)
  // makes the repeats adjacent, so unique can remove them; unique compares whole attachments with
  // ==.
  for (auto& [key, list] : attachments) {
    std::sort(list.begin(), list.end(), [](const auto& a, const auto& b) {
      return std::tie(a.namespace_name, a.name) < std::tie(b.namespace_name, b.name);
    });
    list.erase(std::unique(list.begin(), list.end()), list.end());
  }
  return attachments;
}

// A missing phase reads as "Unknown"; capacity, volume, storage class and volume mode stay empty
// when absent, and access modes that are not strings are dropped.
ipc::PvcSummary pvc_to_summary(const Json& claim, std::vector<ipc::PvcPodAttachment> attachments) {
  const Json* spec = member(claim, {"spec"});
  ipc::PvcSummary row;
  row.status = text_or(&claim, {"status", "phase"}, "Unknown");
  row.capacity = text_at(&claim, {"status", "capacity", "storage"});
  for (const auto& mode : array_at(spec, {"accessModes"})) {
    if (mode.is_string()) row.access_modes.push_back(mode.get<std::string>());
  }
  row.age = object_age(claim);
  row.name = text_or(&claim, {"metadata", "name"}, "");
  row.namespace_name = text_or(&claim, {"metadata", "namespace"}, "");
  row.volume = text_at(spec, {"volumeName"});
  row.storage_class = text_at(spec, {"storageClassName"});
  row.volume_mode = text_at(spec, {"volumeMode"});
  row.labels = string_map_at(&claim, {"metadata", "labels"});
  row.attached_pods = std::move(attachments);
  return row;
}

asio::awaitable<std::expected<ipc::K8sListResult<ipc::ConfigMapSummary>, CoreError>> list_config_maps(
    KubeClient client, Namespace namespace_name) {
  auto listed_op = client.list(resources::kConfigMaps, list_scope(namespace_name), {});
  auto listed = co_await std::move(listed_op);
  co_return list_answer<ipc::ConfigMapSummary>(listed, &config_map_to_summary);
}

asio::awaitable<std::optional<ConsumerMap>> list_config_map_consumer_map(KubeClient client,
                                                                        std::string namespace_name) {
  // The pod list uses the config map's one namespace, not a list scope.
  auto listed_op = client.list(resources::kPods, std::move(namespace_name), {});
  auto listed = co_await std::move(listed_op);
  // Consumers are extra: a refused or failed pod list leaves them unknown, not the view failed.
  if (!listed) co_return std::nullopt;
  co_return config_map_consumers_by_name(*listed);
}

// Only a failed config map read fails the call. The pod list is sent after the read succeeds, and
// if it fails the detail still comes back, with consumers left as nullopt.
asio::awaitable<std::expected<ipc::ConfigMapDetail, CoreError>> get_config_map(KubeClient client,
                                                                              std::string namespace_name,
                                                                              std::string name) {
  auto read_op = client.get(resources::kConfigMaps, namespace_name, name);
  auto read = co_await std::move(read_op);
  if (!read) co_return std::unexpected(kube_error(read.error()));
  auto consumers_op = list_config_map_consumer_map(client, namespace_name);
  auto consumers = co_await std::move(consumers_op);
  const Json& config_map = *read;
  co_return ipc::ConfigMapDetail{
      .name = text_or(&config_map, {"metadata", "name"}, ""),
      .namespace_name = text_or(&config_map, {"metadata", "namespace"}, ""),
      .labels = string_map_at(&config_map, {"metadata", "labels"}),
      .annotations = string_map_at(&config_map, {"metadata", "annotations"}),
      .data = string_map_at(&config_map, {"data"}),
      .uid = text_or(&config_map, {"metadata", "uid"}, ""),
      .resource_version = text_or(&config_map, {"metadata", "resourceVersion"}, ""),
      .creation_timestamp = time_at(&config_map, {"metadata", "creationTimestamp"}),
      .consumers = config_map_consumers(config_map, consumers)};
}

asio::awaitable<std::expected<ipc::K8sListResult<ipc::SecretSummary>, CoreError>> list_secrets(
    KubeClient client, Namespace namespace_name) {
  auto listed_op = client.list(resources::kSecrets, list_scope(namespace_name), {});
  auto listed = co_await std::move(listed_op);
  // Row building is left to sensitive::secret_to_summary.
  co_return list_answer<ipc::SecretSummary>(listed, &sensitive::secret_to_summary);
}

asio::awaitable<std::expected<ipc::SecretSafeDetail, CoreError>> get_secret(KubeClient client,
                                                                           std::string namespace_name,
                                                                           std::string name) {
  auto read_op = client.get(resources::kSecrets, namespace_name, name);
  auto read = co_await std::move(read_op);
  if (!read) co_return std::unexpected(kube_error(read.error()));
  // The detail is built by sensitive::secret_to_safe_detail, not from the raw object.
  co_return sensitive::secret_to_safe_detail(*read);
}

asio::awaitable<std::expected<ipc::K8sListResult<ipc::ServiceAccountSummary>, CoreError>> list_service_accounts(
    KubeClient client, Namespace namespace_name) {
  auto listed_op = client.list(resources::kServiceAccounts, list_scope(namespace_name), {});
  auto listed = co_await std::move(listed_op);
  co_return list_answer<ipc::ServiceAccountSummary>(listed, &service_account_to_summary);
}

asio::awaitable<std::expected<ipc::ServiceAccountSummary, CoreError>> get_service_account(KubeClient client,
                                                                                         std::string namespace_name,
                                                                                         std::string name) {
  auto read_op = client.get(resources::kServiceAccounts, namespace_name, name);
  auto read = co_await std::move(read_op);
  if (!read) co_return std::unexpected(kube_error(read.error()));
  // The detail is the same summary row that the list builds.
  co_return service_account_to_summary(*read);
}

asio::awaitable<AttachmentMap> list_pvc_attachments(KubeClient client, Namespace namespace_name) {
  if (namespace_name == "all") namespace_name.reset();
  auto listed_op = client.list(resources::kPods, std::move(namespace_name), {});
  auto listed = co_await std::move(listed_op);
  // Attachments are extra: a refused or failed pod list shows none rather than failing the view.
  if (!listed) co_return AttachmentMap{};
  co_return pvc_attachments_by_claim(*listed);
}

asio::awaitable<std::expected<ipc::K8sListResult<ipc::PvcSummary>, CoreError>> list_pvcs(KubeClient client,
                                                                                        Namespace namespace_name) {
  auto scope = list_scope(namespace_name);
  auto listed_op = client.list(resources::kPersistentVolumeClaims, scope, {});
  auto listed = co_await std::move(listed_op);
  if (!listed) {
    // A 403 on the claim list gives an empty result, built as {{}, true, false}, instead of an
    // error; any other failure becomes a CoreError through kube_error.
    if (listed.error().is_status(403)) co_return ipc::K8sListResult<ipc::PvcSummary>{{}, true, false};
    co_return std::unexpected(kube_error(listed.error()));
  }
  // The pod list reuses the claims' scope, so attachments cover the same namespaces as the rows.
  // It is sent only after the claims have been listed.
  auto attachments_op = list_pvc_attachments(client, std::move(scope));
  auto attachments = co_await std::move(attachments_op);
  std::vector<ipc::PvcSummary> rows;
  for (const auto& claim : array_at(&*listed, {"items"})) {
    std::vector<ipc::PvcPodAttachment> pods;
    // Each claim is looked up under its own metadata namespace and name; claims with no matching
    // pods get an empty list.
    auto found = attachments.find(
        {text_or(&claim, {"metadata", "namespace"}, ""), text_or(&claim, {"metadata", "name"}, "")});
    if (found != attachments.end()) pods = found->second;
    rows.push_back(pvc_to_summary(claim, std::move(pods)));
  }
  co_return bounded_list(std::move(rows));
}

asio::awaitable<std::expected<ipc::PvcSummary, CoreError>> get_pvc(KubeClient client, std::string namespace_name,
                                                                  std::string name) {
  auto read_op = client.get(resources::kPersistentVolumeClaims, namespace_name, name);
  auto read = co_await std::move(read_op);
  if (!read) co_return std::unexpected(kube_error(read.error()));
  // Attachments are looked up with the requested namespace and name, not the ones in the returned
  // object.
  auto attachments_op = list_pvc_attachments(client, namespace_name);
  auto attachments = co_await std::move(attachments_op);
  std::vector<ipc::PvcPodAttachment> pods;
  if (auto found = attachments.find({namespace_name, name}); found != attachments.end()) pods = found->second;
  co_return pvc_to_summary(*read, std::move(pods));
}

}  // namespace kestrelyn::k8s::config
