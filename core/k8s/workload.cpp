/*
 * Turns Kubernetes workload controllers (daemon sets, stateful sets, replica sets, jobs and cron
 * jobs), read as JSON through KubeClient, into the ipc summary and detail views. Each list
 * function makes one list call and hands the raw result, with the matching *_to_summary converter,
 * to list_answer. Most get functions read the object, then its related events, then either the
 * pods its selector matches or, for cron jobs, the namespace's jobs it owns. They await these one
 * at a time and return the first failure. Absent fields fall back to empty strings, zeros or fixed
 * defaults rather than failing.
 */
#include "core/k8s/workload.hpp"

#include <algorithm>
#include <charconv>

#include "core/k8s/event.hpp"
#include "core/k8s/pod.hpp"
#include "core/k8s/resources.hpp"
#include "core/k8s/response.hpp"
#include "ipc-types/codec/utc_time.hpp"

namespace kestrelyn::k8s::workload {

namespace asio = boost::asio;
using error::CoreError;

namespace {

// Reads an RFC 3339 text at `path` leniently and returns nanoseconds since the epoch. It is absent
// when the field is missing or does not parse. The product is formed in __int128, so no seconds
// value can overflow the multiply: unix_seconds 10 with nanoseconds 5 gives 10'000'000'005.
std::optional<__int128> instant_ns(const Json& object, std::initializer_list<std::string_view> path) {
  auto text = text_at(&object, path);
  if (!text) return std::nullopt;
  auto read = ipc::read_rfc3339(*text, ipc::Rfc3339Reading::Lenient);
  if (!read) return std::nullopt;
  return static_cast<__int128>(read->unix_seconds) * 1'000'000'000 + read->nanoseconds;
}

// One PodSummary per entry of the list's "items" array, in list order.
std::vector<ipc::PodSummary> pod_rows(const Json& list) {
  std::vector<ipc::PodSummary> rows;
  for (const auto& item : array_at(&list, {"items"})) rows.push_back(pod::pod_to_summary(item));
  return rows;
}

// Falls back to an empty PodTemplateInfo when the object has no spec.template, so callers never
// see a missing template.
ipc::PodTemplateInfo template_of(const Json& object) {
  const Json* pod_template = member(object, {"spec", "template"});
  return pod_template ? extract_pod_template(*pod_template) : empty_pod_template();
}

// Always engaged despite the optional type. A kind of Deployment and a name of web give
// "Deployment/web". Missing parts become empty text, so a bare reference gives "/".
std::optional<std::string> owner_text(const Json& owner) {
  return text_or(&owner, {"kind"}, "") + "/" + text_or(&owner, {"name"}, "");
}

// The pods a controller's selector matches; none, without a request, when it has no selector.
asio::awaitable<std::expected<std::vector<ipc::PodSummary>, CoreError>> selected_pods(KubeClient client,
                                                                                     std::string namespace_name,
                                                                                     std::optional<std::string> query) {
  // An absent or empty query returns no pods without a request. An empty label selector would
  // otherwise list every pod in the namespace.
  if (!query || query->empty()) co_return std::vector<ipc::PodSummary>{};
  auto listed_op = client.list(resources::kPods, namespace_name, ListOptions{.label_selector = *query});
  auto listed = co_await std::move(listed_op);
  // Client failures are translated with kube_error. The other failures below already arrive as
  // CoreError.
  if (!listed) co_return std::unexpected(kube_error(listed.error()));
  co_return pod_rows(*listed);
}

}  // namespace

// An empty path reads `map` itself as the string map.
StringMap metadata_map(const Json* map) { return string_map_at(map, {}); }

ipc::PodTemplateInfo empty_pod_template() { return {}; }

// Labels come from metadata.labels, and there is one container per spec.containers entry, in
// order. A missing name or image becomes empty text.
ipc::PodTemplateInfo extract_pod_template(const Json& pod_template) {
  ipc::PodTemplateInfo info;
  info.labels = string_map_at(&pod_template, {"metadata", "labels"});
  for (const auto& container : array_at(&pod_template, {"spec", "containers"})) {
    info.containers.push_back({.name = text_or(&container, {"name"}, ""),
                               .image = text_or(&container, {"image"}, ""),
                               .ports = pod::container_ports(container)});
  }
  return info;
}

// A nodeSelector that is present but empty yields an engaged empty string, which differs from
// absent. Pairs are joined as key=value with a comma only between them.
std::optional<std::string> node_selector_text(const Json& object) {
  const Json* selector = member(object, {"spec", "template", "spec", "nodeSelector"});
  if (selector == nullptr) return std::nullopt;
  std::string text;
  for (const auto& [key, value] : string_map_at(selector, {})) {
    if (!text.empty()) text += ',';
    text += key + "=" + value;
  }
  return text;
}

// Renders "key:effect" for operator Exists, e.g. "gpu:NoSchedule". Any other or missing operator
// gives "key=value:effect", e.g. "gpu=true:NoSchedule". Missing parts are empty, so a toleration
// holding only operator Exists renders ":".
std::string toleration_text(const Json& toleration) {
  const auto key = text_or(&toleration, {"key"}, "");
  const auto effect = text_or(&toleration, {"effect"}, "");
  if (text_at(&toleration, {"operator"}) == "Exists") return key + ":" + effect;
  return key + "=" + text_or(&toleration, {"value"}, "") + ":" + effect;
}

// Parses the deployment.kubernetes.io/revision annotation as a signed 64-bit number. It is absent
// when the annotation is missing, partly non-numeric or out of range. "+7" gives 7, "-3" gives -3,
// and "12x" or "" give nothing.
std::optional<std::int64_t> replica_set_revision(const Json& object) {
  auto text = text_at(&object, {"metadata", "annotations", "deployment.kubernetes.io/revision"});
  if (!text) return std::nullopt;
  std::string_view digits = *text;
  // std::from_chars rejects a leading '+', so one is stripped by hand first.
  const bool plus = !digits.empty() && digits.front() == '+';
  if (plus) digits.remove_prefix(1);
  // Rejects a bare "+" and a doubled sign. Without the second test "+-5" would parse as -5.
  if (digits.empty() || (plus && digits.front() == '-')) return std::nullopt;
  std::int64_t value = 0;
  const char* end = digits.data() + digits.size();
  auto [at, ec] = std::from_chars(digits.data(), end, value);
  // A short parse such as "3 " leaves `at` before `end`. The whole text must be digits.
  if (ec != std::errc() || at != end) return std::nullopt;
  return value;
}

// Counts are read relative to status, with 0 for any count that is absent.
ipc::DaemonSetSummary daemon_set_to_summary(const Json& object) {
  const Json* status = member(object, {"status"});
  return {.name = text_or(&object, {"metadata", "name"}, ""),
          .namespace_name = text_or(&object, {"metadata", "namespace"}, ""),
          .desired = int32_or(status, {"desiredNumberScheduled"}, 0),
          .current = int32_or(status, {"currentNumberScheduled"}, 0),
          .up_to_date = int32_or(status, {"updatedNumberScheduled"}, 0),
          .available = int32_or(status, {"numberAvailable"}, 0),
          .ready = int32_or(status, {"numberReady"}, 0),
          .node_selector = node_selector_text(object),
          .age = object_age(object)};
}

// Images come from the pod template's containers, in order, skipping containers without an image
// field. Ready is readyReplicas over spec.replicas: 2 of 3 gives "2/3", and absent counts show as
// 0.
ipc::StatefulSetSummary stateful_set_to_summary(const Json& object) {
  std::vector<std::string> images;
  for (const auto& container : array_at(&object, {"spec", "template", "spec", "containers"})) {
    if (auto image = text_at(&container, {"image"})) images.push_back(std::move(*image));
  }
  return {.name = text_or(&object, {"metadata", "name"}, ""),
          .namespace_name = text_or(&object, {"metadata", "namespace"}, ""),
          .ready = std::to_string(int32_or(&object, {"status", "readyReplicas"}, 0)) + "/" +
                   std::to_string(int32_or(&object, {"spec", "replicas"}, 0)),
          .age = object_age(object),
          .images = std::move(images)};
}

ipc::ReplicaSetSummary replica_set_to_summary(const Json& object) {
  std::optional<std::string> owner;
  const auto& owners = array_at(&object, {"metadata", "ownerReferences"});
  // Takes the first owner reference whatever its controller flag, unlike job_to_summary.
  if (!owners.empty()) owner = owner_text(owners.front());
  return {.name = text_or(&object, {"metadata", "name"}, ""),
          .namespace_name = text_or(&object, {"metadata", "namespace"}, ""),
          .revision = replica_set_revision(object),
          .desired = int32_or(&object, {"spec", "replicas"}, 0),
          .current = int32_or(&object, {"status", "replicas"}, 0),
          .ready = int32_or(&object, {"status", "readyReplicas"}, 0),
          .owner = std::move(owner),
          .age = object_age(object),
          .pod_template = template_of(object)};
}

// Both startTime and completionTime must parse. The difference is truncated toward zero to whole
// seconds: 59.9 s gives "59s", 3725 s gives 1h and then 125 s of remainder, so "1h2m". A
// completion before the start gives a negative count printed in seconds, e.g. "-5s".
std::optional<std::string> job_duration(const Json& job) {
  auto start = instant_ns(job, {"status", "startTime"});
  auto end = instant_ns(job, {"status", "completionTime"});
  if (!start || !end) return std::nullopt;
  // Divides in __int128 before narrowing, so only whole seconds reach int64.
  const auto s = static_cast<std::int64_t>((*end - *start) / 1'000'000'000);
  if (s < 60) return std::to_string(s) + "s";
  if (s < 3600) return std::to_string(s / 60) + "m" + std::to_string(s % 60) + "s";
  return std::to_string(s / 3600) + "h" + std::to_string((s % 3600) / 60) + "m";
}

ipc::JobSummary job_to_summary(const Json& job) {
  std::optional<std::string> owner;
  const auto& owners = array_at(&job, {"metadata", "ownerReferences"});
  // Prefers the reference marked controller:true and falls back to the first reference when none
  // is marked.
  for (const auto& reference : owners) {
    if (bool_at(&reference, {"controller"}).value_or(false)) {
      owner = owner_text(reference);
      break;
    }
  }
  if (!owner && !owners.empty()) owner = owner_text(owners.front());
  std::string status = "Running";
  // Status is the type of the first condition whose status is "True". Conditions [Suspended False,
  // Complete True] give "Complete", and no true condition leaves "Running".
  for (const auto& condition : array_at(&job, {"status", "conditions"})) {
    if (text_at(&condition, {"status"}) == "True") {
      status = text_or(&condition, {"type"}, "");
      break;
    }
  }
  // spec.completions defaults to 1, so a job with no counts shows "0/1".
  return {.name = text_or(&job, {"metadata", "name"}, ""),
          .namespace_name = text_or(&job, {"metadata", "namespace"}, ""),
          .owner = std::move(owner),
          .completions = std::to_string(int32_or(&job, {"status", "succeeded"}, 0)) + "/" +
                         std::to_string(int32_or(&job, {"spec", "completions"}, 1)),
          .duration = job_duration(job),
          .status = std::move(status),
          .age = object_age(job)};
}

// One entry per status condition, with reason, message and time absent when missing.
std::vector<ipc::JobConditionInfo> job_conditions(const Json& job) {
  std::vector<ipc::JobConditionInfo> conditions;
  for (const auto& condition : array_at(&job, {"status", "conditions"})) {
    conditions.push_back({.condition_type = text_or(&condition, {"type"}, ""),
                          .status = text_or(&condition, {"status"}, ""),
                          .reason = text_at(&condition, {"reason"}),
                          .message = text_at(&condition, {"message"}),
                          .last_transition = time_at(&condition, {"lastTransitionTime"})});
  }
  // stable_sort orders the conditions by type text, so "Complete" sorts before "Failed".
  // Conditions sharing a type keep the API's order.
  std::stable_sort(conditions.begin(), conditions.end(),
                   [](const auto& a, const auto& b) { return a.condition_type < b.condition_type; });
  return conditions;
}

ipc::CronJobSummary cron_job_to_summary(const Json& cron_job) {
  return {.name = text_or(&cron_job, {"metadata", "name"}, ""),
          .namespace_name = text_or(&cron_job, {"metadata", "namespace"}, ""),
          .schedule = text_or(&cron_job, {"spec", "schedule"}, ""),
          .suspend = bool_at(&cron_job, {"spec", "suspend"}).value_or(false),
          .last_schedule = time_at(&cron_job, {"status", "lastScheduleTime"}),
          .active = static_cast<std::int32_t>(array_at(&cron_job, {"status", "active"}).size()),
          .age = object_age(cron_job)};
}

// A job belongs to a cron job only through a controller reference of apiVersion batch/v1 and kind
// CronJob. When the cron job has a uid, the reference's uid must equal it. Only without a uid are
// the names compared.
bool cron_job_owns_job(const Json& cron_job, const Json& job) {
  const auto uid = text_at(&cron_job, {"metadata", "uid"});
  const auto name = text_or(&cron_job, {"metadata", "name"}, "");
  for (const auto& reference : array_at(&job, {"metadata", "ownerReferences"})) {
    if (text_at(&reference, {"apiVersion"}) != "batch/v1" || text_at(&reference, {"kind"}) != "CronJob" ||
        !bool_at(&reference, {"controller"}).value_or(false)) {
      continue;
    }
    if (uid ? text_at(&reference, {"uid"}) == *uid : text_at(&reference, {"name"}) == name) return true;
  }
  return false;
}

// One unfiltered list call over list_scope(namespace_name). list_answer receives the raw result
// together with the converter applied to each item.
asio::awaitable<std::expected<ipc::K8sListResult<ipc::DaemonSetSummary>, CoreError>> list_daemon_sets(
    KubeClient client, Namespace namespace_name) {
  auto listed_op = client.list(resources::kDaemonSets, list_scope(namespace_name), {});
  auto listed = co_await std::move(listed_op);
  co_return list_answer<ipc::DaemonSetSummary>(listed, &daemon_set_to_summary);
}

asio::awaitable<std::expected<ipc::K8sListResult<ipc::StatefulSetSummary>, CoreError>> list_stateful_sets(
    KubeClient client, Namespace namespace_name) {
  // Same shape as list_daemon_sets with the stateful set converter.
  auto listed_op = client.list(resources::kStatefulSets, list_scope(namespace_name), {});
  auto listed = co_await std::move(listed_op);
  co_return list_answer<ipc::StatefulSetSummary>(listed, &stateful_set_to_summary);
}

asio::awaitable<std::expected<ipc::K8sListResult<ipc::ReplicaSetSummary>, CoreError>> list_replica_sets(
    KubeClient client, Namespace namespace_name) {
  // Same shape, with each item converted by replica_set_to_summary.
  auto listed_op = client.list(resources::kReplicaSets, list_scope(namespace_name), {});
  auto listed = co_await std::move(listed_op);
  co_return list_answer<ipc::ReplicaSetSummary>(listed, &replica_set_to_summary);
}

asio::awaitable<std::expected<ipc::K8sListResult<ipc::JobSummary>, CoreError>> list_jobs(KubeClient client,
                                                                                        Namespace namespace_name) {
  // Same shape, with each item converted by job_to_summary.
  auto listed_op = client.list(resources::kJobs, list_scope(namespace_name), {});
  auto listed = co_await std::move(listed_op);
  co_return list_answer<ipc::JobSummary>(listed, &job_to_summary);
}

asio::awaitable<std::expected<ipc::K8sListResult<ipc::CronJobSummary>, CoreError>> list_cron_jobs(
    KubeClient client, Namespace namespace_name) {
  // Same shape, with each item converted by cron_job_to_summary.
  auto listed_op = client.list(resources::kCronJobs, list_scope(namespace_name), {});
  auto listed = co_await std::move(listed_op);
  co_return list_answer<ipc::CronJobSummary>(listed, &cron_job_to_summary);
}

// Awaits the object, then its related events, then its selected pods. It stops at the first
// failure, so a missing object makes no further requests. The detail reuses the summary's fields
// by moving them out, adds rendered tolerations, and defaults the update strategy to
// "RollingUpdate".
asio::awaitable<std::expected<ipc::DaemonSetDetail, CoreError>> get_daemon_set(KubeClient client,
                                                                              std::string namespace_name,
                                                                              std::string name) {
  auto read_op = client.get(resources::kDaemonSets, namespace_name, name);
  auto read = co_await std::move(read_op);
  if (!read) co_return std::unexpected(kube_error(read.error()));
  auto events_op = event::related_events(client, namespace_name, name, std::nullopt);
  auto events = co_await std::move(events_op);
  if (!events) co_return std::unexpected(std::move(events).error());
  const Json& object = *read;
  // A missing spec yields no query, and selected_pods then returns an empty list without calling
  // the API.
  auto query = member(object, {"spec"}) ? pod::label_selector_to_query(member(object, {"spec", "selector"}))
                                        : std::nullopt;
  auto pods_op = selected_pods(client, namespace_name, std::move(query));
  auto pods = co_await std::move(pods_op);
  if (!pods) co_return std::unexpected(std::move(pods).error());
  auto summary = daemon_set_to_summary(object);
  std::vector<std::string> tolerations;
  // One text per toleration in the pod template, in order, rendered by toleration_text.
  for (const auto& toleration : array_at(&object, {"spec", "template", "spec", "tolerations"})) {
    tolerations.push_back(toleration_text(toleration));
  }
  co_return ipc::DaemonSetDetail{.name = std::move(summary.name),
                                 .namespace_name = std::move(summary.namespace_name),
                                 .desired = summary.desired,
                                 .current = summary.current,
                                 .ready = summary.ready,
                                 .update_strategy = text_or(&object, {"spec", "updateStrategy", "type"}, "RollingUpdate"),
                                 .node_selector = std::move(summary.node_selector),
                                 .tolerations = std::move(tolerations),
                                 .labels = metadata_map(member(object, {"metadata", "labels"})),
                                 .annotations = metadata_map(member(object, {"metadata", "annotations"})),
                                 .pod_template = template_of(object),
                                 .pods = std::move(*pods),
                                 .events = std::move(*events),
                                 .created_at = time_at(&object, {"metadata", "creationTimestamp"}),
                                 .age = std::move(summary.age)};
}

// Follows the same order as get_daemon_set: object, then events, then selected pods.
asio::awaitable<std::expected<ipc::StatefulSetDetail, CoreError>> get_stateful_set(KubeClient client,
                                                                                  std::string namespace_name,
                                                                                  std::string name) {
  auto read_op = client.get(resources::kStatefulSets, namespace_name, name);
  auto read = co_await std::move(read_op);
  if (!read) co_return std::unexpected(kube_error(read.error()));
  auto events_op = event::related_events(client, namespace_name, name, std::nullopt);
  auto events = co_await std::move(events_op);
  if (!events) co_return std::unexpected(std::move(events).error());
  const Json& object = *read;
  auto query = member(object, {"spec"}) ? pod::label_selector_to_query(member(object, {"spec", "selector"}))
                                        : std::nullopt;
  auto pods_op = selected_pods(client, namespace_name, std::move(query));
  auto pods = co_await std::move(pods_op);
  if (!pods) co_return std::unexpected(std::move(pods).error());
  std::optional<std::string> service_name;
  // The service name is engaged only when a spec exists. It is empty text when that spec has no
  // serviceName.
  if (member(object, {"spec"})) service_name = text_or(&object, {"spec", "serviceName"}, "");
  co_return ipc::StatefulSetDetail{.summary = stateful_set_to_summary(object),
                                   .update_strategy =
                                       text_or(&object, {"spec", "updateStrategy", "type"}, "RollingUpdate"),
                                   .service_name = std::move(service_name),
                                   .labels = metadata_map(member(object, {"metadata", "labels"})),
                                   .annotations = metadata_map(member(object, {"metadata", "annotations"})),
                                   .pod_template = template_of(object),
                                   .pods = std::move(*pods),
                                   .events = std::move(*events),
                                   .created_at = time_at(&object, {"metadata", "creationTimestamp"})};
}

// Only the object itself is read: no events or pods are fetched for a replica set.
asio::awaitable<std::expected<ipc::ReplicaSetSummary, CoreError>> get_replica_set(KubeClient client,
                                                                                 std::string namespace_name,
                                                                                 std::string name) {
  auto read_op = client.get(resources::kReplicaSets, namespace_name, name);
  auto read = co_await std::move(read_op);
  if (!read) co_return std::unexpected(kube_error(read.error()));
  co_return replica_set_to_summary(*read);
}

// Reads the object, then its events, then its pods. Unlike the other kinds it always requests
// pods. Parallelism defaults to 1 and backoffLimit to 6 when unset.
asio::awaitable<std::expected<ipc::JobDetail, CoreError>> get_job(KubeClient client, std::string namespace_name,
                                                                 std::string name) {
  auto read_op = client.get(resources::kJobs, namespace_name, name);
  auto read = co_await std::move(read_op);
  if (!read) co_return std::unexpected(kube_error(read.error()));
  auto events_op = event::related_events(client, namespace_name, name, std::nullopt);
  auto events = co_await std::move(events_op);
  if (!events) co_return std::unexpected(std::move(events).error());
  const Json& job = *read;
  std::optional<std::string> query;
  if (member(job, {"spec"})) query = pod::label_selector_to_query(member(job, {"spec", "selector"}));
  // Falls back to the job-name label when there is no usable selector: a job named backup queries
  // "job-name=backup".
  if (!query || query->empty()) query = "job-name=" + name;
  auto pods_op = selected_pods(client, namespace_name, std::move(query));
  auto pods = co_await std::move(pods_op);
  if (!pods) co_return std::unexpected(std::move(pods).error());
  auto summary = job_to_summary(job);
  co_return ipc::JobDetail{.name = std::move(summary.name),
                           .namespace_name = std::move(summary.namespace_name),
                           .completions = std::move(summary.completions),
                           .parallelism = int32_or(&job, {"spec", "parallelism"}, 1),
                           .backoff_limit = int32_or(&job, {"spec", "backoffLimit"}, 6),
                           .duration = std::move(summary.duration),
                           .status = std::move(summary.status),
                           .conditions = job_conditions(job),
                           .labels = metadata_map(member(job, {"metadata", "labels"})),
                           .annotations = metadata_map(member(job, {"metadata", "annotations"})),
                           .pod_template = template_of(job),
                           .pods = std::move(*pods),
                           .events = std::move(*events),
                           .created_at = time_at(&job, {"metadata", "creationTimestamp"}),
                           .age = std::move(summary.age)};
}

// After the object and its events, lists every job in the namespace and keeps, in list order,
// those cron_job_owns_job accepts. Each kept job is summarized. Unset policies default to "Allow",
// 3 and 1.
asio::awaitable<std::expected<ipc::CronJobDetail, CoreError>> get_cron_job(KubeClient client,
                                                                          std::string namespace_name,
                                                                          std::string name) {
  auto read_op = client.get(resources::kCronJobs, namespace_name, name);
  auto read = co_await std::move(read_op);
  if (!read) co_return std::unexpected(kube_error(read.error()));
  auto events_op = event::related_events(client, namespace_name, name, std::nullopt);
  auto events = co_await std::move(events_op);
  if (!events) co_return std::unexpected(std::move(events).error());
  auto jobs_op = client.list(resources::kJobs, namespace_name, {});
  auto jobs = co_await std::move(jobs_op);
  if (!jobs) co_return std::unexpected(kube_error(jobs.error()));
  const Json& cron_job = *read;
  std::vector<ipc::JobSummary> recent;
  for (const auto& job : array_at(&*jobs, {"items"})) {
    if (cron_job_owns_job(cron_job, job)) recent.push_back(job_to_summary(job));
  }
  auto summary = cron_job_to_summary(cron_job);
  co_return ipc::CronJobDetail{
      .name = std::move(summary.name),
      .namespace_name = std::move(summary.namespace_name),
      .schedule = std::move(summary.schedule),
      .suspend = summary.suspend,
      .concurrency_policy = text_or(&cron_job, {"spec", "concurrencyPolicy"}, "Allow"),
      .successful_jobs_history_limit = int32_or(&cron_job, {"spec", "successfulJobsHistoryLimit"}, 3),
      .failed_jobs_history_limit = int32_or(&cron_job, {"spec", "failedJobsHistoryLimit"}, 1),
      .last_schedule = std::move(summary.last_schedule),
      .active = summary.active,
      .labels = metadata_map(member(cron_job, {"metadata", "labels"})),
      .annotations = metadata_map(member(cron_job, {"metadata", "annotations"})),
      .recent_jobs = std::move(recent),
      .events = std::move(*events),
      .created_at = time_at(&cron_job, {"metadata", "creationTimestamp"}),
      .age = std::move(summary.age)};
}

}  // namespace kestrelyn::k8s::workload
