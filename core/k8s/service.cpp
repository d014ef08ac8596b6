/*
 * Turns Service objects into summary rows and serves the list and detail reads. service_to_summary
 * takes type, cluster IP, ports and selector from spec, then collects outside addresses from
 * externalName, externalIPs and load-balancer ingress in that order, without duplicates.
 * list_services passes rows through list_answer, which gives the forbidden record on 403 and
 * applies the size cap. get_service reads one service and then its related events.
 */
#include "core/k8s/service.hpp"

#include <algorithm>

#include "core/k8s/event.hpp"
#include "core/k8s/resources.hpp"
#include "core/k8s/response.hpp"

namespace kestrelyn::k8s::service {

namespace asio = boost::asio;
using error::CoreError;

namespace {

// A number is written in decimal, a named port as its name; "" when there is none.
std::string target_port_text(const Json* port) {
  const Json* target = member(port, {"targetPort"});
  if (target == nullptr) return "";
  if (target->is_string()) return target->get<std::string>();
  // A targetPort that is not a string is read as an integer; if it is neither, for example an
  // object, the text is "".
  if (auto number = integer_at(port, {"targetPort"})) return std::to_string(*number);
  return "";
}

ipc::ServicePortInfo port_info(const Json& port) {
  std::optional<std::int32_t> node_port;
  // nodePort stays absent when the port has none, so it can be told apart from an explicit value.
  if (auto value = integer_at(&port, {"nodePort"})) node_port = static_cast<std::int32_t>(*value);
  // A missing protocol defaults to "TCP" and a missing port defaults to 0.
  return {.name = text_at(&port, {"name"}),
          .protocol = text_or(&port, {"protocol"}, "TCP"),
          .port = int32_or(&port, {"port"}, 0),
          .target_port = target_port_text(&port),
          .node_port = node_port};
}

}  // namespace

void push_unique_non_empty(std::vector<std::string>& addresses, const std::string& text) {
  if (text.empty()) return;
  // A linear search keeps addresses in the order they were first seen; address lists are expected
  // to be short.
  if (std::find(addresses.begin(), addresses.end(), text) != addresses.end()) return;
  addresses.push_back(text);
}

ipc::ServiceSummary service_to_summary(const Json& service) {
  const Json* spec = member(service, {"spec"});
  ipc::ServiceSummary row;
  // A missing type defaults to "ClusterIP", and a missing clusterIP gives "".
  row.service_type = text_or(spec, {"type"}, "ClusterIP");
  if (spec != nullptr) {
    row.cluster_ip = text_or(spec, {"clusterIP"}, "");
    for (const auto& port : array_at(spec, {"ports"})) row.ports.push_back(port_info(port));
  }
  row.age = object_age(service);
  row.selector = string_map_at(spec, {"selector"});
  row.has_selector = !row.selector.empty();
  row.name = text_or(&service, {"metadata", "name"}, "");
  row.namespace_name = text_or(&service, {"metadata", "namespace"}, "");
  if (spec != nullptr) {
    if (auto external_name = text_at(spec, {"externalName"})) push_unique_non_empty(row.external_addresses, *external_name);
    for (const auto& address : array_at(spec, {"externalIPs"})) {
      if (address.is_string()) push_unique_non_empty(row.external_addresses, address.get<std::string>());
    }
  }
  for (const auto& entry : array_at(&service, {"status", "loadBalancer", "ingress"})) {
    if (auto ip = text_at(&entry, {"ip"})) push_unique_non_empty(row.external_addresses, *ip);
    if (auto hostname = text_at(&entry, {"hostname"})) push_unique_non_empty(row.external_addresses, *hostname);
  }
  return row;
}

asio::awaitable<std::expected<ipc::K8sListResult<ipc::ServiceSummary>, CoreError>> list_services(
    KubeClient client, std::optional<std::string> namespace_name) {
  // list_scope turns an empty namespace or "all" into a list across the whole cluster.
  auto listed_op = client.list(resources::kServices, list_scope(namespace_name), {});
  auto listed = co_await std::move(listed_op);
  co_return list_answer<ipc::ServiceSummary>(listed, &service_to_summary);
}

asio::awaitable<std::expected<ipc::ServiceDetail, CoreError>> get_service(KubeClient client,
                                                                         std::string namespace_name,
                                                                         std::string name) {
  auto read_op = client.get(resources::kServices, namespace_name, name);
  auto read = co_await std::move(read_op);
  // Unlike the list, a 403 here becomes an error rather than a forbidden record, and events are
  // requested only after the service has been read.
  if (!read) co_return std::unexpected(kube_error(read.error()));
  // The selector names the service asked for, not the name read back.
  auto events_op = event::related_events(client, namespace_name, name, std::string("Service"));
  auto events = co_await std::move(events_op);
  // If the events cannot be read, the whole detail fails, even though the service itself was read.
  if (!events) co_return std::unexpected(std::move(events).error());
  co_return ipc::ServiceDetail{.summary = service_to_summary(*read), .events = std::move(*events)};
}

}  // namespace kestrelyn::k8s::service
