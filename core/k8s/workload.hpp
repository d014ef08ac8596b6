/*
 * Declares two groups. Pure converters read a controller's JSON into ipc views and never fail.
 * Coroutines go through KubeClient and return either a view or a CoreError. The list coroutines
 * take Namespace, an optional name, while the get coroutines take a definite namespace and object
 * name.
 */
#pragma once
// Workload controllers: daemon sets, stateful sets, replica sets, jobs and cron jobs, with the
// pod-template pieces they share.

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/error/core_error.hpp"
#include "core/k8s/client.hpp"
#include "core/k8s/object.hpp"
#include "ipc-types/k8s/workload_views.hpp"

namespace kestrelyn::k8s::workload {

// The given JSON object as a string map.
StringMap metadata_map(const Json* map);
ipc::PodTemplateInfo empty_pod_template();
// Labels and containers of a spec.template object.
ipc::PodTemplateInfo extract_pod_template(const Json& pod_template);
// "disk=ssd,zone=a" by key; absent when the template names no node selector.
std::optional<std::string> node_selector_text(const Json& object);
// "key:effect" for operator Exists, otherwise "key=value:effect".
std::string toleration_text(const Json& toleration);
// The deployment revision annotation as a number. It is absent unless the whole text, optionally
// signed, parses.
std::optional<std::int64_t> replica_set_revision(const Json& object);

ipc::DaemonSetSummary daemon_set_to_summary(const Json& object);
ipc::StatefulSetSummary stateful_set_to_summary(const Json& object);
ipc::ReplicaSetSummary replica_set_to_summary(const Json& object);

// "45s", "1m0s", "25h1m" for a finished job; absent while it runs.
std::optional<std::string> job_duration(const Json& job);
// Owner, first true condition (or "Running"), completions and duration of one job.
ipc::JobSummary job_to_summary(const Json& job);
// The job's conditions sorted by type.
std::vector<ipc::JobConditionInfo> job_conditions(const Json& job);
ipc::CronJobSummary cron_job_to_summary(const Json& cron_job);
// True when the job holds a batch/v1 CronJob controller reference matching the cron job's uid, or
// its name when the cron job has no uid.
bool cron_job_owns_job(const Json& cron_job, const Json& job);

using Namespace = std::optional<std::string>;

boost::asio::awaitable<std::expected<ipc::K8sListResult<ipc::DaemonSetSummary>, error::CoreError>> list_daemon_sets(
    KubeClient client, Namespace namespace_name);
boost::asio::awaitable<std::expected<ipc::K8sListResult<ipc::StatefulSetSummary>, error::CoreError>>
list_stateful_sets(KubeClient client, Namespace namespace_name);
boost::asio::awaitable<std::expected<ipc::K8sListResult<ipc::ReplicaSetSummary>, error::CoreError>>
list_replica_sets(KubeClient client, Namespace namespace_name);
boost::asio::awaitable<std::expected<ipc::K8sListResult<ipc::JobSummary>, error::CoreError>> list_jobs(
    KubeClient client, Namespace namespace_name);
boost::asio::awaitable<std::expected<ipc::K8sListResult<ipc::CronJobSummary>, error::CoreError>> list_cron_jobs(
    KubeClient client, Namespace namespace_name);

boost::asio::awaitable<std::expected<ipc::DaemonSetDetail, error::CoreError>> get_daemon_set(
    KubeClient client, std::string namespace_name, std::string name);
boost::asio::awaitable<std::expected<ipc::StatefulSetDetail, error::CoreError>> get_stateful_set(
    KubeClient client, std::string namespace_name, std::string name);
// Only the summary, with no events or pods.
boost::asio::awaitable<std::expected<ipc::ReplicaSetSummary, error::CoreError>> get_replica_set(
    KubeClient client, std::string namespace_name, std::string name);
boost::asio::awaitable<std::expected<ipc::JobDetail, error::CoreError>> get_job(KubeClient client,
                                                                               std::string namespace_name,
                                                                               std::string name);
boost::asio::awaitable<std::expected<ipc::CronJobDetail, error::CoreError>> get_cron_job(KubeClient client,
                                                                                        std::string namespace_name,
                                                                                        std::string name);

}  // namespace kestrelyn::k8s::workload
