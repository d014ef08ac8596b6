/*
 * Declares the rows and details for the storage, configuration and RBAC views, each followed by a
 * RecordDecl whose fields() pairs a camelCase wire key with a member; namespace_name always goes
 * out under the key namespace. Details and rows nest smaller records: ConfigMapDetail holds
 * ConfigMapConsumerPod entries that hold ConfigMapKeyUse pairs, PvcSummary holds PvcPodAttachment,
 * RoleDetail holds PolicyRule, and both binding records hold K8sSubject. The two small pair
 * records define <=> so they can be ordered; every other record defines only ==.
 */
#pragma once
// Rows and details of config maps, service accounts, persistent volume claims, persistent
// volumes, storage classes and the RBAC kinds. Every field is always written; an absent
// optional value is null.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "ipc-types/codec/declare.hpp"
#include "ipc-types/k8s/cluster_views.hpp"

namespace kestrelyn::ipc {

// A row of the config map list; unlike ConfigMapDetail, it carries the key names but not their
// values.
struct ConfigMapSummary {
  std::string name;
  std::string namespace_name;
  // A separate count kept beside data_keys; nothing in this record ties it to the length of
  // data_keys.
  std::uint64_t data_count{};
  std::vector<std::string> data_keys;
  std::map<std::string, std::string> labels;
  // age is a required string in every summary record here, while ConfigMapDetail and PvDetail
  // carry an optional creation_timestamp instead.
  std::string age;
  friend bool operator==(const ConfigMapSummary&, const ConfigMapSummary&) = default;
};

struct ConfigMapKeyUse {
  std::string container;
  std::string key;
  // The defaulted <=> orders by container, then key, in declaration order, and also brings a
  // defaulted ==, so these pairs can be sorted or kept in a std::set.
  friend auto operator<=>(const ConfigMapKeyUse&, const ConfigMapKeyUse&) = default;
};

struct ConfigMapConsumerPod {
  std::string name;
  std::string namespace_name;
  // Each list is required and may be empty; key_refs holds container-and-key pairs, so one
  // container can appear once per key.
  std::vector<std::string> volumes;
  std::vector<std::string> env_from_containers;
  std::vector<ConfigMapKeyUse> key_refs;
  friend bool operator==(const ConfigMapConsumerPod&, const ConfigMapConsumerPod&) = default;
};

struct ConfigMapDetail {
  std::string name;
  std::string namespace_name;
  std::map<std::string, std::string> labels;
  std::map<std::string, std::string> annotations;
  // std::map holds the entries ordered by key, and a key can appear only once.
  std::map<std::string, std::string> data;
  std::string uid;
  std::string resource_version;
  std::optional<std::string> creation_timestamp;
  // An optional vector, so no list at all and an empty list stay distinct values; it is the only
  // optional_null list in this record.
  std::optional<std::vector<ConfigMapConsumerPod>> consumers;
  friend bool operator==(const ConfigMapDetail&, const ConfigMapDetail&) = default;
};

// A row of the service account list; both secret lists hold names only, as plain strings.
struct ServiceAccountSummary {
  std::string name;
  std::string namespace_name;
  std::vector<std::string> secrets;
  std::vector<std::string> image_pull_secrets;
  std::map<std::string, std::string> annotations;
  std::string age;
  friend bool operator==(const ServiceAccountSummary&, const ServiceAccountSummary&) = default;
};

struct PvcPodAttachment {
  std::string name;
  std::string namespace_name;
  // Follows the same ordering rule as ConfigMapKeyUse: name first, then namespace_name.
  friend auto operator<=>(const PvcPodAttachment&, const PvcPodAttachment&) = default;
};

struct PvcSummary {
  std::string name;
  std::string namespace_name;
  std::string status;
  // Only name, namespace, status and age are plain strings here; volume, capacity, storage class
  // and volume mode may be absent and are declared optional_null.
  std::optional<std::string> volume;
  std::optional<std::string> capacity;
  // access_modes is a list because a claim can carry more than one mode, and it stays required
  // even when empty.
  std::vector<std::string> access_modes;
  std::optional<std::string> storage_class;
  std::optional<std::string> volume_mode;
  std::map<std::string, std::string> labels;
  // attached_pods is required, so a claim used by no pod holds an empty vector rather than no
  // value.
  std::vector<PvcPodAttachment> attached_pods;
  std::string age;
  friend bool operator==(const PvcSummary&, const PvcSummary&) = default;
};

// Persistent volumes are cluster-scoped, so this row and PvDetail have no namespace member; claim
// is optional because a volume need not be bound.
struct PvSummary {
  std::string name;
  std::optional<std::string> capacity;
  std::vector<std::string> access_modes;
  std::optional<std::string> reclaim_policy;
  std::string status;
  std::optional<std::string> claim;
  std::optional<std::string> storage_class;
  std::string age;
  friend bool operator==(const PvSummary&, const PvSummary&) = default;
};

// Labels and annotations as [key, value] pairs ordered by key.
using KeyValuePairs = std::vector<std::vector<std::string>>;

struct PvDetail {
  std::string name;
  // labels and annotations use KeyValuePairs here, whereas PvcSummary uses std::map. The inner
  // vector's type does not limit it to two strings, so that shape rests on whoever fills it.
  KeyValuePairs labels;
  KeyValuePairs annotations;
  std::optional<std::string> capacity;
  std::vector<std::string> access_modes;
  std::optional<std::string> reclaim_policy;
  std::string status;
  std::optional<std::string> claim;
  std::optional<std::string> storage_class;
  std::optional<std::string> volume_mode;
  // source is one required string rather than a nested record.
  std::string source;
  std::optional<std::string> creation_timestamp;
  friend bool operator==(const PvDetail&, const PvDetail&) = default;
};

// Storage classes are cluster-scoped too, so this row has no namespace; parameters holds the
// class's parameter map ordered by key.
struct StorageClassSummary {
  std::string name;
  std::string provisioner;
  std::optional<std::string> reclaim_policy;
  std::optional<std::string> volume_binding_mode;
  bool allow_volume_expansion{};
  // Both flags default to false through their {} initializers, so a default-built row reports
  // neither.
  bool is_default{};
  std::map<std::string, std::string> parameters;
  std::string age;
  friend bool operator==(const StorageClassSummary&, const StorageClassSummary&) = default;
};

struct RoleSummary {
  std::string name;
  // namespace_name is optional here and in both binding records, so one record type can hold a
  // cluster-wide role, which has no namespace, as well as a namespaced one.
  std::optional<std::string> namespace_name;
  // rules_count and rules_summary sit side by side with nothing linking them in this record; the
  // full rules are only in RoleDetail.
  std::uint64_t rules_count{};
  std::string rules_summary;
  std::string age;
  friend bool operator==(const RoleSummary&, const RoleSummary&) = default;
};

// All five lists are required vectors, so every rule carries each of them, possibly empty.
struct PolicyRule {
  std::vector<std::string> api_groups;
  std::vector<std::string> non_resource_urls;
  std::vector<std::string> resources;
  std::vector<std::string> verbs;
  std::vector<std::string> resource_names;
  friend bool operator==(const PolicyRule&, const PolicyRule&) = default;
};

struct RoleDetail {
  std::string name;
  std::optional<std::string> namespace_name;
  std::vector<PolicyRule> rules;
  friend bool operator==(const RoleDetail&, const RoleDetail&) = default;
};

// kind and name are always present; namespace and api_group may be absent and are both declared
// optional_null.
struct K8sSubject {
  std::string kind;
  std::string name;
  std::optional<std::string> namespace_name;
  std::optional<std::string> api_group;
  friend bool operator==(const K8sSubject&, const K8sSubject&) = default;
};

struct RoleBindingSummary {
  std::string name;
  std::optional<std::string> namespace_name;
  std::string role_ref_kind;
  std::string role_ref_name;
  // A separate count kept beside subjects; nothing here ties it to the length of subjects.
  std::uint64_t subjects_count{};
  std::vector<K8sSubject> subjects;
  std::string age;
  friend bool operator==(const RoleBindingSummary&, const RoleBindingSummary&) = default;
};

struct RoleBindingDetail {
  std::string name;
  std::optional<std::string> namespace_name;
  std::string role_ref_kind;
  std::string role_ref_name;
  // role_ref_api_group appears only in the detail record; the summary carries the role ref's kind
  // and name alone.
  std::string role_ref_api_group;
  std::vector<K8sSubject> subjects;
  friend bool operator==(const RoleBindingDetail&, const RoleBindingDetail&) = default;
};

template <>
struct RecordDecl<ConfigMapSummary> {
  static constexpr std::string_view name = "ConfigMapSummary";
  static constexpr std::string_view doc = "";
  static constexpr auto fields() {
    using T = ConfigMapSummary;
    return std::make_tuple(required("name", &T::name), required("namespace", &T::namespace_name),
                           required("dataCount", &T::data_count), required("dataKeys", &T::data_keys),
                           required("labels", &T::labels), required("age", &T::age));
  }
};

template <>
struct RecordDecl<ConfigMapKeyUse> {
  static constexpr std::string_view name = "ConfigMapKeyUse";
  static constexpr std::string_view doc = "";
  static constexpr auto fields() {
    using T = ConfigMapKeyUse;
    return std::make_tuple(required("container", &T::container), required("key", &T::key));
  }
};

template <>
struct RecordDecl<ConfigMapConsumerPod> {
  static constexpr std::string_view name = "ConfigMapConsumerPod";
  static constexpr std::string_view doc = "";
  static constexpr auto fields() {
    using T = ConfigMapConsumerPod;
    return std::make_tuple(required("name", &T::name), required("namespace", &T::namespace_name),
                           required("volumes", &T::volumes), required("envFromContainers", &T::env_from_containers),
                           required("keyRefs", &T::key_refs));
  }
};

template <>
struct RecordDecl<ConfigMapDetail> {
  static constexpr std::string_view name = "ConfigMapDetail";
  static constexpr std::string_view doc = "";
  static constexpr auto fields() {
    using T = ConfigMapDetail;
    // Key order follows member order; creationTimestamp and consumers are the only optional_null
    // keys in this record.
    return std::make_tuple(required("name", &T::name), required("namespace", &T::namespace_name),
                           required("labels", &T::labels), required("annotations", &T::annotations),
                           required("data", &T::data), required("uid", &T::uid),
                           required("resourceVersion", &T::resource_version),
                           optional_null("creationTimestamp", &T::creation_timestamp),
                           optional_null("consumers", &T::consumers));
  }
};

template <>
struct RecordDecl<ServiceAccountSummary> {
  static constexpr std::string_view name = "ServiceAccountSummary";
  static constexpr std::string_view doc = "";
  static constexpr auto fields() {
    using T = ServiceAccountSummary;
    return std::make_tuple(required("name", &T::name), required("namespace", &T::namespace_name),
                           required("secrets", &T::secrets), required("imagePullSecrets", &T::image_pull_secrets),
                           required("annotations", &T::annotations), required("age", &T::age));
  }
};

template <>
struct RecordDecl<PvcPodAttachment> {
  static constexpr std::string_view name = "PvcPodAttachment";
  static constexpr std::string_view doc = "";
  static constexpr auto fields() {
    using T = PvcPodAttachment;
    return std::make_tuple(required("name", &T::name), required("namespace", &T::namespace_name));
  }
};

template <>
struct RecordDecl<PvcSummary> {
  static constexpr std::string_view name = "PvcSummary";
  static constexpr std::string_view doc = "";
  static constexpr auto fields() {
    using T = PvcSummary;
    return std::make_tuple(required("name", &T::name), required("namespace", &T::namespace_name),
                           required("status", &T::status), optional_null("volume", &T::volume),
                           optional_null("capacity", &T::capacity), required("accessModes", &T::access_modes),
                           optional_null("storageClass", &T::storage_class),
                           optional_null("volumeMode", &T::volume_mode), required("labels", &T::labels),
                           required("attachedPods", &T::attached_pods), required("age", &T::age));
  }
};

template <>
struct RecordDecl<PvSummary> {
  static constexpr std::string_view name = "PvSummary";
  static constexpr std::string_view doc = "";
  static constexpr auto fields() {
    using T = PvSummary;
    return std::make_tuple(required("name", &T::name), optional_null("capacity", &T::capacity),
                           required("accessModes", &T::access_modes),
                           optional_null("reclaimPolicy", &T::reclaim_policy), required("status", &T::status),
                           optional_null("claim", &T::claim), optional_null("storageClass", &T::storage_class),
                           required("age", &T::age));
  }
};

template <>
struct RecordDecl<PvDetail> {
  static constexpr std::string_view name = "PvDetail";
  static constexpr std::string_view doc = "";
  static constexpr auto fields() {
    using T = PvDetail;
    // labels and annotations are listed as required even though their values are pair lists rather
    // than maps.
    return std::make_tuple(required("name", &T::name), required("labels", &T::labels),
                           required("annotations", &T::annotations), optional_null("capacity", &T::capacity),
                           required("accessModes", &T::access_modes),
                           optional_null("reclaimPolicy", &T::reclaim_policy), required("status", &T::status),
                           optional_null("claim", &T::claim), optional_null("storageClass", &T::storage_class),
                           optional_null("volumeMode", &T::volume_mode), required("source", &T::source),
                           optional_null("creationTimestamp", &T::creation_timestamp));
  }
};

template <>
struct RecordDecl<StorageClassSummary> {
  static constexpr std::string_view name = "StorageClassSummary";
  static constexpr std::string_view doc = "";
  static constexpr auto fields() {
    using T = StorageClassSummary;
    return std::make_tuple(required("name", &T::name), required("provisioner", &T::provisioner),
                           optional_null("reclaimPolicy", &T::reclaim_policy),
                           optional_null("volumeBindingMode", &T::volume_binding_mode),
                           required("allowVolumeExpansion", &T::allow_volume_expansion),
                           required("isDefault", &T::is_default), required("parameters", &T::parameters),
                           required("age", &T::age));
  }
};

template <>
struct RecordDecl<RoleSummary> {
  static constexpr std::string_view name = "RoleSummary";
  static constexpr std::string_view doc = "";
  static constexpr auto fields() {
    using T = RoleSummary;
    // namespace is optional_null in the role and binding records but required in the config map,
    // service account and claim records.
    return std::make_tuple(required("name", &T::name), optional_null("namespace", &T::namespace_name),
                           required("rulesCount", &T::rules_count), required("rulesSummary", &T::rules_summary),
                           required("age", &T::age));
  }
};

template <>
struct RecordDecl<PolicyRule> {
  static constexpr std::string_view name = "PolicyRule";
  static constexpr std::string_view doc = "";
  static constexpr auto fields() {
    using T = PolicyRule;
    // The member non_resource_urls goes out as nonResourceUrls, following the same camelCase turn
    // as every other key here.
    return std::make_tuple(required("apiGroups", &T::api_groups), required("nonResourceUrls", &T::non_resource_urls),
                           required("resources", &T::resources), required("verbs", &T::verbs),
                           required("resourceNames", &T::resource_names));
  }
};

template <>
struct RecordDecl<RoleDetail> {
  static constexpr std::string_view name = "RoleDetail";
  static constexpr std::string_view doc = "";
  static constexpr auto fields() {
    using T = RoleDetail;
    return std::make_tuple(required("name", &T::name), optional_null("namespace", &T::namespace_name),
                           required("rules", &T::rules));
  }
};

template <>
struct RecordDecl<K8sSubject> {
  static constexpr std::string_view name = "K8sSubject";
  static constexpr std::string_view doc = "";
  static constexpr auto fields() {
    using T = K8sSubject;
    return std::make_tuple(required("kind", &T::kind), required("name", &T::name),
                           optional_null("namespace", &T::namespace_name), optional_null("apiGroup", &T::api_group));
  }
};

template <>
struct RecordDecl<RoleBindingSummary> {
  static constexpr std::string_view name = "RoleBindingSummary";
  static constexpr std::string_view doc = "";
  static constexpr auto fields() {
    using T = RoleBindingSummary;
    return std::make_tuple(required("name", &T::name), optional_null("namespace", &T::namespace_name),
                           required("roleRefKind", &T::role_ref_kind), required("roleRefName", &T::role_ref_name),
                           required("subjectsCount", &T::subjects_count), required("subjects", &T::subjects),
                           required("age", &T::age));
  }
};

template <>
struct RecordDecl<RoleBindingDetail> {
  static constexpr std::string_view name = "RoleBindingDetail";
  static constexpr std::string_view doc = "";
  static constexpr auto fields() {
    using T = RoleBindingDetail;
    // roleRefApiGroup is required here, though the apiGroup of each K8sSubject in subjects is
    // optional_null.
    return std::make_tuple(required("name", &T::name), optional_null("namespace", &T::namespace_name),
                           required("roleRefKind", &T::role_ref_kind), required("roleRefName", &T::role_ref_name),
                           required("roleRefApiGroup", &T::role_ref_api_group), required("subjects", &T::subjects));
  }
};

}  // namespace kestrelyn::ipc
