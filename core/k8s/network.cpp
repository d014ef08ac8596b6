/*
 * Turns the JSON of ingresses, Endpoints, EndpointSlices and network policies into the ipc summary
 * rows and ingress detail. It also provides the coroutines that fetch these objects through a
 * KubeClient and convert them. Each list or get coroutine awaits the client and maps any error
 * with kube_error. get_ingress also awaits the related events, and a failure there fails the
 * request. The network-policy coroutines list pods in the same scope so that
 * network_policy_to_summary can name the pods each policy selects. A failed pod listing only
 * leaves that part out.
 */
#include "core/k8s/network.hpp"

#include <algorithm>
#include <set>

#include "core/k8s/event.hpp"
#include "core/k8s/resources.hpp"
#include "core/k8s/response.hpp"

namespace kestrelyn::k8s::network {

namespace asio = boost::asio;
using error::CoreError;

namespace {

// Keeps the order of first appearance and drops later duplicates, using a linear scan.
void push_unique(std::vector<std::string>& list, std::string text) {
  if (std::find(list.begin(), list.end(), text) == list.end()) list.push_back(std::move(text));
}

// Elements that are not strings are skipped, so ["a", 1, "b"] gives {"a", "b"}.
std::vector<std::string> texts_of(const Json& array) {
  std::vector<std::string> out;
  for (const auto& item : array) {
    if (item.is_string()) out.push_back(item.get<std::string>());
  }
  return out;
}

// Puts the separator only between parts, so an empty list gives "" and {"a"} gives "a".
std::string join(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += separator;
    out += parts[i];
  }
  return out;
}

// The first load-balancer entry only: its host name, else its address.
std::string load_balancer_address(const Json& ingress) {
  const auto& entries = array_at(&ingress, {"status", "loadBalancer", "ingress"});
  if (entries.empty()) return "";
  const Json& first = entries.front();
  if (auto hostname = text_at(&first, {"hostname"})) return *hostname;
  return text_or(&first, {"ip"}, "");
}

std::string route_url(const std::string& scheme, const std::string& host, const std::string& path) {
  if (path.starts_with('/')) return scheme + "://" + host + path;
  return scheme + "://" + host + "/" + path;
}

// Serves both Endpoints subsets and EndpointSlices, which both keep a "ports" array at their own
// level. A missing number becomes 0 and a missing protocol becomes "TCP", while the name stays
// optional.
std::vector<ipc::EndpointPortInfo> endpoint_ports(const Json* owner) {
  std::vector<ipc::EndpointPortInfo> ports;
  for (const auto& port : array_at(owner, {"ports"})) {
    ports.push_back({.name = text_at(&port, {"name"}),
                     .port = int32_or(&port, {"port"}, 0),
                     .protocol = text_or(&port, {"protocol"}, "TCP")});
  }
  return ports;
}

// Every address of a subset carries its own copy of that subset's port list.
ipc::EndpointAddressInfo address_info(const Json& address, const std::vector<ipc::EndpointPortInfo>& ports,
                                      bool ready) {
  return {.ip = text_or(&address, {"ip"}, ""),
          .ports = ports,
          .target_ref = text_at(&address, {"targetRef", "name"}),
          .target_ref_kind = text_at(&address, {"targetRef", "kind"}),
          .ready = ready};
}

// Only a missing key gives {"all"}. A key holding an empty array gives an empty list, and each
// entry otherwise becomes one peer or port text.
std::vector<std::string> rule_texts(const Json& rule, std::string_view list_key, bool peers) {
  const Json* list = member(rule, {list_key});
  if (list == nullptr) return {"all"};
  std::vector<std::string> out;
  for (const auto& entry : array_at(list, {})) out.push_back(peers ? summarize_peer(entry) : summarize_port(entry));
  return out;
}

// Gives one summary per rule under spec[key], with peers read from "from" for ingress and "to" for
// egress.
std::vector<ipc::NetworkPolicyRuleSummary> rules_of(const Json* spec, std::string_view key,
                                                    std::string_view peer_key) {
  std::vector<ipc::NetworkPolicyRuleSummary> rules;
  for (const auto& rule : array_at(spec, {key})) {
    rules.push_back({.peers = rule_texts(rule, peer_key, true), .ports = rule_texts(rule, "ports", false)});
  }
  return rules;
}

// listed needs the label to be present and its value to appear in values. For instance, NotIn
// [prod] on a pod with no env label holds, because listed is false. An unrecognised operator never
// holds, so the pod is not selected.
bool requirement_holds(const StringMap& labels, const Json& requirement) {
  const auto key = text_or(&requirement, {"key"}, "");
  const auto values = texts_of(array_at(&requirement, {"values"}));
  const auto found = labels.find(key);
  const bool has = found != labels.end();
  const bool listed = has && std::find(values.begin(), values.end(), found->second) != values.end();
  const auto op = text_or(&requirement, {"operator"}, "");
  if (op == "In") return listed;
  if (op == "NotIn") return !listed;
  if (op == "Exists") return has;
  if (op == "DoesNotExist") return !has;
  return false;
}

}  // namespace

// The empty path reads the given object itself as a string map.
StringMap metadata_map(const Json* map) { return string_map_at(map, {}); }

std::pair<std::string, std::string> backend_target(const Json* backend) {
  // For a service backend a numeric port wins over a named one, and when the port has neither the
  // port string stays empty.
  if (const Json* service = member(backend, {"service"})) {
    std::string port;
    if (auto number = integer_at(service, {"port", "number"})) {
      port = std::to_string(*number);
    } else if (auto name = text_at(service, {"port", "name"})) {
      port = *name;
    }
    return {text_or(service, {"name"}, ""), std::move(port)};
  }
  if (const Json* resource = member(backend, {"resource"})) {
    const auto group = text_or(resource, {"apiGroup"}, "");
    auto target = text_or(resource, {"kind"}, "") + "/" + text_or(resource, {"name"}, "");
    // The group prefix is added only when non-empty: no apiGroup, kind Bucket and name b give
    // "Bucket/b".
    if (!group.empty()) target = group + "/" + target;
    return {std::move(target), "resource"};
  }
  return {"", ""};
}

std::optional<std::string> format_backend_target(const Json* backend) {
  auto [target, port] = backend_target(backend);
  if (target.empty()) return std::nullopt;
  if (port.empty()) return target;
  return target + ":" + port;
}

ipc::IngressSummary ingress_to_summary(const Json& ingress) {
  // Hosts come only from rules that name one, and the address is the load balancer's first entry.
  const Json* spec = member(ingress, {"spec"});
  ipc::IngressSummary row;
  row.name = text_or(&ingress, {"metadata", "name"}, "");
  row.namespace_name = text_or(&ingress, {"metadata", "namespace"}, "");
  row.ingress_class = text_at(spec, {"ingressClassName"});
  const auto& rules = array_at(spec, {"rules"});
  for (const auto& rule : rules) {
    if (auto host = text_at(&rule, {"host"})) row.hosts.push_back(std::move(*host));
  }
  row.address = load_balancer_address(ingress);

  // A TLS entry with no hosts is taken as covering every host (wildcard_tls). Otherwise the listed
  // hosts are pooled for the per-host scheme check below.
  const auto& tls = array_at(spec, {"tls"});
  const bool has_tls = !tls.empty();
  bool wildcard_tls = false;
  std::set<std::string> tls_hosts;
  for (const auto& entry : tls) {
    const auto hosts = texts_of(array_at(&entry, {"hosts"}));
    if (hosts.empty()) wildcard_tls = true;
    tls_hosts.insert(hosts.begin(), hosts.end());
  }

  // The default backend is pushed first, so it leads backend_targets.
  if (const Json* fallback = member(spec, {"defaultBackend"})) {
    if (auto text = format_backend_target(fallback)) push_unique(row.backend_targets, std::move(*text));
  }
  for (const auto& rule : rules) {
    // Rules without an http block add no targets or paths. A path with no "path" key is listed as
    // "/".
    if (member(rule, {"http"}) == nullptr) continue;
    for (const auto& path : array_at(&rule, {"http", "paths"})) {
      if (auto text = format_backend_target(member(path, {"backend"}))) push_unique(row.backend_targets, std::move(*text));
      push_unique(row.paths, text_or(&path, {"path"}, "/"));
    }
  }

  // A set removes duplicate URLs and sorts them. A rule without a host falls back to the
  // load-balancer address and is skipped when both are empty.
  std::set<std::string> urls;
  for (const auto& rule : rules) {
    auto host = text_or(&rule, {"host"}, "");
    if (host.empty()) host = row.address;
    if (host.empty()) continue;
    std::string scheme;
    if (tls_hosts.empty() || wildcard_tls) {
      scheme = wildcard_tls ? "https" : "http";
    } else {
      scheme = tls_hosts.contains(host) ? "https" : "http";
    }
    // A rule without http paths still yields the host's root URL.
    if (member(rule, {"http"}) == nullptr) {
      urls.insert(scheme + "://" + host + "/");
      continue;
    }
    for (const auto& path : array_at(&rule, {"http", "paths"})) {
      auto text = text_or(&path, {"path"}, "");
      // Unlike the paths list above, an explicitly empty path also becomes "/" here.
      if (text.empty()) text = "/";
      urls.insert(route_url(scheme, host, text));
    }
  }
  row.route_urls.assign(urls.begin(), urls.end());
  // The ports text is fixed rather than read from the spec: "80, 443" when any TLS entry exists,
  // else "80".
  row.ports = has_tls ? "80, 443" : "80";
  row.age = object_age(ingress);
  return row;
}

ipc::EndpointSummary endpoint_to_summary(const Json& endpoints) {
  ipc::EndpointSummary row;
  // Within each subset the ready addresses come before the not-ready ones, each flagged
  // accordingly.
  for (const auto& subset : array_at(&endpoints, {"subsets"})) {
    const auto ports = endpoint_ports(&subset);
    for (const auto& address : array_at(&subset, {"addresses"})) row.addresses.push_back(address_info(address, ports, true));
    for (const auto& address : array_at(&subset, {"notReadyAddresses"})) {
      row.addresses.push_back(address_info(address, ports, false));
    }
  }
  row.name = text_or(&endpoints, {"metadata", "name"}, "");
  row.namespace_name = text_or(&endpoints, {"metadata", "namespace"}, "");
  // The service name is taken from the object's own name.
  row.service_name = text_at(&endpoints, {"metadata", "name"});
  row.age = object_age(endpoints);
  return row;
}

ipc::EndpointSliceSummary endpoint_slice_to_summary(const Json& slice) {
  ipc::EndpointSliceSummary row;
  const auto& endpoints = array_at(&slice, {"endpoints"});
  row.endpoints = endpoints.size();
  for (const auto& endpoint : endpoints) {
    // Only an explicit "ready": false counts against the endpoint.
    if (bool_at(&endpoint, {"conditions", "ready"}) != false) ++row.ready;
  }
  // ready never exceeds endpoints, so this subtraction cannot wrap.
  row.not_ready = row.endpoints - row.ready;
  row.ports = endpoint_ports(&slice);
  auto service = text_at(&slice, {"metadata", "labels", "kubernetes.io/service-name"});
  // The service name is set only when the label is present and non-empty.
  if (service && !service->empty()) row.service_name = std::move(service);
  row.address_type = text_or(&slice, {"addressType"}, "");
  row.name = text_or(&slice, {"metadata", "name"}, "");
  row.namespace_name = text_or(&slice, {"metadata", "namespace"}, "");
  row.age = object_age(slice);
  return row;
}

std::string format_label_selector(const Json* selector, const std::string& prefix) {
  std::vector<std::string> parts;
  // Label equalities come first, then expressions. Exists becomes the bare key and DoesNotExist
  // becomes "!key", so DoesNotExist on tier gives "!tier". Any other operator is written verbatim
  // between key and values.
  for (const auto& [key, value] : string_map_at(selector, {"matchLabels"})) parts.push_back(key + "=" + value);
  for (const auto& requirement : array_at(selector, {"matchExpressions"})) {
    const auto key = text_or(&requirement, {"key"}, "");
    const auto op = text_or(&requirement, {"operator"}, "");
    const auto values = join(texts_of(array_at(&requirement, {"values"})), ",");
    if (op == "In") {
      parts.push_back(key + " in (" + values + ")");
    } else if (op == "NotIn") {
      parts.push_back(key + " notin (" + values + ")");
    } else if (op == "Exists") {
      parts.push_back(key);
    } else if (op == "DoesNotExist") {
      parts.push_back("!" + key);
    } else {
      parts.push_back(key + " " + op + " (" + values + ")");
    }
  }
  if (parts.empty()) return prefix + ":*";
  return prefix + ":" + join(parts, ",");
}

std::string summarize_peer(const Json& peer) {
  std::vector<std::string> parts;
  if (const Json* namespaces = member(peer, {"namespaceSelector"})) parts.push_back(format_label_selector(namespaces, "ns"));
  if (const Json* pods = member(peer, {"podSelector"})) parts.push_back(format_label_selector(pods, "pod"));
  if (!parts.empty()) return join(parts, ";");
  if (const Json* block = member(peer, {"ipBlock"})) {
    auto text = "ip:" + text_or(block, {"cidr"}, "");
    const auto except = texts_of(array_at(block, {"except"}));
    if (!except.empty()) text += " except " + join(except, ",");
    return text;
  }
  return "all";
}

std::string summarize_port(const Json& port) {
  // An integer port wins over a named one, and no port gives "all": {port: 443} yields "TCP/443",
  // and {} yields "TCP/all".
  const auto protocol = text_or(&port, {"protocol"}, "TCP");
  std::string number = "all";
  if (auto value = integer_at(&port, {"port"})) {
    number = std::to_string(*value);
  } else if (auto name = text_at(&port, {"port"})) {
    number = *name;
  }
  return protocol + "/" + number;
}

bool pod_matches_network_policy_selector(const Json& pod, const std::string& namespace_name, const Json* selector) {
  const auto pod_namespace = text_at(&pod, {"metadata", "namespace"});
  // The pod list may span all namespaces, so a pod outside the policy's namespace, or with none,
  // is rejected before the labels are checked.
  if (!pod_namespace || *pod_namespace != namespace_name) return false;
  const auto labels = string_map_at(&pod, {"metadata", "labels"});
  // Every matchLabels pair must be equal and every expression must hold. A selector with neither
  // matchLabels nor matchExpressions therefore matches every pod of the namespace.
  for (const auto& [key, value] : string_map_at(selector, {"matchLabels"})) {
    auto found = labels.find(key);
    if (found == labels.end() || found->second != value) return false;
  }
  for (const auto& requirement : array_at(selector, {"matchExpressions"})) {
    if (!requirement_holds(labels, requirement)) return false;
  }
  return true;
}

ipc::NetworkPolicySummary network_policy_to_summary(const Json& policy, const std::optional<std::vector<Json>>& pods) {
  ipc::NetworkPolicySummary row;
  row.name = text_or(&policy, {"metadata", "name"}, "");
  row.namespace_name = text_or(&policy, {"metadata", "namespace"}, "");
  row.age = object_age(policy);
  const Json* spec = member(policy, {"spec"});
  // With no spec the selector reads "pod:*" and no rules, types or selected pods are filled in.
  if (spec == nullptr) {
    row.pod_selector = "pod:*";
    return row;
  }
  const Json* selector = member(spec, {"podSelector"});
  row.pod_selector = format_label_selector(selector, "pod");
  // Without a pod list selected_pods stays unset. Pods lacking a name are neither counted nor
  // shown.
  if (pods) {
    std::vector<std::string> names;
    for (const auto& pod : *pods) {
      auto name = text_at(&pod, {"metadata", "name"});
      if (name && pod_matches_network_policy_selector(pod, row.namespace_name, selector)) names.push_back(std::move(*name));
    }
    ipc::NetworkPolicySelectedPodsSummary selected;
    selected.count = names.size();
    // count keeps the full total while names keep the first three after sorting: five matches give
    // count 5, three names and truncated true.
    std::stable_sort(names.begin(), names.end());
    if (names.size() > 3) names.resize(3);
    selected.names = std::move(names);
    selected.truncated = selected.count > 3;
    row.selected_pods = std::move(selected);
  }
  row.policy_types = texts_of(array_at(spec, {"policyTypes"}));
  row.ingress_rules = rules_of(spec, "ingress", "from");
  row.egress_rules = rules_of(spec, "egress", "to");
  return row;
}

asio::awaitable<std::expected<ipc::K8sListResult<ipc::IngressSummary>, CoreError>> list_ingresses(
    KubeClient client, Namespace namespace_name) {
  auto listed_op = client.list(resources::kIngresses, list_scope(namespace_name), {});
  auto listed = co_await std::move(listed_op);
  co_return list_answer<ipc::IngressSummary>(listed, &ingress_to_summary);
}

asio::awaitable<std::expected<ipc::IngressDetail, CoreError>> get_ingress(KubeClient client,
                                                                         std::string namespace_name,
                                                                         std::string name) {
  auto read_op = client.get(resources::kIngresses, namespace_name, name);
  auto read = co_await std::move(read_op);
  // A failed read is mapped through kube_error before any events are requested.
  if (!read) co_return std::unexpected(kube_error(read.error()));
  // Events of any kind of object bearing the name count: the lookup names no kind.
  auto events_op = event::related_events(client, namespace_name, name, std::nullopt);
  auto events = co_await std::move(events_op);
  if (!events) co_return std::unexpected(std::move(events).error());
  const Json& ingress = *read;
  const Json* spec = member(ingress, {"spec"});
  ipc::IngressDetail detail;
  detail.name = text_or(&ingress, {"metadata", "name"}, "");
  detail.namespace_name = text_or(&ingress, {"metadata", "namespace"}, "");
  detail.ingress_class = text_at(spec, {"ingressClassName"});
  // A rule without paths still gets an entry that carries only its host.
  for (const auto& rule : array_at(spec, {"rules"})) {
    ipc::IngressRuleInfo info{.host = text_at(&rule, {"host"}), .paths = {}};
    for (const auto& path : array_at(&rule, {"http", "paths"})) {
      auto [target, port] = backend_target(member(path, {"backend"}));
      info.paths.push_back({.path = text_or(&path, {"path"}, "/"),
                            .path_type = text_or(&path, {"pathType"}, ""),
                            .service_name = std::move(target),
                            .service_port = std::move(port)});
    }
    detail.rules.push_back(std::move(info));
  }
  for (const auto& entry : array_at(spec, {"tls"})) {
    detail.tls.push_back({.hosts = texts_of(array_at(&entry, {"hosts"})), .secret_name = text_at(&entry, {"secretName"})});
  }
  if (const Json* fallback = member(spec, {"defaultBackend"})) {
    auto [target, port] = backend_target(fallback);
    // A target-less fallback gives an empty string here rather than no value.
    detail.default_backend = port.empty() ? target : target + ":" + port;
  }
  detail.labels = metadata_map(member(ingress, {"metadata", "labels"}));
  detail.annotations = metadata_map(member(ingress, {"metadata", "annotations"}));
  detail.events = std::move(*events);
  detail.created_at = time_at(&ingress, {"metadata", "creationTimestamp"});
  detail.age = object_age(ingress);
  co_return detail;
}

asio::awaitable<std::expected<ipc::K8sListResult<ipc::EndpointSummary>, CoreError>> list_endpoints(
    KubeClient client, Namespace namespace_name) {
  auto listed_op = client.list(resources::kEndpoints, list_scope(namespace_name), {});
  auto listed = co_await std::move(listed_op);
  co_return list_answer<ipc::EndpointSummary>(listed, &endpoint_to_summary);
}

asio::awaitable<std::expected<ipc::EndpointSummary, CoreError>> get_endpoint(KubeClient client,
                                                                            std::string namespace_name,
                                                                            std::string name) {
  auto read_op = client.get(resources::kEndpoints, namespace_name, name);
  auto read = co_await std::move(read_op);
  if (!read) co_return std::unexpected(kube_error(read.error()));
  co_return endpoint_to_summary(*read);
}

asio::awaitable<std::expected<ipc::K8sListResult<ipc::EndpointSliceSummary>, CoreError>> list_endpoint_slices(
    KubeClient client, Namespace namespace_name) {
  auto listed_op = client.list(resources::kEndpointSlices, list_scope(namespace_name), {});
  auto listed = co_await std::move(listed_op);
  co_return list_answer<ipc::EndpointSliceSummary>(listed, &endpoint_slice_to_summary);
}

asio::awaitable<std::expected<ipc::EndpointSliceSummary, CoreError>> get_endpoint_slice(KubeClient client,
                                                                                       std::string namespace_name,
                                                                                       std::string name) {
  auto read_op = client.get(resources::kEndpointSlices, namespace_name, name);
  auto read = co_await std::move(read_op);
  if (!read) co_return std::unexpected(kube_error(read.error()));
  co_return endpoint_slice_to_summary(*read);
}

asio::awaitable<std::optional<std::vector<Json>>> list_network_policy_pods(KubeClient client,
                                                                          Namespace namespace_name) {
  // "all" is treated like no namespace, so pods are listed cluster-wide.
  if (namespace_name == "all") namespace_name.reset();
  auto listed_op = client.list(resources::kPods, std::move(namespace_name), {});
  auto listed = co_await std::move(listed_op);
  // Selection is a courtesy: the policies still answer when pods cannot be listed.
  if (!listed) co_return std::nullopt;
  const auto& items = array_at(&*listed, {"items"});
  // The items are copied out of the response so they outlive it.
  co_return std::vector<Json>(items.begin(), items.end());
}

asio::awaitable<std::expected<ipc::K8sListResult<ipc::NetworkPolicySummary>, CoreError>> list_network_policies(
    KubeClient client, Namespace namespace_name) {
  auto scope = list_scope(namespace_name);
  auto listed_op = client.list(resources::kNetworkPolicies, scope, {});
  auto listed = co_await std::move(listed_op);
  if (!listed) {
    // A 403 is not reported as an error: the caller gets an empty result whose first flag is set,
    // so missing rights on network policies still produce an answer.
    if (listed.error().is_status(403)) co_return ipc::K8sListResult<ipc::NetworkPolicySummary>{{}, true, false};
    co_return std::unexpected(kube_error(listed.error()));
  }
  // Pods are listed only after the policies succeed, in the same scope, and that single list is
  // shared by every policy row.
  auto pods_op = list_network_policy_pods(client, std::move(scope));
  auto pods = co_await std::move(pods_op);
  std::vector<ipc::NetworkPolicySummary> rows;
  for (const auto& policy : array_at(&*listed, {"items"})) rows.push_back(network_policy_to_summary(policy, pods));
  co_return bounded_list(std::move(rows));
}

asio::awaitable<std::expected<ipc::NetworkPolicySummary, CoreError>> get_network_policy(KubeClient client,
                                                                                       std::string namespace_name,
                                                                                       std::string name) {
  auto read_op = client.get(resources::kNetworkPolicies, namespace_name, name);
  auto read = co_await std::move(read_op);
  if (!read) co_return std::unexpected(kube_error(read.error()));
  // A single policy only needs the pods of its own namespace.
  auto pods_op = list_network_policy_pods(client, namespace_name);
  auto pods = co_await std::move(pods_op);
  co_return network_policy_to_summary(*read, pods);
}

}  // namespace kestrelyn::k8s::network
