/*
 * Declares plain records for pod list rows and for the pod description. Each record is paired with
 * a RecordDecl specialization that binds camelCase wire keys to its members and marks each one
 * required or optional_null. PodSummary nests K8sContainerInfo rows and an optional
 * K8sOwnerReference. PodDetail nests the richer K8sContainerDetail, with its ports, env sources
 * and resources, plus tolerations, conditions, volumes and K8sEventSummary entries from the
 * cluster views. Every fields() list follows its struct's member order, and a new member needs its
 * own entry there, since that list is where its wire key and requiredness are set.
 */
#pragma once
// Pods as the pod list and the pod description show them, with the container pieces that
// deployments and pod templates share. Values of environment variables never appear: only
// where each one comes from.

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

using K8sStringMap = std::map<std::string, std::string>;

// Names the object that controls a pod by API version, kind and name. PodSummary and PodDetail
// hold it as optional, and optional_null writes it as null when it is empty.
struct K8sOwnerReference {
  std::string api_version;
  std::string kind;
  std::string name;
  friend bool operator==(const K8sOwnerReference&, const K8sOwnerReference&) = default;
};

// Per-container row inside PodSummary. Its six members and wire keys match the first six of
// K8sContainerDetail, but the two are separate types, so a change to one has to be copied into the
// other by hand to keep the list and the description alike.
struct K8sContainerInfo {
  std::string name;
  std::string image;
  // Braced initializers give false and zero, so a default-built record has no indeterminate
  // members and compares equal to another default-built one.
  bool ready{};
  std::int32_t restart_count{};
  std::string state;
  std::optional<std::string> state_detail;
  friend bool operator==(const K8sContainerInfo&, const K8sContainerInfo&) = default;
};

struct PodSummary {
  std::string name;
  // namespace is a C++ keyword, so the member carries a suffix; RecordDecl maps it back to the
  // wire key namespace here and in every other record with this member.
  std::string namespace_name;
  std::optional<K8sOwnerReference> controlled_by;
  // K8sStringMap is a std::map, so keys stay sorted and unique, and two label sets with the same
  // pairs compare equal whatever order they were inserted in.
  K8sStringMap labels;
  std::string status;
  std::string ready;
  std::int32_t restarts{};
  std::string age;
  std::optional<std::string> ip;
  std::optional<std::string> node;
  std::vector<K8sContainerInfo> containers;
  friend bool operator==(const PodSummary&, const PodSummary&) = default;
};

struct ContainerPortInfo {
  std::optional<std::string> name;
  // std::uint16_t spans 0 to 65535, the whole TCP and UDP port range; host_port uses the same type
  // inside its optional.
  std::uint16_t container_port{};
  std::optional<std::string> protocol;
  std::optional<std::uint16_t> host_port;
  friend bool operator==(const ContainerPortInfo&, const ContainerPortInfo&) = default;
};

// Each request and limit is kept as a string and is optional on its own, so a container can carry
// a limit with no request; the whole block is itself optional in K8sContainerDetail and
// DeploymentContainerImageInfo.
struct ContainerResources {
  std::optional<std::string> cpu_request;
  std::optional<std::string> cpu_limit;
  std::optional<std::string> memory_request;
  std::optional<std::string> memory_limit;
  friend bool operator==(const ContainerResources&, const ContainerResources&) = default;
};

// Says where an environment value comes from without holding the value; source_type and source are
// required, while name and prefix may be null.
struct ContainerEnvSourceInfo {
  std::optional<std::string> name;
  std::string source_type;
  std::string source;
  std::optional<std::string> prefix;
  // The member is named optional, so inside this struct any later use of the standard template has
  // to stay written as std::optional.
  bool optional{};
  friend bool operator==(const ContainerEnvSourceInfo&, const ContainerEnvSourceInfo&) = default;
};

struct K8sContainerDetail {
  std::string name;
  std::string image;
  bool ready{};
  std::int32_t restart_count{};
  std::string state;
  std::optional<std::string> state_detail;
  std::vector<ContainerPortInfo> ports;
  // Only a number is kept for the variables themselves; env_sources carries their origins, so no
  // variable value reaches the answer.
  std::int32_t env_count{};
  std::vector<ContainerEnvSourceInfo> env_sources;
  std::vector<std::string> mounts;
  std::optional<ContainerResources> resources;
  friend bool operator==(const K8sContainerDetail&, const K8sContainerDetail&) = default;
};

// Every field is optional, so a toleration with nothing set encodes as five nulls.
struct PodTolerationInfo {
  std::optional<std::string> key;
  // Named operator_name because operator is a C++ keyword; the wire key is operator.
  std::optional<std::string> operator_name;
  std::optional<std::string> value;
  std::optional<std::string> effect;
  std::optional<std::int64_t> toleration_seconds;
  friend bool operator==(const PodTolerationInfo&, const PodTolerationInfo&) = default;
};

struct VolumeInfo {
  std::string name;
  std::string volume_type;
  std::optional<std::string> source;
  friend bool operator==(const VolumeInfo&, const VolumeInfo&) = default;
};

// Same members and wire keys as DeploymentConditionInfo and JobConditionInfo, but a distinct type,
// so values cannot be assigned between them even though their encoded forms match.
struct PodCondition {
  std::string condition_type;
  std::string status;
  std::optional<std::string> reason;
  std::optional<std::string> message;
  std::optional<std::string> last_transition;
  friend bool operator==(const PodCondition&, const PodCondition&) = default;
};

// node_selector here is a map, unlike the single optional string in the daemon set records, and
// tolerations are structured rather than plain strings.
struct PodDetail {
  std::string name;
  std::string namespace_name;
  std::optional<std::string> node;
  std::optional<K8sOwnerReference> controlled_by;
  std::string status;
  std::optional<std::string> ip;
  std::optional<std::string> qos_class;
  std::optional<std::string> service_account;
  K8sStringMap labels;
  K8sStringMap annotations;
  K8sStringMap node_selector;
  std::vector<PodTolerationInfo> tolerations;
  std::vector<K8sContainerDetail> containers;
  std::vector<PodCondition> conditions;
  std::vector<VolumeInfo> volumes;
  // K8sEventSummary comes from cluster_views.hpp, which is why that header is included.
  std::vector<K8sEventSummary> events;
  std::optional<std::string> created_at;
  friend bool operator==(const PodDetail&, const PodDetail&) = default;
};

// Each RecordDecl gives a record name, an empty doc string and a constexpr fields() tuple of
// key-to-member bindings; required binds a plain member, optional_null a std::optional member.
template <>
struct RecordDecl<K8sOwnerReference> {
  static constexpr std::string_view name = "K8sOwnerReference";
  static constexpr std::string_view doc = "";
  static constexpr auto fields() {
    using T = K8sOwnerReference;
    return std::make_tuple(required("apiVersion", &T::api_version), required("kind", &T::kind),
                           required("name", &T::name));
  }
};

template <>
struct RecordDecl<K8sContainerInfo> {
  static constexpr std::string_view name = "K8sContainerInfo";
  static constexpr std::string_view doc = "";
  static constexpr auto fields() {
    using T = K8sContainerInfo;
    return std::make_tuple(required("name", &T::name), required("image", &T::image), required("ready", &T::ready),
                           required("restartCount", &T::restart_count), required("state", &T::state),
                           optional_null("stateDetail", &T::state_detail));
  }
};

template <>
struct RecordDecl<PodSummary> {
  static constexpr std::string_view name = "PodSummary";
  static constexpr std::string_view doc = "";
  static constexpr auto fields() {
    using T = PodSummary;
    // controlledBy, ip and node are the nullable keys; every other key is required.
    return std::make_tuple(required("name", &T::name), required("namespace", &T::namespace_name),
                           optional_null("controlledBy", &T::controlled_by), required("labels", &T::labels),
                           required("status", &T::status), required("ready", &T::ready),
                           required("restarts", &T::restarts), required("age", &T::age),
                           optional_null("ip", &T::ip), optional_null("node", &T::node),
                           required("containers", &T::containers));
  }
};

template <>
struct RecordDecl<ContainerPortInfo> {
  static constexpr std::string_view name = "ContainerPortInfo";
  static constexpr std::string_view doc = "";
  static constexpr auto fields() {
    using T = ContainerPortInfo;
    // containerPort is the only required key; name, protocol and hostPort may be null.
    return std::make_tuple(optional_null("name", &T::name), required("containerPort", &T::container_port),
                           optional_null("protocol", &T::protocol), optional_null("hostPort", &T::host_port));
  }
};

template <>
struct RecordDecl<ContainerResources> {
  static constexpr std::string_view name = "ContainerResources";
  static constexpr std::string_view doc = "";
  static constexpr auto fields() {
    using T = ContainerResources;
    return std::make_tuple(optional_null("cpuRequest", &T::cpu_request), optional_null("cpuLimit", &T::cpu_limit),
                           optional_null("memoryRequest", &T::memory_request),
                           optional_null("memoryLimit", &T::memory_limit));
  }
};

template <>
struct RecordDecl<ContainerEnvSourceInfo> {
  static constexpr std::string_view name = "ContainerEnvSourceInfo";
  static constexpr std::string_view doc = "";
  static constexpr auto fields() {
    using T = ContainerEnvSourceInfo;
    return std::make_tuple(optional_null("name", &T::name), required("sourceType", &T::source_type),
                           required("source", &T::source), optional_null("prefix", &T::prefix),
                           required("optional", &T::optional));
  }
};

template <>
struct RecordDecl<K8sContainerDetail> {
  static constexpr std::string_view name = "K8sContainerDetail";
  static constexpr std::string_view doc = "";
  static constexpr auto fields() {
    using T = K8sContainerDetail;
    // The first six keys repeat K8sContainerInfo's list; ports through resources belong to this
    // view alone.
    return std::make_tuple(required("name", &T::name), required("image", &T::image), required("ready", &T::ready),
                           required("restartCount", &T::restart_count), required("state", &T::state),
                           optional_null("stateDetail", &T::state_detail), required("ports", &T::ports),
                           required("envCount", &T::env_count), required("envSources", &T::env_sources),
                           required("mounts", &T::mounts), optional_null("resources", &T::resources));
  }
};

template <>
struct RecordDecl<PodTolerationInfo> {
  static constexpr std::string_view name = "PodTolerationInfo";
  static constexpr std::string_view doc = "";
  static constexpr auto fields() {
    using T = PodTolerationInfo;
    return std::make_tuple(optional_null("key", &T::key), optional_null("operator", &T::operator_name),
                           optional_null("value", &T::value), optional_null("effect", &T::effect),
                           optional_null("tolerationSeconds", &T::toleration_seconds));
  }
};

template <>
struct RecordDecl<VolumeInfo> {
  static constexpr std::string_view name = "VolumeInfo";
  static constexpr std::string_view doc = "";
  static constexpr auto fields() {
    using T = VolumeInfo;
    return std::make_tuple(required("name", &T::name), required("volumeType", &T::volume_type),
                           optional_null("source", &T::source));
  }
};

template <>
struct RecordDecl<PodCondition> {
  static constexpr std::string_view name = "PodCondition";
  static constexpr std::string_view doc = "";
  static constexpr auto fields() {
    using T = PodCondition;
    return std::make_tuple(required("conditionType", &T::condition_type), required("status", &T::status),
                           optional_null("reason", &T::reason), optional_null("message", &T::message),
                           optional_null("lastTransition", &T::last_transition));
  }
};

template <>
struct RecordDecl<PodDetail> {
  static constexpr std::string_view name = "PodDetail";
  static constexpr std::string_view doc = "";
  static constexpr auto fields() {
    using T = PodDetail;
    // Every map and vector is bound as required, so an empty label map or event list still has its
    // key.
    return std::make_tuple(
        required("name", &T::name), required("namespace", &T::namespace_name), optional_null("node", &T::node),
        optional_null("controlledBy", &T::controlled_by), required("status", &T::status),
        optional_null("ip", &T::ip), optional_null("qosClass", &T::qos_class),
        optional_null("serviceAccount", &T::service_account), required("labels", &T::labels),
        required("annotations", &T::annotations), required("nodeSelector", &T::node_selector),
        required("tolerations", &T::tolerations), required("containers", &T::containers),
        required("conditions", &T::conditions), required("volumes", &T::volumes), required("events", &T::events),
        optional_null("createdAt", &T::created_at));
  }
};

}  // namespace kestrelyn::ipc
