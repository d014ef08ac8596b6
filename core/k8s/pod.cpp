/*
 * Converts pod JSON into summary and detail views, lists and describes pods, and fetches container
 * logs. describe_pod reads the pod and its events together and fails when either read fails. Logs
 * go through fixed steps: apply_log_defaults checks and clamps the caller's parameters into a
 * FetchPodLogsSpec, and build_fetch_log_params turns that spec into the query. fetch_pod_logs then
 * reads the text with a byte cap and rejects invalid UTF-8, and truncate_log_lines cuts the text
 * to the limit on a character boundary and splits it into lines, separating timestamps when asked.
 */
#include "core/k8s/pod.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>

#include "core/k8s/event.hpp"
#include "core/k8s/object.hpp"
#include "core/k8s/resources.hpp"
#include "core/k8s/response.hpp"
#include "base/text/utf8.hpp"
#include "ipc-types/codec/utc_time.hpp"

namespace kestrelyn::k8s::pod {

namespace asio = boost::asio;
using error::CoreError;

namespace {

// Both the summary and the detail read the same containerStatuses array. It is empty when the
// array is absent.
const Json& container_statuses(const Json& pod) { return array_at(&pod, {"status", "containerStatuses"}); }

ipc::K8sContainerInfo extract_container_info(const Json& status) {
  // A status without a state object reads as "unknown" with no detail.
  auto [state, detail] = extract_container_state(member(status, {"state"}));
  return {.name = text_or(&status, {"name"}, ""),
          .image = text_or(&status, {"image"}, ""),
          .ready = bool_at(&status, {"ready"}).value_or(false),
          .restart_count = int32_or(&status, {"restartCount"}, 0),
          .state = std::move(state),
          .state_detail = std::move(detail)};
}

ipc::PodTolerationInfo toleration_to_info(const Json& toleration) {
  // Every field is optional. tolerationSeconds is kept only when it is a whole number.
  return {.key = text_at(&toleration, {"key"}),
          .operator_name = text_at(&toleration, {"operator"}),
          .value = text_at(&toleration, {"value"}),
          .effect = text_at(&toleration, {"effect"}),
          .toleration_seconds = integer_at(&toleration, {"tolerationSeconds"})};
}

ipc::VolumeInfo volume_info(const Json& volume) {
  ipc::VolumeInfo info{.name = text_or(&volume, {"name"}, ""), .volume_type = "Other", .source = std::nullopt};
  // The first source key found, in this order, decides the type. Only ConfigMap, Secret, PVC and
  // HostPath carry a source name or path; other kinds that are not listed here stay "Other".
  if (member(volume, {"configMap"})) {
    info.volume_type = "ConfigMap";
    info.source = text_at(&volume, {"configMap", "name"});
  } else if (member(volume, {"secret"})) {
    info.volume_type = "Secret";
    info.source = text_at(&volume, {"secret", "secretName"});
  } else if (member(volume, {"persistentVolumeClaim"})) {
    info.volume_type = "PVC";
    info.source = text_at(&volume, {"persistentVolumeClaim", "claimName"});
  } else if (member(volume, {"emptyDir"})) {
    info.volume_type = "EmptyDir";
  } else if (member(volume, {"hostPath"})) {
    info.volume_type = "HostPath";
    info.source = text_at(&volume, {"hostPath", "path"});
  } else if (member(volume, {"projected"})) {
    info.volume_type = "Projected";
  } else if (member(volume, {"downwardAPI"})) {
    info.volume_type = "DownwardAPI";
  }
  return info;
}

ipc::PodCondition pod_condition(const Json& condition) {
  // The type and status fall back to ""; the reason, message and time stay absent when missing.
  return {.condition_type = text_or(&condition, {"type"}, ""),
          .status = text_or(&condition, {"status"}, ""),
          .reason = text_at(&condition, {"reason"}),
          .message = text_at(&condition, {"message"}),
          .last_transition = time_at(&condition, {"lastTransitionTime"})};
}

std::string join(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (const auto& part : parts) {
    // The separator goes in only once `out` holds text, so empty leading parts add nothing:
    // joining "", "b" with "," gives "b".
    if (!out.empty()) out += separator;
    out += part;
  }
  return out;
}

bool parses_as_time(std::string_view text) {
  return ipc::read_rfc3339(text, ipc::Rfc3339Reading::Lenient).has_value();
}

}  // namespace

std::optional<ipc::K8sOwnerReference> pod_controlled_by(const Json& object) {
  // The first owner marked controller: true wins. Owners with controller false or missing are
  // skipped, and a pod without such an owner gets nullopt.
  for (const auto& owner : array_at(&object, {"metadata", "ownerReferences"})) {
    if (bool_at(&owner, {"controller"}).value_or(false)) {
      return ipc::K8sOwnerReference{.api_version = text_or(&owner, {"apiVersion"}, ""),
                                    .kind = text_or(&owner, {"kind"}, ""),
                                    .name = text_or(&owner, {"name"}, "")};
    }
  }
  return std::nullopt;
}

std::pair<std::string, std::optional<std::string>> extract_container_state(const Json* state) {
  // The checks run in the order running, waiting, terminated, so running wins when more than one
  // key is present. Only waiting and terminated pass on a reason.
  if (state == nullptr) return {"unknown", std::nullopt};
  if (member(state, {"running"})) return {"running", std::nullopt};
  if (member(state, {"waiting"})) return {"waiting", text_at(state, {"waiting", "reason"})};
  if (member(state, {"terminated"})) return {"terminated", text_at(state, {"terminated", "reason"})};
  return {"unknown", std::nullopt};
}

ipc::PodSummary pod_to_summary(const Json& pod) {
  const auto& statuses = container_statuses(pod);
  std::int32_t ready = 0;
  std::int32_t restarts = 0;
  std::vector<ipc::K8sContainerInfo> containers;
  for (const auto& status : statuses) {
    // Counts ready containers from the statuses, while the total below counts the containers in
    // spec.
    if (bool_at(&status, {"ready"}).value_or(false)) ++ready;
    // The sum is built in unsigned 32-bit arithmetic, so a very large total wraps around instead
    // of causing signed overflow.
    restarts = static_cast<std::int32_t>(static_cast<std::uint32_t>(restarts) +
                                         static_cast<std::uint32_t>(int32_or(&status, {"restartCount"}, 0)));
    containers.push_back(extract_container_info(status));
  }
  // Because the total comes from spec.containers, a pod that has not yet reported statuses shows
  // "0/2" rather than "0/0".
  const auto total = array_at(&pod, {"spec", "containers"}).size();
  return {.name = text_or(&pod, {"metadata", "name"}, ""),
          .namespace_name = text_or(&pod, {"metadata", "namespace"}, ""),
          .controlled_by = pod_controlled_by(pod),
          .labels = string_map_at(&pod, {"metadata", "labels"}),
          .status = text_or(&pod, {"status", "phase"}, "Unknown"),
          .ready = std::to_string(ready) + "/" + std::to_string(total),
          .restarts = restarts,
          .age = object_age(pod),
          .ip = text_at(&pod, {"status", "podIP"}),
          .node = text_at(&pod, {"spec", "nodeName"}),
          .containers = std::move(containers)};
}

ipc::ContainerPortInfo container_port(const Json& port) {
  std::optional<std::uint16_t> host_port;
  // The host port is set only when hostPort is a whole number. A missing containerPort reads as 0.
  if (auto host = integer_at(&port, {"hostPort"})) host_port = static_cast<std::uint16_t>(*host);
  return {.name = text_at(&port, {"name"}),
          .container_port = static_cast<std::uint16_t>(integer_at(&port, {"containerPort"}).value_or(0)),
          .protocol = text_at(&port, {"protocol"}),
          .host_port = host_port};
}

std::vector<ipc::ContainerPortInfo> container_ports(const Json& container) {
  std::vector<ipc::ContainerPortInfo> ports;
  for (const auto& port : array_at(&container, {"ports"})) ports.push_back(container_port(port));
  return ports;
}

std::optional<ipc::ContainerResources> container_resources(const Json& container) {
  const Json* resources = member(container, {"resources"});
  // No resources object gives nullopt. An empty one gives a value whose four fields are all
  // absent.
  if (resources == nullptr) return std::nullopt;
  return ipc::ContainerResources{.cpu_request = text_at(resources, {"requests", "cpu"}),
                                 .cpu_limit = text_at(resources, {"limits", "cpu"}),
                                 .memory_request = text_at(resources, {"requests", "memory"}),
                                 .memory_limit = text_at(resources, {"limits", "memory"})};
}

ipc::ContainerEnvSourceInfo extract_env_var_source(const Json& env) {
  ipc::ContainerEnvSourceInfo info{.name = text_at(&env, {"name"}), .source_type = "", .source = "",
                                   .prefix = std::nullopt, .optional = false};
  const Json* from = member(env, {"valueFrom"});
  // An entry without valueFrom is a literal value.
  if (from == nullptr) {
    info.source_type = "Literal";
    info.source = "literal";
  } else if (const Json* ref = member(from, {"configMapKeyRef"})) {
    info.source_type = "ConfigMapKey";
    // The source is "name:key": config map "app" with key "mode" gives "app:mode". Missing parts
    // become empty, for example ":mode".
    info.source = text_or(ref, {"name"}, "") + ":" + text_or(ref, {"key"}, "");
    info.optional = bool_at(ref, {"optional"}).value_or(false);
  } else if (const Json* secret = member(from, {"secretKeyRef"})) {
    info.source_type = "SecretKey";
    info.source = text_or(secret, {"name"}, "") + ":" + text_or(secret, {"key"}, "");
    info.optional = bool_at(secret, {"optional"}).value_or(false);
  } else if (const Json* field = member(from, {"fieldRef"})) {
    info.source_type = "FieldRef";
    info.source = text_or(field, {"fieldPath"}, "");
  } else if (const Json* resource = member(from, {"resourceFieldRef"})) {
    info.source_type = "ResourceFieldRef";
    auto name = text_at(resource, {"containerName"});
    // With a container name "web" and resource "limits.cpu" this gives "web/limits.cpu"; without a
    // container name it gives just "limits.cpu".
    info.source = name ? *name + "/" + text_or(resource, {"resource"}, "") : text_or(resource, {"resource"}, "");
  } else {
    // A valueFrom with none of the four known references is kept as a row, so it still counts.
    info.source_type = "Unknown";
    info.source = "valueFrom";
  }
  return info;
}

ipc::K8sContainerDetail extract_container_detail(const Json& container, const Json& statuses) {
  const auto name = text_or(&container, {"name"}, "");
  ipc::K8sContainerDetail detail{.name = name, .image = text_or(&container, {"image"}, ""), .ready = false,
                                 .restart_count = 0, .state = "unknown"};
  for (const auto& status : statuses) {
    // The status is matched to the container by name, and the first match is used. A container
    // without a matching status keeps not ready, 0 restarts and "unknown".
    if (text_at(&status, {"name"}) == name) {
      auto [state, reason] = extract_container_state(member(status, {"state"}));
      detail.state = std::move(state);
      detail.state_detail = std::move(reason);
      detail.ready = bool_at(&status, {"ready"}).value_or(false);
      detail.restart_count = int32_or(&status, {"restartCount"}, 0);
      break;
    }
  }
  detail.ports = container_ports(container);
  for (const auto& mount : array_at(&container, {"volumeMounts"})) {
    auto path = text_or(&mount, {"mountPath"}, "");
    // A read-only mount at "/data" is shown as "/data (ro)".
    detail.mounts.push_back(bool_at(&mount, {"readOnly"}).value_or(false) ? path + " (ro)" : path);
  }
  detail.resources = container_resources(container);
  const auto& env = array_at(&container, {"env"});
  for (const auto& entry : env) detail.env_sources.push_back(extract_env_var_source(entry));
  // env_count counts only the env entries. The envFrom rows added below go into env_sources but
  // not into this count.
  detail.env_count = static_cast<std::int32_t>(env.size());
  for (const auto& entry : array_at(&container, {"envFrom"})) {
    auto prefix = text_at(&entry, {"prefix"});
    // An envFrom entry that names both a config map and a secret gives two rows with the same
    // prefix.
    if (const Json* config_map = member(entry, {"configMapRef"})) {
      detail.env_sources.push_back({.name = std::nullopt, .source_type = "ConfigMap",
                                    .source = text_or(config_map, {"name"}, ""), .prefix = prefix,
                                    .optional = bool_at(config_map, {"optional"}).value_or(false)});
    }
    if (const Json* secret = member(entry, {"secretRef"})) {
      detail.env_sources.push_back({.name = std::nullopt, .source_type = "Secret",
                                    .source = text_or(secret, {"name"}, ""), .prefix = prefix,
                                    .optional = bool_at(secret, {"optional"}).value_or(false)});
    }
  }
  return detail;
}

std::optional<std::string> label_selector_to_query(const Json* selector) {
  if (selector == nullptr) return std::nullopt;
  std::vector<std::string> parts;
  // matchLabels come first, in key order, as key=value.
  for (const auto& [key, value] : string_map_at(selector, {"matchLabels"})) parts.push_back(key + "=" + value);
  for (const auto& expression : array_at(selector, {"matchExpressions"})) {
    const auto key = text_or(&expression, {"key"}, "");
    const auto op = text_or(&expression, {"operator"}, "");
    std::vector<std::string> values;
    for (const auto& value : array_at(&expression, {"values"})) {
      if (value.is_string()) values.push_back(value.get<std::string>());
    }
    // With tier In [a, b] this gives "tier in (a,b)". Values that are not text are dropped, and an
    // operator not named here adds nothing.
    if (op == "In") {
      parts.push_back(key + " in (" + join(values, ",") + ")");
    } else if (op == "NotIn") {
      parts.push_back(key + " notin (" + join(values, ",") + ")");
    } else if (op == "Exists") {
      parts.push_back(key);
    } else if (op == "DoesNotExist") {
      parts.push_back("!" + key);
    }
  }
  // A selector that gives no parts is treated like a missing selector.
  if (parts.empty()) return std::nullopt;
  return join(parts, ",");
}

ipc::PodDetail pod_to_detail(const Json& pod, std::vector<ipc::K8sEventSummary> events) {
  ipc::PodDetail detail{.name = text_or(&pod, {"metadata", "name"}, ""),
                        .namespace_name = text_or(&pod, {"metadata", "namespace"}, ""),
                        .node = text_at(&pod, {"spec", "nodeName"}),
                        .controlled_by = pod_controlled_by(pod),
                        .status = text_or(&pod, {"status", "phase"}, "Unknown"),
                        .ip = text_at(&pod, {"status", "podIP"}),
                        .qos_class = text_at(&pod, {"status", "qosClass"}),
                        .service_account = text_at(&pod, {"spec", "serviceAccountName"}),
                        .labels = string_map_at(&pod, {"metadata", "labels"}),
                        .annotations = string_map_at(&pod, {"metadata", "annotations"}),
                        .node_selector = string_map_at(&pod, {"spec", "nodeSelector"})};
  // Tolerations keep the API's order.
  for (const auto& toleration : array_at(&pod, {"spec", "tolerations"})) {
    detail.tolerations.push_back(toleration_to_info(toleration));
  }
  const auto& statuses = container_statuses(pod);
  // A detail row is made for each container in spec.containers, with its status looked up by name
  // in the shared statuses array.
  for (const auto& container : array_at(&pod, {"spec", "containers"})) {
    detail.containers.push_back(extract_container_detail(container, statuses));
  }
  for (const auto& condition : array_at(&pod, {"status", "conditions"})) {
    detail.conditions.push_back(pod_condition(condition));
  }
  for (const auto& volume : array_at(&pod, {"spec", "volumes"})) detail.volumes.push_back(volume_info(volume));
  // The events are stored in the order the caller passes them; they are not sorted here.
  detail.events = std::move(events);
  detail.created_at = time_at(&pod, {"metadata", "creationTimestamp"});
  return detail;
}

asio::awaitable<std::expected<ipc::K8sListResult<ipc::PodSummary>, CoreError>> list_pods(
    KubeClient client, std::optional<std::string> namespace_name) {
  // list_scope turns the optional namespace into the listing's scope.
  auto listed_op = client.list(resources::kPods, list_scope(namespace_name), {});
  auto listed = co_await std::move(listed_op);
  co_return list_answer<ipc::PodSummary>(listed, &pod_to_summary);
}

asio::awaitable<std::expected<ipc::PodDetail, CoreError>> describe_pod(KubeClient client, std::string namespace_name,
                                                                      std::string name) {
  using namespace asio::experimental::awaitable_operators;
  auto reading = client.get(resources::kPods, namespace_name, name);
  // The event query picks only Pod events for this name, and it runs in the pod's own namespace.
  ListOptions options{.field_selector = field_selector({{"involvedObject.name", name}, {"involvedObject.kind", "Pod"}})};
  auto listing = client.list(resources::kEvents, namespace_name, options);
  // The pod read and the event listing run together, and both results are awaited.
  auto both_op = (std::move(reading) && std::move(listing));
  auto both = co_await std::move(both_op);
  auto& pod = std::get<0>(both);
  auto& events = std::get<1>(both);
  // When both requests fail, the pod error is the one reported.
  if (!pod) co_return std::unexpected(kube_error(pod.error()));
  if (!events) co_return std::unexpected(kube_error(events.error()));
  std::vector<ipc::K8sEventSummary> rows;
  for (const auto& item : array_at(&*events, {"items"})) rows.push_back(event::event_to_summary(item));
  co_return pod_to_detail(*pod, std::move(rows));
}

std::expected<FetchPodLogsSpec, CoreError> apply_log_defaults(ipc::K8sFetchPodLogsParams params) {
  FetchPodLogsSpec spec;
  if (params.since_time) {
    // The since time is read strictly, unlike the lenient reading used for API times. An
    // unreadable value fails with the reader's own message.
    auto since = ipc::read_rfc3339(*params.since_time, ipc::Rfc3339Reading::Strict);
    if (!since) return std::unexpected(CoreError::invalid_param("invalid sinceTime: " + since.error()));
    spec.since_time = *since;
  }
  // An absent value takes the default. 0 becomes 1, and anything above kMaxTailLines is cut down
  // to it.
  spec.tail_lines = std::clamp(params.tail_lines.value_or(kDefaultTailLines), std::uint32_t{1}, kMaxTailLines);
  spec.previous = params.previous.value_or(false);
  spec.timestamps = params.timestamps.value_or(false);
  spec.cluster_id = std::move(params.cluster_id);
  spec.namespace_name = std::move(params.namespace_name);
  spec.pod_name = std::move(params.pod_name);
  spec.container = std::move(params.container);
  return spec;
}

QueryPairs build_fetch_log_params(const FetchPodLogsSpec& spec) {
  QueryPairs query;
  if (spec.container) query.emplace_back("container", *spec.container);
  // follow=false makes the server end the response instead of streaming, and limitBytes asks it to
  // stop at the same cap used for truncation.
  query.emplace_back("follow", "false");
  query.emplace_back("limitBytes", std::to_string(kLogByteLimit));
  query.emplace_back("pretty", "false");
  query.emplace_back("previous", spec.previous ? "true" : "false");
  if (spec.since_time) {
    // Rebuilds the parsed instant from seconds and nanoseconds, then writes it out in the Letter
    // zone form.
    const ipc::UtcTime instant = std::chrono::sys_seconds(std::chrono::seconds(spec.since_time->unix_seconds)) +
                                 std::chrono::nanoseconds(spec.since_time->nanoseconds);
    query.emplace_back("sinceTime", ipc::format_utc_time(instant, ipc::UtcZone::Letter));
  }
  // The keys are added in alphabetical order, so the same spec always gives the same query.
  query.emplace_back("tailLines", std::to_string(spec.tail_lines));
  query.emplace_back("timestamps", spec.timestamps ? "true" : "false");
  return query;
}

ipc::K8sFetchedLogLine split_log_line(std::string_view line) {
  const auto space = line.find(' ');
  // Only the text before the first space is tried as a time. A line that starts with a valid time
  // T, such as "T hello", gives the timestamp T and the message "hello".
  if (space != std::string_view::npos && parses_as_time(line.substr(0, space))) {
    return {.timestamp = std::string(line.substr(0, space)), .message = std::string(line.substr(space + 1))};
  }
  // A line that is only a time gets an empty message.
  if (parses_as_time(line)) return {.timestamp = std::string(line), .message = ""};
  return {.timestamp = std::nullopt, .message = std::string(line)};
}

ipc::K8sFetchedPodLogs truncate_log_lines(std::string_view text, std::size_t byte_limit, bool timestamps) {
  ipc::K8sFetchedPodLogs logs;
  logs.truncated = text.size() > byte_limit;
  if (logs.truncated) {
    // Steps back past UTF-8 continuation bytes (10xxxxxx) so the cut falls on the first byte of a
    // character. For example, with a limit of 5 and a three-byte character at bytes 4 to 6, byte 5
    // is a continuation byte, so 4 bytes are kept.
    std::size_t cut = byte_limit;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    text = text.substr(0, cut);
  }
  std::size_t start = 0;
  // An empty text gives no lines. A final newline does not add an empty last line, but an empty
  // line in the middle is kept.
  while (start < text.size()) {
    const auto end = text.find('\n', start);
    std::string_view line;
    if (end == std::string_view::npos) {
      line = text.substr(start);
      start = text.size();
    } else {
      line = text.substr(start, end - start);
      // A trailing carriage return is removed only from lines ended by a newline. A last line
      // without a newline keeps its \r.
      if (line.ends_with('\r')) line.remove_suffix(1);
      start = end + 1;
    }
    // Without timestamps the whole line is the message, even when it starts with something that
    // looks like a time.
    logs.lines.push_back(timestamps ? split_log_line(line)
                                    : ipc::K8sFetchedLogLine{.timestamp = std::nullopt, .message = std::string(line)});
  }
  return logs;
}

asio::awaitable<std::expected<ipc::K8sFetchedPodLogs, CoreError>> fetch_pod_logs(KubeClient client,
                                                                                FetchPodLogsSpec spec) {
  // Reads the pod's log subresource in the pod's namespace.
  auto path = resource_path(resources::kPods, spec.namespace_name, spec.pod_name, "log");
  auto query = build_fetch_log_params(spec);
  // A little room past the cap shows a server that sent more than it was asked for.
  auto fetched_op = client.get_text(std::move(path), std::move(query), kLogByteLimit + 64 * 1024);
  auto fetched = co_await std::move(fetched_op);
  if (!fetched) co_return std::unexpected(kube_error(fetched.error()));
  // The whole fetched text is checked before it is cut, so invalid UTF-8 anywhere fails the call
  // instead of returning partial lines.
  if (auto bad = base::text::utf8_error(*fetched)) {
    co_return std::unexpected(kube_error(KubeError::decode("the log is not valid UTF-8: " + *bad)));
  }
  // The text is cut to kLogByteLimit even though the read allowed more, so data past the cap is
  // only reported through the truncated flag.
  co_return truncate_log_lines(*fetched, kLogByteLimit, spec.timestamps);
}

}  // namespace kestrelyn::k8s::pod
