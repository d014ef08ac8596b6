/*
 * Declares plain records for each controller kind's list row and detail view, each with a
 * RecordDecl specialization that binds camelCase wire keys to members and marks them required or
 * optional_null. DeploymentDetail and StatefulSetDetail hold their summary as a member and flatten
 * it. The daemon set, job and cron job details instead declare their identity fields again on
 * their own. Details nest shared records: PodSummary for the pods they list, K8sEventSummary for
 * events, PodTemplateInfo for the template and JobSummary for a cron job's recent jobs, so a
 * change to one of those reaches every record that nests it.
 */
#pragma once
// Workload controllers as their lists and details show them: deployments, daemon sets, stateful
// sets, replica sets, jobs and cron jobs.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "ipc-types/codec/declare.hpp"
#include "ipc-types/k8s/cluster_views.hpp"
#include "ipc-types/k8s/pod_views.hpp"

namespace kestrelyn::ipc {

// One deployment list row, also the first member of DeploymentDetail; ready is a string, while
// up_to_date and available are int32 counts that default to zero.
struct DeploymentSummary {
  std::string name;
  std::string namespace_name;
  std::string ready;
  std::int32_t up_to_date{};
  std::int32_t available{};
  std::string age;
  std::string strategy;
  bool paused{};
  // Held as a K8sStringMap from pod_views.hpp, the same header that supplies ContainerPortInfo
  // below.
  K8sStringMap selector;
  // Reuses ContainerPortInfo, so port fields and their nullability match those in the pod
  // description.
  std::vector<ContainerPortInfo> container_ports;
  friend bool operator==(const DeploymentSummary&, const DeploymentSummary&) = default;
};

// Name, image and optional resources for each container of a deployment; unlike K8sContainerDetail
// it carries no readiness, restart or state fields.
struct DeploymentContainerImageInfo {
  std::string name;
  std::string image;
  std::optional<ContainerResources> resources;
  friend bool operator==(const DeploymentContainerImageInfo&, const DeploymentContainerImageInfo&) = default;
};

// Same members and wire keys as PodCondition and JobConditionInfo, kept as its own type.
struct DeploymentConditionInfo {
  std::string condition_type;
  std::string status;
  std::optional<std::string> reason;
  std::optional<std::string> message;
  std::optional<std::string> last_transition;
  friend bool operator==(const DeploymentConditionInfo&, const DeploymentConditionInfo&) = default;
};

// Holds the summary as one member rather than repeating its fields; its RecordDecl flattens that
// member, so the encoded detail is a single object.
struct DeploymentDetail {
  DeploymentSummary summary;
  std::vector<DeploymentContainerImageInfo> container_images;
  std::vector<DeploymentConditionInfo> conditions;
  // Filled with PodSummary rows, so any change to PodSummary also changes this list and the pods
  // lists of the other details.
  std::vector<PodSummary> pods;
  std::vector<K8sEventSummary> events;
  friend bool operator==(const DeploymentDetail&, const DeploymentDetail&) = default;
};

// Template container with name, image and ports only; it has no resources, unlike
// DeploymentContainerImageInfo.
struct PodTemplateContainerInfo {
  std::string name;
  std::string image;
  std::vector<ContainerPortInfo> ports;
  friend bool operator==(const PodTemplateContainerInfo&, const PodTemplateContainerInfo&) = default;
};

// Shared by DaemonSetDetail, StatefulSetDetail, ReplicaSetSummary and JobDetail as a plain,
// non-optional member, so each of them encodes a template object even when its container list and
// label map are empty.
struct PodTemplateInfo {
  std::vector<PodTemplateContainerInfo> containers;
  K8sStringMap labels;
  friend bool operator==(const PodTemplateInfo&, const PodTemplateInfo&) = default;
};

// Five int32 counts that default to zero; node_selector is one optional string, not the map
// PodDetail uses.
struct DaemonSetSummary {
  std::string name;
  std::string namespace_name;
  std::int32_t desired{};
  std::int32_t current{};
  std::int32_t up_to_date{};
  std::int32_t available{};
  std::int32_t ready{};
  std::optional<std::string> node_selector;
  std::string age;
  friend bool operator==(const DaemonSetSummary&, const DaemonSetSummary&) = default;
};

// Repeats the summary's identity members instead of embedding DaemonSetSummary, and leaves out
// up_to_date and available, so the two types change independently.
struct DaemonSetDetail {
  std::string name;
  std::string namespace_name;
  std::int32_t desired{};
  std::int32_t current{};
  std::int32_t ready{};
  std::string update_strategy;
  std::optional<std::string> node_selector;
  // Tolerations are plain strings here, while PodDetail keeps structured PodTolerationInfo
  // entries.
  std::vector<std::string> tolerations;
  K8sStringMap labels;
  K8sStringMap annotations;
  PodTemplateInfo pod_template;
  std::vector<PodSummary> pods;
  std::vector<K8sEventSummary> events;
  std::optional<std::string> created_at;
  std::string age;
  friend bool operator==(const DaemonSetDetail&, const DaemonSetDetail&) = default;
};

// images is a list of strings with no container names attached.
struct StatefulSetSummary {
  std::string name;
  std::string namespace_name;
  std::string ready;
  std::string age;
  std::vector<std::string> images;
  friend bool operator==(const StatefulSetSummary&, const StatefulSetSummary&) = default;
};

// Embeds its summary like DeploymentDetail does; the flattened encoding puts name, namespace,
// ready, age and images beside updateStrategy and the rest.
struct StatefulSetDetail {
  StatefulSetSummary summary;
  std::string update_strategy;
  std::optional<std::string> service_name;
  K8sStringMap labels;
  K8sStringMap annotations;
  PodTemplateInfo pod_template;
  std::vector<PodSummary> pods;
  std::vector<K8sEventSummary> events;
  std::optional<std::string> created_at;
  friend bool operator==(const StatefulSetDetail&, const StatefulSetDetail&) = default;
};

// A list row that still carries a full PodTemplateInfo, so each row is heavier than the other
// summaries.
struct ReplicaSetSummary {
  std::string name;
  std::string namespace_name;
  // Signed 64-bit and optional; when empty it is written as null.
  std::optional<std::int64_t> revision;
  std::int32_t desired{};
  std::int32_t current{};
  std::int32_t ready{};
  // A single optional string, not the structured K8sOwnerReference that pods use.
  std::optional<std::string> owner;
  std::string age;
  PodTemplateInfo pod_template;
  friend bool operator==(const ReplicaSetSummary&, const ReplicaSetSummary&) = default;
};

// Serves both the job list and CronJobDetail's recent_jobs, so both show the same row shape.
struct JobSummary {
  std::string name;
  std::string namespace_name;
  std::optional<std::string> owner;
  std::string completions;
  std::optional<std::string> duration;
  std::string status;
  std::string age;
  friend bool operator==(const JobSummary&, const JobSummary&) = default;
};

struct JobConditionInfo {
  std::string condition_type;
  std::string status;
  std::optional<std::string> reason;
  std::optional<std::string> message;
  std::optional<std::string> last_transition;
  friend bool operator==(const JobConditionInfo&, const JobConditionInfo&) = default;
};

// Standalone record: its identity members are declared again rather than taken from a flattened
// JobSummary, so JobSummary changes do not reach it, and it has no owner.
struct JobDetail {
  std::string name;
  std::string namespace_name;
  std::string completions;
  std::int32_t parallelism{};
  std::int32_t backoff_limit{};
  std::optional<std::string> duration;
  std::string status;
  std::vector<JobConditionInfo> conditions;
  K8sStringMap labels;
  K8sStringMap annotations;
  PodTemplateInfo pod_template;
  std::vector<PodSummary> pods;
  std::vector<K8sEventSummary> events;
  std::optional<std::string> created_at;
  std::string age;
  friend bool operator==(const JobDetail&, const JobDetail&) = default;
};

// suspend is a required bool and active an int32 count; only last_schedule may be null.
struct CronJobSummary {
  std::string name;
  std::string namespace_name;
  std::string schedule;
  bool suspend{};
  std::optional<std::string> last_schedule;
  std::int32_t active{};
  std::string age;
  friend bool operator==(const CronJobSummary&, const CronJobSummary&) = default;
};

// Both history limits are required int32 counts that default to zero, while last_schedule and
// created_at may be null.
struct CronJobDetail {
  std::string name;
  std::string namespace_name;
  std::string schedule;
  bool suspend{};
  std::string concurrency_policy;
  std::int32_t successful_jobs_history_limit{};
  std::int32_t failed_jobs_history_limit{};
  std::optional<std::string> last_schedule;
  std::int32_t active{};
  K8sStringMap labels;
  K8sStringMap annotations;
  // Each recent job is a full JobSummary row.
  std::vector<JobSummary> recent_jobs;
  std::vector<K8sEventSummary> events;
  std::optional<std::string> created_at;
  std::string age;
  friend bool operator==(const CronJobDetail&, const CronJobDetail&) = default;
};

// Keys follow the struct's member order, and every one is required.
template <>
struct RecordDecl<DeploymentSummary> {
  static constexpr std::string_view name = "DeploymentSummary";
  static constexpr std::string_view doc = "";
  static constexpr auto fields() {
    using T = DeploymentSummary;
    return std::make_tuple(required("name", &T::name), required("namespace", &T::namespace_name),
                           required("ready", &T::ready), required("upToDate", &T::up_to_date),
                           required("available", &T::available), required("age", &T::age),
                           required("strategy", &T::strategy), required("paused", &T::paused),
                           required("selector", &T::selector), required("containerPorts", &T::container_ports));
  }
};

template <>
struct RecordDecl<DeploymentContainerImageInfo> {
  static constexpr std::string_view name = "DeploymentContainerImageInfo";
  static constexpr std::string_view doc = "";
  static constexpr auto fields() {
    using T = DeploymentContainerImageInfo;
    return std::make_tuple(required("name", &T::name), required("image", &T::image),
                           optional_null("resources", &T::resources));
  }
};

template <>
struct RecordDecl<DeploymentConditionInfo> {
  static constexpr std::string_view name = "DeploymentConditionInfo";
  static constexpr std::string_view doc = "";
  static constexpr auto fields() {
    using T = DeploymentConditionInfo;
    return std::make_tuple(required("conditionType", &T::condition_type), required("status", &T::status),
                           optional_null("reason", &T::reason), optional_null("message", &T::message),
                           optional_null("lastTransition", &T::last_transition));
  }
};

// The detail carries the summary's keys beside its own; answers are trees, so key order is moot.
template <>
struct RecordDecl<DeploymentDetail> {
  static constexpr std::string_view name = "DeploymentDetail";
  static constexpr std::string_view doc = "";
  static constexpr auto fields() {
    using T = DeploymentDetail;
    // flatten takes the place of a key, and the summary's keys are written at this level, so a key
    // added to DeploymentSummary must not reuse containerImages, conditions, pods or events.
    return std::make_tuple(flatten(&T::summary), required("containerImages", &T::container_images),
                           required("conditions", &T::conditions), required("pods", &T::pods),
                           required("events", &T::events));
  }
};

template <>
struct RecordDecl<PodTemplateContainerInfo> {
  static constexpr std::string_view name = "PodTemplateContainerInfo";
  static constexpr std::string_view doc = "";
  static constexpr auto fields() {
    using T = PodTemplateContainerInfo;
    return std::make_tuple(required("name", &T::name), required("image", &T::image), required("ports", &T::ports));
  }
};

template <>
struct RecordDecl<PodTemplateInfo> {
  static constexpr std::string_view name = "PodTemplateInfo";
  static constexpr std::string_view doc = "";
  static constexpr auto fields() {
    using T = PodTemplateInfo;
    return std::make_tuple(required("containers", &T::containers), required("labels", &T::labels));
  }
};

template <>
struct RecordDecl<DaemonSetSummary> {
  static constexpr std::string_view name = "DaemonSetSummary";
  static constexpr std::string_view doc = "";
  static constexpr auto fields() {
    using T = DaemonSetSummary;
    // nodeSelector is the only nullable key.
    return std::make_tuple(required("name", &T::name), required("namespace", &T::namespace_name),
                           required("desired", &T::desired), required("current", &T::current),
                           required("upToDate", &T::up_to_date), required("available", &T::available),
                           required("ready", &T::ready), optional_null("nodeSelector", &T::node_selector),
                           required("age", &T::age));
  }
};

template <>
struct RecordDecl<DaemonSetDetail> {
  static constexpr std::string_view name = "DaemonSetDetail";
  static constexpr std::string_view doc = "";
  static constexpr auto fields() {
    using T = DaemonSetDetail;
    // Declares name and namespace directly, with the same key spellings as the summary but without
    // sharing its type.
    return std::make_tuple(required("name", &T::name), required("namespace", &T::namespace_name),
                           required("desired", &T::desired), required("current", &T::current),
                           required("ready", &T::ready), required("updateStrategy", &T::update_strategy),
                           optional_null("nodeSelector", &T::node_selector),
                           required("tolerations", &T::tolerations), required("labels", &T::labels),
                           required("annotations", &T::annotations), required("podTemplate", &T::pod_template),
                           required("pods", &T::pods), required("events", &T::events),
                           optional_null("createdAt", &T::created_at), required("age", &T::age));
  }
};

template <>
struct RecordDecl<StatefulSetSummary> {
  static constexpr std::string_view name = "StatefulSetSummary";
  static constexpr std::string_view doc = "";
  static constexpr auto fields() {
    using T = StatefulSetSummary;
    return std::make_tuple(required("name", &T::name), required("namespace", &T::namespace_name),
                           required("ready", &T::ready), required("age", &T::age), required("images", &T::images));
  }
};

template <>
struct RecordDecl<StatefulSetDetail> {
  static constexpr std::string_view name = "StatefulSetDetail";
  static constexpr std::string_view doc = "";
  static constexpr auto fields() {
    using T = StatefulSetDetail;
    // Same flatten pattern as DeploymentDetail: a key in StatefulSetSummary must differ from
    // updateStrategy, serviceName, labels, annotations, podTemplate, pods, events and createdAt.
    return std::make_tuple(flatten(&T::summary), required("updateStrategy", &T::update_strategy),
                           optional_null("serviceName", &T::service_name), required("labels", &T::labels),
                           required("annotations", &T::annotations), required("podTemplate", &T::pod_template),
                           required("pods", &T::pods), required("events", &T::events),
                           optional_null("createdAt", &T::created_at));
  }
};

template <>
struct RecordDecl<ReplicaSetSummary> {
  static constexpr std::string_view name = "ReplicaSetSummary";
  static constexpr std::string_view doc = "";
  static constexpr auto fields() {
    using T = ReplicaSetSummary;
    // revision and owner are the nullable keys; podTemplate nests the whole template object in
    // every row.
    return std::make_tuple(required("name", &T::name), required("namespace", &T::namespace_name),
                           optional_null("revision", &T::revision), required("desired", &T::desired),
                           required("current", &T::current), required("ready", &T::ready),
                           optional_null("owner", &T::owner), required("age", &T::age),
                           required("podTemplate", &T::pod_template));
  }
};

template <>
struct RecordDecl<JobSummary> {
  static constexpr std::string_view name = "JobSummary";
  static constexpr std::string_view doc = "";
  static constexpr auto fields() {
    using T = JobSummary;
    // owner and duration are the nullable keys; completions and status are required strings.
    return std::make_tuple(required("name", &T::name), required("namespace", &T::namespace_name),
                           optional_null("owner", &T::owner), required("completions", &T::completions),
                           optional_null("duration", &T::duration), required("status", &T::status),
                           required("age", &T::age));
  }
};

template <>
struct RecordDecl<JobConditionInfo> {
  static constexpr std::string_view name = "JobConditionInfo";
  static constexpr std::string_view doc = "";
  static constexpr auto fields() {
    using T = JobConditionInfo;
    return std::make_tuple(required("conditionType", &T::condition_type), required("status", &T::status),
                           optional_null("reason", &T::reason), optional_null("message", &T::message),
                           optional_null("lastTransition", &T::last_transition));
  }
};

template <>
struct RecordDecl<JobDetail> {
  static constexpr std::string_view name = "JobDetail";
  static constexpr std::string_view doc = "";
  static constexpr auto fields() {
    using T = JobDetail;
    // Every collection key, from conditions through events, is required; only duration and
    // createdAt may be null.
    return std::make_tuple(required("name", &T::name), required("namespace", &T::namespace_name),
                           required("completions", &T::completions), required("parallelism", &T::parallelism),
                           required("backoffLimit", &T::backoff_limit), optional_null("duration", &T::duration),
                           required("status", &T::status), required("conditions", &T::conditions),
                           required("labels", &T::labels), required("annotations", &T::annotations),
                           required("podTemplate", &T::pod_template), required("pods", &T::pods),
                           required("events", &T::events), optional_null("createdAt", &T::created_at),
                           required("age", &T::age));
  }
};

template <>
struct RecordDecl<CronJobSummary> {
  static constexpr std::string_view name = "CronJobSummary";
  static constexpr std::string_view doc = "";
  static constexpr auto fields() {
    using T = CronJobSummary;
    return std::make_tuple(required("name", &T::name), required("namespace", &T::namespace_name),
                           required("schedule", &T::schedule), required("suspend", &T::suspend),
                           optional_null("lastSchedule", &T::last_schedule), required("active", &T::active),
                           required("age", &T::age));
  }
};

template <>
struct RecordDecl<CronJobDetail> {
  static constexpr std::string_view name = "CronJobDetail";
  static constexpr std::string_view doc = "";
  static constexpr auto fields() {
    using T = CronJobDetail;
    // recentJobs encodes each entry through JobSummary's own fields(), so owner and duration may
    // be null inside it.
    return std::make_tuple(
        required("name", &T::name), required("namespace", &T::namespace_name), required("schedule", &T::schedule),
        required("suspend", &T::suspend), required("concurrencyPolicy", &T::concurrency_policy),
        required("successfulJobsHistoryLimit", &T::successful_jobs_history_limit),
        required("failedJobsHistoryLimit", &T::failed_jobs_history_limit),
        optional_null("lastSchedule", &T::last_schedule), required("active", &T::active),
        required("labels", &T::labels), required("annotations", &T::annotations),
        required("recentJobs", &T::recent_jobs), required("events", &T::events),
        optional_null("createdAt", &T::created_at), required("age", &T::age));
  }
};

}  // namespace kestrelyn::ipc
